// The I/O manager: device objects and their names, open files, and the requests that carry
// opens, closes, clean-ups, device controls and shutdown to the drivers.
//
// Lifetime rules:
// - A device object is never freed while a request runs in its driver or a file is open on it.
//   IoDeleteDevice removes its name at once, makes every later request on it fail with
//   STATUS_DELETE_PENDING (without reaching the driver), and then waits until the requests
//   already inside the driver have returned, except those of the calling thread itself (a
//   driver may delete a device from one of that device's own requests). Its memory goes when
//   the last file on it is closed.
// - Before a driver's unload routine runs, every device of the driver stops taking requests
//   and the running ones are waited for, so that the driver never frees a device object of its
//   own under a request.
// - A file's clean-up request is sent when its handle is closed; its close request when the
//   last request still running on it has returned.
// - A device stack: a driver attaches its device on top of another device (a bus driver's
//   physical device object); opening any name in the stack sends the open to the top, and each
//   driver passes requests down with IoCallDriver. An attached device keeps the device below it
//   in memory until it detaches.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/kernel/io_objects.h"
#include "platform/kernel/object_namespace.h"

// Creates a device object (with a zeroed extension of `extension_size` bytes) for `driver`,
// named `device_name` when not null. STATUS_OBJECT_NAME_INVALID, STATUS_OBJECT_NAME_COLLISION,
// STATUS_INSUFFICIENT_RESOURCES (no pool for the object) or STATUS_SUCCESS; `*device` is null
// on failure.
NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extension_size, PUNICODE_STRING device_name,
                        DEVICE_TYPE device_type, ULONG characteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* device);
VOID IoDeleteDevice(PDEVICE_OBJECT device);
// Attaches `source` on top of the stack that `target` is in and gives it the locations that
// stack needs; returns the device it was attached to (the former top), or null when the target
// is being deleted.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target);
// Detaches whatever is attached on top of `target`.
VOID IoDetachDevice(PDEVICE_OBJECT target);
// The top of the stack that `device` is in.
PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT device);
// Passes the request to `device`: its location becomes the current one and the device's driver
// runs it. A device that is being deleted does not see it: the request completes with
// STATUS_DELETE_PENDING. Returns the dispatch routine's answer (STATUS_PENDING while it runs on).
NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp);
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING link_name, PUNICODE_STRING device_name);
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING link_name);
// The device receives IRP_MJ_SHUTDOWN when the system shuts down; the last one registered
// first.
NTSTATUS IoRegisterShutdownNotification(PDEVICE_OBJECT device);
VOID IoUnregisterShutdownNotification(PDEVICE_OBJECT device);

namespace platform::kernel {

// An open file (a device opened by name). 0 is never a file.
using FileHandle = std::uint64_t;
inline constexpr FileHandle kNoFile = 0;

struct DeviceNode {
  // The requests inside the driver now, and kRefusing once the device takes no new ones (it is
  // deleted, or its driver is being unloaded). A request passed down with IoCallDriver counts
  // itself in and out here without the manager's lock while kRefusing is clear. kRefusing is set
  // only under the lock; a request that then finds it set backs out, and one inside leaves, under
  // the lock, so that a waiter for the count cannot miss it.
  static constexpr ULONG kRefusing = 0x80000000u;
  static constexpr ULONG kCountMask = ~kRefusing;

  PDEVICE_OBJECT object = nullptr;  // in one pool block with the device extension
  std::string name;                 // empty for an unnamed device
  std::atomic<ULONG> calls{0};
  ULONG open_files = 0;
  // One held by the device itself until it is deleted, one per file on it, one per request the
  // manager sends; the object is freed when they are all gone and no request is inside.
  ULONG references = 1;
  bool deleted = false;

  ULONG running() const { return calls.load() & kCountMask; }
  bool refusing() const { return (calls.load() & kRefusing) != 0; }
};

class IoManager {
 public:
  IoManager() = default;
  // Frees what is left; the drivers must have been unloaded first.
  ~IoManager();
  IoManager(const IoManager&) = delete;
  IoManager& operator=(const IoManager&) = delete;

