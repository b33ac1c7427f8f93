// Which Windows the COM server runs on: a version code with a display name, filled once per
// process, and the full version as the About page shows it.
#pragma once

#include <cstdint>
#include <ostream>

#include "platform/win32/version.h"

// Version codes.
inline constexpr std::int32_t kWindowsUnknown = -1;
inline constexpr std::int32_t kWindows31 = 0;
inline constexpr std::int32_t kWin32s = 1;
inline constexpr std::int32_t kWindows95 = 2;
inline constexpr std::int32_t kWindows98 = 3;
inline constexpr std::int32_t kWindowsNT35 = 4;
inline constexpr std::int32_t kWindowsNT4 = 5;
inline constexpr std::int32_t kWindows2000 = 6;

struct WindowsVersion {
  OSVERSIONINFOA info;  // as GetVersionExA returned it; all zero when that failed
  std::int32_t code;
};

// The process's record, filled by ClassifyWindowsVersion on the first call; the same record
// ever after.
WindowsVersion* GetWindowsVersion();

// Asks GetVersionExA and sets the code: -1 when the call failed, for NT below 3 and for any
// platform other than 0, 1 and 2; Windows 95/98/Me by major and minor (4.10 and above is 98).
void ClassifyWindowsVersion(WindowsVersion* record);

// "Windows 3.1", "Win32s", "Windows 95", "Windows 98", "Windows NT 3.5", "Windows NT 4",
// "Windows 2000"; "Unknown" for any other code.
const char* WindowsVersionName(std::int32_t code);

// name (major.minor.build[ service pack]): the build is the low 16 bits of the field outside
// NT; the service-pack text is left out for an unknown system, an empty text and a text of one
// white-space character. The text is read within its 128 bytes even without a NUL.
std::ostream& FormatWindowsVersion(const WindowsVersion* record, std::ostream& out);

// For tests: the record returns to its state at library load, so that the next
// GetWindowsVersion asks again (as a new process would).
void ForgetWindowsVersion();
