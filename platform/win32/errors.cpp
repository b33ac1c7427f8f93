#include "platform/win32/errors.h"

#include <cerrno>

namespace {

thread_local DWORD last_error = NO_ERROR;

}  // namespace

DWORD GetLastError() {
  return last_error;
}

VOID SetLastError(DWORD error) {
  last_error = error;
}

namespace platform::win32 {

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return NO_ERROR;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EBUSY:
    case ETXTBSY:
      return ERROR_BUSY;
    case EIO:
      return ERROR_READ_FAULT;
    default:
      return ERROR_GEN_FAILURE;
  }
}

}  // namespace platform::win32