  // --- Kernel side; the Io* routines above come here. Names are 8-bit (UTF-8).
  NTSTATUS CreateDevice(PDRIVER_OBJECT driver, ULONG extension_size, std::string_view name,
                        DEVICE_TYPE device_type, ULONG characteristics, bool exclusive,
                        PDEVICE_OBJECT* device);
  // Deleting a device twice stops the machine.
  void DeleteDevice(PDEVICE_OBJECT device);
  PDEVICE_OBJECT AttachDevice(PDEVICE_OBJECT source, PDEVICE_OBJECT target);
  void DetachDevice(PDEVICE_OBJECT target);
  PDEVICE_OBJECT TopOfStack(PDEVICE_OBJECT device) const;
  // The device's name as created; empty for an unnamed or deleted device.
  std::string NameOf(PDEVICE_OBJECT device) const;
  NTSTATUS CallDriver(PDEVICE_OBJECT device, PIRP irp);
  NTSTATUS CreateSymbolicLink(std::string_view link, std::string_view target);
  NTSTATUS DeleteSymbolicLink(std::string_view link);
  NTSTATUS RegisterShutdownNotification(PDEVICE_OBJECT device);
  void UnregisterShutdownNotification(PDEVICE_OBJECT device);
  // Every device of `driver` refuses new requests; returns once the running ones are done.
  void QuiesceDriverDevices(PDRIVER_OBJECT driver);
  // Deletes the device objects a driver left behind.
  void DeleteDriverDevices(PDRIVER_OBJECT driver);

  // --- The entry that user mode (CreateFileA, DeviceIoControl, CloseHandle) and kernel code
  // that opens a device by name go through.

  // Opens the device that `name` leads to (\Device\X, or a link such as \DosDevices\X or
  // \??\X) and sends it IRP_MJ_CREATE. STATUS_OBJECT_NAME_INVALID, STATUS_OBJECT_NAME_NOT_FOUND,
  // STATUS_DELETE_PENDING, STATUS_ACCESS_DENIED (an exclusive device that already has a file
  // open), or the driver's answer; `file` is kNoFile unless the open succeeded.
  NTSTATUS Open(std::string_view name, FileHandle& file);
  // A device-control request with the caller's buffers (see control_transfer.h for where the
  // bytes travel). Status: STATUS_INVALID_HANDLE, STATUS_ACCESS_VIOLATION,
  // STATUS_INSUFFICIENT_RESOURCES, STATUS_DELETE_PENDING, or the driver's; Information: the
  // bytes the caller received.
  IO_STATUS_BLOCK DeviceIoControl(FileHandle file, ULONG code, const void* input,
                                  ULONG input_length, void* output, ULONG output_length);
  // The same as a kernel-mode internal request (IRP_MJ_INTERNAL_DEVICE_CONTROL).
  IO_STATUS_BLOCK InternalDeviceIoControl(FileHandle file, ULONG code, const void* input,
                                          ULONG input_length, void* output, ULONG output_length);
  // Sends IRP_MJ_CLEANUP, and IRP_MJ_CLOSE once no request runs on the file any more.
  // STATUS_INVALID_HANDLE for a file that is not open.
  NTSTATUS Close(FileHandle file);
  // Sends IRP_MJ_SHUTDOWN to every registered device.
  void Shutdown();

  // --- For tests.
  PDEVICE_OBJECT FindDevice(std::string_view name) const;
  PDEVICE_OBJECT DeviceOf(FileHandle file) const;
  ULONG RunningRequests(PDEVICE_OBJECT device) const;
  ULONG OpenFiles(PDEVICE_OBJECT device) const;
  // Device objects not yet freed, deleted ones still referenced included.
  std::size_t LiveDeviceObjects() const;
  std::size_t OpenFileCount() const;
  // Threads waiting in IoDeleteDevice or an unload for requests to finish.
  std::size_t IdleWaiters() const;

 private:
  struct FileEntry {
    FILE_OBJECT object{};
    DeviceNode* device = nullptr;
    ULONG references = 1;  // the handle's, plus one per request running
    bool closing = false;
  };

  NTSTATUS Send(DeviceNode& node, IRP& irp);
  // Runs the driver of `node` on the request's current location; the caller has counted the
  // request as running on the node.
  NTSTATUS Dispatch(DeviceNode& node, IRP& irp);
  IO_STATUS_BLOCK Control(FileHandle file, UCHAR major, KPROCESSOR_MODE mode, ULONG code,
                          const void* input, ULONG input_length, void* output, ULONG output_length);
  FileEntry* AcquireFile(FileHandle file);
  void ReleaseFile(FileHandle file, FileEntry* entry);
  // Caller holds the lock.
  void ReleaseNode(DeviceNode* node);
  // A request has left the driver of a refusing node; caller holds the lock.
  void LeftRefusingNode(DeviceNode* node);
  // Caller holds the lock; frees the node once nothing holds or runs on it.
  void FreeIfUnused(DeviceNode* node);
  void WaitUntilIdle(std::unique_lock<std::mutex>& lock, DeviceNode& node);
  void UnlinkFromDriver(PDEVICE_OBJECT device);

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t idle_waiters_ = 0;
  ObjectNamespace names_;
  std::unordered_map<DeviceNode*, std::unique_ptr<DeviceNode>> nodes_;
  std::unordered_map<FileHandle, std::unique_ptr<FileEntry>> files_;
  std::vector<DeviceNode*> shutdown_;
};

// The I/O manager of the process's kernel (kernel.h).
IoManager& TheIoManager();

}  // namespace platform::kernel
