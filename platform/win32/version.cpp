#include "platform/win32/version.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/machine.h"
#include "platform/win32/version_resource.h"

namespace {

// The resource of `path`, or the error GetFileVersionInfoSizeA gives for it.
DWORD VersionResource(LPCSTR path, std::vector<unsigned char>& record) {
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
  return platform::win32::ReadVersionResource(host, record);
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
  std::vector<unsigned char> record;
  const DWORD error = VersionResource(path, record);
  SetLastError(error);
  return error == NO_ERROR ? static_cast<DWORD>(record.size()) : 0;
}

BOOL GetFileVersionInfoA(LPCSTR path, DWORD, DWORD size, LPVOID data) {
  std::vector<unsigned char> record;
  const DWORD error = data == nullptr ? ERROR_INVALID_PARAMETER : VersionResource(path, record);
  if (error != NO_ERROR) {
    SetLastError(error);
    return FALSE;
  }
  const std::size_t copied = std::min<std::size_t>(size, record.size());
  if (copied < record.size() && copied >= 2) {
    record[0] = static_cast<unsigned char>(copied & 0xFF);
    record[1] = static_cast<unsigned char>(copied >> 8);
  }
  std::memcpy(data, record.data(), copied);
  return TRUE;
}
