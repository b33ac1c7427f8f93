// The grammar of Windows paths, apart from any machine: how a name becomes a full path. Both
// separators are accepted; full paths use backslashes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/types.h"

namespace platform::win32 {

// The full path of `name` seen from `current_directory` (itself a full drive path, "X:\..."):
// - "X:\a" is absolute; "X:a" is relative to the current directory when that is on X, else to
//   X's root; "\a" is on the current directory's drive; "a" is relative to the current
//   directory;
// - "\\server\share\a" (network) and "\\.\name" (device) keep their form;
// - "." and ".." are resolved (".." never climbs above the root), runs of separators become one,
//   a component ending in a single dot loses that dot, and the last component loses trailing
//   dots and spaces unless the name ends in a separator (then the full path does too).
// ERROR_INVALID_NAME for an empty name, NO_ERROR otherwise.
DWORD FullPathOf(std::string_view name, std::string_view current_directory, std::string& full);

// A full path taken apart.
struct PathParts {
  enum class Form { kDrive, kNetwork, kDevice };
  Form form = Form::kDrive;
  char drive = 0;                       // kDrive: the letter as written
  std::vector<std::string> components;  // below the root (kDevice: the device name first)
};
PathParts SplitFullPath(std::string_view full);

// Characters that no file or directory name may hold.
bool IsValidComponent(std::string_view component);

// "\\.\name" or "//./name", in any mix of separators.
bool IsDevicePath(std::string_view name);

}  // namespace platform::win32
