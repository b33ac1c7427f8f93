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

// The size of the version resource of the module file `path` (version_resource.h), 0 when it
// has none: ERROR_RESOURCE_TYPE_NOT_FOUND for a file that declares none (or is no module), a
// missing one ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND. `*handle` (when given) is set to 0.
DWORD GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle);
// Copies the resource into `data`; `handle` is not used. A `size` below the resource's copies
// its first `size` bytes, and the copy's length field then says `size`, so that VerQueryValueA
// stays within them. Fails as GetFileVersionInfoSizeA does (the buffer is left alone), and with
// ERROR_INVALID_PARAMETER for a null buffer.
BOOL GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD size, LPVOID data);

// The fixed part of a version resource: the value of its root ("\\").
inline constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;
inline constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000;
inline constexpr DWORD VS_FFI_FILEFLAGSMASK = 0x0000003F;
inline constexpr DWORD VOS_NT_WINDOWS32 = 0x00040004;
inline constexpr DWORD VFT_APP = 0x00000001;
inline constexpr DWORD VFT_DLL = 0x00000002;

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

using PUINT = UINT*;
// The value at `sub_block` of a resource as GetFileVersionInfoA copied it, which the resource's
// own length bounds: "\" its VS_FIXEDFILEINFO, "\VarFileInfo\Translation" its language and
// code page, "\StringFileInfo\040904E4\ProductName" a text (its length counts the NUL).
// Keys are compared without case. *buffer points into `block`; *length is the value's length
// (0 for a node that has only children). FALSE when the path is not there, the resource is
// damaged, or an argument is null.
BOOL VerQueryValueA(LPCVOID block, LPCSTR sub_block, LPVOID* buffer, PUINT length);
