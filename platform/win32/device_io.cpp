#include "platform/win32/device_io.h"

#include <memory>
#include <string>

#include "platform/kernel/io_manager.h"
#include "platform/kernel/ntstatus.h"
#include "platform/win32/errors.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/machine.h"

namespace platform::win32 {
namespace {

class DeviceObject : public HandleObject {
 public:
  static constexpr HandleKind kKind = HandleKind::kDevice;

  DeviceObject(kernel::IoManager& io, kernel::FileHandle file) : io_(io), file_(file) {}
  ~DeviceObject() override { io_.Close(file_); }
  HandleKind Kind() const override { return kKind; }

  kernel::IoManager& io() const { return io_; }
  kernel::FileHandle file() const { return file_; }

 private:
  kernel::IoManager& io_;
  const kernel::FileHandle file_;
};

}  // namespace

DWORD ErrorFromStatus(LONG status) {
  switch (status) {
    case STATUS_SUCCESS:
      return NO_ERROR;
    case STATUS_BUFFER_OVERFLOW:
      return ERROR_MORE_DATA;
    case STATUS_DEVICE_BUSY:
      return ERROR_BUSY;
    case STATUS_UNSUCCESSFUL:
      return ERROR_GEN_FAILURE;
    case STATUS_NOT_IMPLEMENTED:
    case STATUS_INVALID_DEVICE_REQUEST:
      return ERROR_INVALID_FUNCTION;
    case STATUS_ACCESS_VIOLATION:
      return ERROR_NOACCESS;
    case STATUS_INVALID_HANDLE:
    case STATUS_OBJECT_TYPE_MISMATCH:
      return ERROR_INVALID_HANDLE;
    case STATUS_INVALID_PARAMETER:
      return ERROR_INVALID_PARAMETER;
    case STATUS_NO_SUCH_DEVICE:
    case STATUS_OBJECT_NAME_NOT_FOUND:
      return ERROR_FILE_NOT_FOUND;
    case STATUS_ACCESS_DENIED:
    case STATUS_DELETE_PENDING:
      return ERROR_ACCESS_DENIED;
    case STATUS_BUFFER_TOO_SMALL:
      return ERROR_INSUFFICIENT_BUFFER;
    case STATUS_OBJECT_NAME_INVALID:
      return ERROR_INVALID_NAME;
    case STATUS_INSUFFICIENT_RESOURCES:
      return ERROR_NO_SYSTEM_RESOURCES;
    case STATUS_REGISTRY_IO_FAILED:
      return ERROR_REGISTRY_IO_FAILED;
    default:
      return ERROR_MR_MID_NOT_FOUND;
  }
}

HANDLE OpenDevice(std::string_view name) {
  std::string kernel_name = "\\DosDevices\\";
  for (const char c : name) kernel_name += c == '/' ? '\\' : c;
  kernel::IoManager& io = kernel::TheIoManager();
  kernel::FileHandle file = kernel::kNoFile;
  const NTSTATUS status = io.Open(kernel_name, file);
  if (!NT_SUCCESS(status)) {
    SetLastError(ErrorFromStatus(status));
    return INVALID_HANDLE_VALUE;
  }
  return TheMachine().handles().Add(std::make_shared<DeviceObject>(io, file));
}

}  // namespace platform::win32

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID input, DWORD input_length, LPVOID output,
                     DWORD output_length, LPDWORD returned, LPOVERLAPPED overlapped) {
  using namespace platform::win32;
  const auto object = TheMachine().handles().Find<DeviceObject>(device);
  if (object == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (overlapped != nullptr || returned == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const IO_STATUS_BLOCK result = object->io().DeviceIoControl(object->file(), code, input,
                                                              input_length, output, output_length);
  if (NT_SUCCESS(result.Status)) {
    *returned = static_cast<DWORD>(result.Information);
    return TRUE;
  }
  *returned = NT_WARNING(result.Status) ? static_cast<DWORD>(result.Information) : 0;
  SetLastError(ErrorFromStatus(result.Status));
  return FALSE;
}
