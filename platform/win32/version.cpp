#include "platform/win32/version.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/win32/errors.h"
#include "platform/win32/machine.h"

namespace {

// The error GetFileVersionInfoSizeA gives for `path`: the file's own, or "no resource".
DWORD VersionResourceError(LPCSTR path) {
  if (path == nullptr) return ERROR_INVALID_PARAMETER;
  std::filesystem::path host;
  if (const DWORD error = platform::win32::TheMachine().HostPath(path, host); error != NO_ERROR) {
    return error;
  }
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) {
    if (errno != ENOENT) return platform::win32::ErrorFromErrno(errno);
    struct stat parent {};
    return ::stat(host.parent_path().c_str(), &parent) == 0 && S_ISDIR(parent.st_mode)
               ? ERROR_FILE_NOT_FOUND
               : ERROR_PATH_NOT_FOUND;
  }
  return ERROR_RESOURCE_TYPE_NOT_FOUND;
}

}  // namespace

BOOL GetVersionExA(LPOSVERSIONINFOA info) {
  if (info == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  const platform::win32::VersionProfile& profile = platform::win32::TheMachine().config().version;
  if (profile.fails) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  info->dwMajorVersion = profile.major;
  info->dwMinorVersion = profile.minor;
  info->dwPlatformId = profile.platform_id;
  info->dwBuildNumber = profile.platform_id == VER_PLATFORM_WIN32_WINDOWS
                            ? ((profile.major & 0xFF) << 24) | ((profile.minor & 0xFF) << 16) |
                                  (profile.build & 0xFFFF)
                            : profile.build;
  std::memset(info->szCSDVersion, 0, sizeof(info->szCSDVersion));
  std::memcpy(info->szCSDVersion, profile.service_pack.data(),
              std::min(profile.service_pack.size(), sizeof(info->szCSDVersion) - 1));
  return TRUE;
}

DWORD GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle) {
  if (handle != nullptr) *handle = 0;
  SetLastError(VersionResourceError(path));
  return 0;
}

BOOL GetFileVersionInfoA(LPCSTR path, DWORD, DWORD, LPVOID) {
  SetLastError(VersionResourceError(path));
  return FALSE;
}
