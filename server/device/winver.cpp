#include "server/device/winver.h"

#include <cctype>
#include <cstring>
#include <iterator>
#include <string_view>

namespace {

struct VersionState {
  bool filled = false;
  WindowsVersion record{};
};

VersionState& State() {
  static VersionState state;
  return state;
}

}  // namespace

WindowsVersion* GetWindowsVersion() {
  VersionState& state = State();
  if (!state.filled) {
    ClassifyWindowsVersion(&state.record);
    state.filled = true;
  }
  return &state.record;
}

void ClassifyWindowsVersion(WindowsVersion* record) {
  std::memset(&record->info, 0, sizeof record->info);
  record->info.dwOSVersionInfoSize = sizeof record->info;
  if (!GetVersionExA(&record->info)) {
    std::memset(&record->info, 0, sizeof record->info);
    record->code = kWindowsUnknown;
    return;
  }
  const DWORD major = record->info.dwMajorVersion;
  const DWORD minor = record->info.dwMinorVersion;
  switch (record->info.dwPlatformId) {
    case VER_PLATFORM_WIN32s:
      record->code = kWin32s;
      break;
    case VER_PLATFORM_WIN32_WINDOWS:
      if (major < 4) {
        record->code = kWindows31;
      } else if (major == 4 && minor < 10) {
        record->code = kWindows95;
      } else {
        record->code = kWindows98;
      }
      break;
    case VER_PLATFORM_WIN32_NT:
      if (major < 3) {
        record->code = kWindowsUnknown;
      } else if (major == 3) {
        record->code = kWindowsNT35;
      } else if (major == 4) {
        record->code = kWindowsNT4;
      } else {
        record->code = kWindows2000;
      }
      break;
    default:
      record->code = kWindowsUnknown;
      break;
  }
}

const char* WindowsVersionName(std::int32_t code) {
  static const char* const kNames[] = {"Windows 3.1", "Win32s",         "Windows 95",
                                       "Windows 98",  "Windows NT 3.5", "Windows NT 4",
                                       "Windows 2000"};
  const auto index = static_cast<std::uint32_t>(code);
  return index < std::size(kNames) ? kNames[index] : "Unknown";
}

std::ostream& FormatWindowsVersion(const WindowsVersion* record, std::ostream& out) {
  const OSVERSIONINFOA& info = record->info;
  const DWORD build =
      info.dwPlatformId == VER_PLATFORM_WIN32_NT ? info.dwBuildNumber : info.dwBuildNumber & 0xFFFF;
  out << WindowsVersionName(record->code) << " (" << info.dwMajorVersion << "."
      << info.dwMinorVersion << "." << build;
  const std::string_view csd(info.szCSDVersion,
                             ::strnlen(info.szCSDVersion, sizeof info.szCSDVersion));
  const bool one_blank = csd.size() == 1 && std::isspace(static_cast<unsigned char>(csd[0])) != 0;
  if (record->code != kWindowsUnknown && !csd.empty() && !one_blank) out << " " << csd;
  return out << ")";
}

void ForgetWindowsVersion() {
  State() = VersionState{};
}
