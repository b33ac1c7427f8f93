// Devices of the kernel stand-in from user mode. CreateFileA of "\\.\name" opens the kernel's
// \DosDevices\name (names compared without regard to case, as the object namespace does);
// DeviceIoControl carries one synchronous request with the caller's buffers through the I/O
// manager, and CloseHandle sends the clean-up and close requests. A device handle belongs to
// the kernel that was the process's kernel when it was opened, which must outlive it.
#pragma once

#include <string_view>

#include "platform/win32/types.h"

// Sends the control code with the caller's buffers and returns the bytes the caller received
// in `*returned`. A request that fails sets the last error from the driver's status (the
// Windows numbers: STATUS_INVALID_PARAMETER is ERROR_INVALID_PARAMETER, STATUS_BUFFER_OVERFLOW
// ERROR_MORE_DATA, ...) and returns FALSE; `*returned` is then the byte count for a warning
// status and 0 for an error. ERROR_INVALID_HANDLE for a handle that is no device,
// ERROR_INVALID_PARAMETER for an overlapped structure or a missing count pointer.
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID input, DWORD input_length, LPVOID output,
                     DWORD output_length, LPDWORD returned, LPOVERLAPPED overlapped);

namespace platform::win32 {

// CreateFileA's device road: `name` is what follows "\\.\". INVALID_HANDLE_VALUE with the
// last error set on failure (ERROR_FILE_NOT_FOUND for a name that leads nowhere,
// ERROR_ACCESS_DENIED for an exclusive device already open, or the driver's status).
HANDLE OpenDevice(std::string_view name);

// The Win32 error of a kernel status.
DWORD ErrorFromStatus(LONG status);

}  // namespace platform::win32
