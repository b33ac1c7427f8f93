// Which Windows this is (from the machine profile), and the version resources of files.
#pragma once

#include "platform/win32/types.h"

inline constexpr DWORD VER_PLATFORM_WIN32s = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  CHAR szCSDVersion[128];
};
using LPOSVERSIONINFOA = OSVERSIONINFOA*;
static_assert(sizeof(OSVERSIONINFOA) == 148);

// Fills the record from the machine's version profile; szCSDVersion is NUL-padded. On
// platform 1 the build number carries the major and minor version in its high word (4.0.950
// reads 0x040003B6), as Windows 95/98/Me report it. The caller must set dwOSVersionInfoSize to
// 148 (else ERROR_INSUFFICIENT_BUFFER); ERROR_INVALID_PARAMETER for null; a profile that fails
// the call gives ERROR_NOT_SUPPORTED with the record untouched.
BOOL GetVersionExA(LPOSVERSIONINFOA info);

// The programs and libraries here carry no version resource: an existing file gives 0 with
// ERROR_RESOURCE_TYPE_NOT_FOUND; a missing one ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND.
// `*handle` (when given) is set to 0.
DWORD GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle);
// Fails as GetFileVersionInfoSizeA does; the buffer is left alone.
BOOL GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD size, LPVOID data);
