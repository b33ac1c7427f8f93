#include "platform/kernel/io_manager.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "platform/kernel/bugcheck.h"
#include "platform/kernel/control_transfer.h"
#include "platform/kernel/pool.h"

namespace platform::kernel {
namespace {

// The extension follows the device object in the same block, aligned as pool blocks are.
constexpr std::size_t kExtensionOffset =
    (sizeof(DEVICE_OBJECT) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);

// Devices whose requests the current thread is inside, innermost last.
thread_local std::vector<const DeviceNode*> dispatching;

std::size_t DispatchDepth(const DeviceNode& node) {
  return static_cast<std::size_t>(std::count(dispatching.begin(), dispatching.end(), &node));
}

class DispatchMark {
 public:
  explicit DispatchMark(const DeviceNode& node) : marks_(dispatching) { marks_.push_back(&node); }
  ~DispatchMark() { marks_.pop_back(); }
  DispatchMark(const DispatchMark&) = delete;
  DispatchMark& operator=(const DispatchMark&) = delete;

 private:
  // The thread's list, looked up once.
  std::vector<const DeviceNode*>& marks_;
};

FileHandle NextFileHandle() {
  // Unique in the process, so that a handle of an earlier kernel never finds a later file.
  static std::atomic<FileHandle> next{1};
  return next.fetch_add(1);
}

// One request with a location for each device of the stack it is sent to; the top device's
// location is the current one.
struct Request {
  Request(UCHAR major, PFILE_OBJECT file, KPROCESSOR_MODE mode, CCHAR stack_size)
      : locations(static_cast<std::size_t>(stack_size < 1 ? 1 : stack_size)) {
    irp.RequestorMode = mode;
    irp.StackCount = static_cast<CCHAR>(locations.size());
    irp.Stack = locations.data();
    irp.CurrentLocation = irp.StackCount;
    irp.CurrentStackLocation = &locations.back();
    irp.CurrentStackLocation->MajorFunction = major;
    irp.CurrentStackLocation->FileObject = file;
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  IO_STACK_LOCATION& stack() { return *irp.CurrentStackLocation; }

  std::vector<IO_STACK_LOCATION> locations;
  IRP irp{};
};

}  // namespace

IoManager::~IoManager() {
  files_.clear();
  for (auto& [node, owned] : nodes_) ExFreePool(node->object);
  nodes_.clear();
}

// --- Devices, names, shutdown registrations ------------------------------------------------

NTSTATUS IoManager::CreateDevice(PDRIVER_OBJECT driver, ULONG extension_size, std::string_view name,
                                 DEVICE_TYPE device_type, ULONG characteristics, bool exclusive,
                                 PDEVICE_OBJECT* device) {
  if (device == nullptr) return STATUS_INVALID_PARAMETER;
  *device = nullptr;
  if (driver == nullptr) return STATUS_INVALID_PARAMETER;
  if (!name.empty() && !ObjectNamespace::Key(name)) return STATUS_OBJECT_NAME_INVALID;

  void* block = ExAllocatePool(NonPagedPool, kExtensionOffset + extension_size);
  if (block == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  auto* object = new (block) DEVICE_OBJECT{};
  object->DriverObject = driver;
  object->DeviceType = device_type;
  object->Characteristics = characteristics;
  object->Flags = exclusive ? DO_EXCLUSIVE : 0;
  object->StackSize = 1;
  if (extension_size != 0) {
    object->DeviceExtension = static_cast<unsigned char*>(block) + kExtensionOffset;
    std::memset(object->DeviceExtension, 0, extension_size);
  }

  auto node = std::make_unique<DeviceNode>();
  node->object = object;
  node->name = std::string(name);

  std::lock_guard lock(mutex_);
  if (!name.empty()) {
    const NTSTATUS status = names_.InsertDevice(name, node.get());
    if (!NT_SUCCESS(status)) {
      ExFreePool(block);
      return status;
    }
  }
  object->DeviceObjectExtension = node.get();
  object->NextDevice = driver->DeviceObject;
  driver->DeviceObject = object;
  nodes_.emplace(node.get(), std::move(node));
  *device = object;
  return STATUS_SUCCESS;
}

void IoManager::DeleteDevice(PDEVICE_OBJECT device) {
  std::unique_lock lock(mutex_);
  DeviceNode* node = device == nullptr ? nullptr : device->DeviceObjectExtension;
  if (node == nullptr || nodes_.count(node) == 0 || node->deleted) {
    BugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION, "deleting a device object that does not exist",
             reinterpret_cast<ULONG_PTR>(device));
  }
  node->calls.fetch_or(DeviceNode::kRefusing);
  node->deleted = true;
  if (!node->name.empty()) names_.RemoveDevice(node->name, node);
  UnlinkFromDriver(device);
  std::erase(shutdown_, node);
  WaitUntilIdle(lock, *node);
  ReleaseNode(node);
}

NTSTATUS IoManager::CreateSymbolicLink(std::string_view link, std::string_view target) {
  std::lock_guard lock(mutex_);
  return names_.InsertLink(link, target);
}

NTSTATUS IoManager::DeleteSymbolicLink(std::string_view link) {
  std::lock_guard lock(mutex_);
  return names_.RemoveLink(link);
}

NTSTATUS IoManager::RegisterShutdownNotification(PDEVICE_OBJECT device) {
  std::lock_guard lock(mutex_);
  DeviceNode* node = device == nullptr ? nullptr : device->DeviceObjectExtension;
  if (node == nullptr || nodes_.count(node) == 0 || node->deleted) {
    return STATUS_INVALID_PARAMETER;
  }
  if (std::find(shutdown_.begin(), shutdown_.end(), node) == shutdown_.end()) {
    shutdown_.push_back(node);
  }
  return STATUS_SUCCESS;
}

void IoManager::UnregisterShutdownNotification(PDEVICE_OBJECT device) {
  std::lock_guard lock(mutex_);
  if (device != nullptr) std::erase(shutdown_, device->DeviceObjectExtension);
}

void IoManager::QuiesceDriverDevices(PDRIVER_OBJECT driver) {
  std::unique_lock lock(mutex_);
  std::vector<DeviceNode*> devices;
  for (PDEVICE_OBJECT d = driver->DeviceObject; d != nullptr; d = d->NextDevice) {
    d->DeviceObjectExtension->calls.fetch_or(DeviceNode::kRefusing);
    devices.push_back(d->DeviceObjectExtension);
  }
  for (DeviceNode* node : devices) {
    ++node->references;  // the driver may delete it while this thread waits on another
    WaitUntilIdle(lock, *node);
  }
  for (DeviceNode* node : devices) ReleaseNode(node);
}

void IoManager::DeleteDriverDevices(PDRIVER_OBJECT driver) {
  for (;;) {
    PDEVICE_OBJECT device;
    {
      std::lock_guard lock(mutex_);
      device = driver->DeviceObject;
    }
    if (device == nullptr) return;
    DeleteDevice(device);
  }
}

void IoManager::UnlinkFromDriver(PDEVICE_OBJECT device) {
  for (PDEVICE_OBJECT* link = &device->DriverObject->DeviceObject; *link != nullptr;
       link = &(*link)->NextDevice) {
    if (*link == device) {
      *link = device->NextDevice;
      device->NextDevice = nullptr;
      return;
    }
  }
}

void IoManager::WaitUntilIdle(std::unique_lock<std::mutex>& lock, DeviceNode& node) {
  const std::size_t own = DispatchDepth(node);
  ++idle_waiters_;
  idle_.wait(lock, [&] { return node.running() <= own; });
  --idle_waiters_;
}

void IoManager::ReleaseNode(DeviceNode* node) {
  if (--node->references != 0) return;
  FreeIfUnused(node);
}

void IoManager::FreeIfUnused(DeviceNode* node) {
  // A driver's own request may still be inside a device it has deleted.
  if (node->references != 0 || node->running() != 0) return;
  ExFreePool(node->object);
  nodes_.erase(node);
}

void IoManager::LeftRefusingNode(DeviceNode* node) {
  idle_.notify_all();
  FreeIfUnused(node);
}

// --- Requests -------------------------------------------------------------------------------

NTSTATUS IoManager::Send(DeviceNode& node, IRP& irp) {
  {
    std::lock_guard lock(mutex_);
    if (node.refusing()) {
      irp.IoStatus = {STATUS_DELETE_PENDING, 0};
      return STATUS_DELETE_PENDING;
    }
    node.calls.fetch_add(1);
    ++node.references;
  }
  PIO_STACK_LOCATION stack = irp.CurrentStackLocation;
  stack->DeviceObject = node.object;
  const UCHAR major = stack->MajorFunction;
  const NTSTATUS returned = Dispatch(node, irp);
  if (!irp.Completed.load()) {
    if (returned != STATUS_PENDING) {
      BugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION,
               "a dispatch routine returned without completing its request or leaving it pending",
               major, static_cast<ULONG_PTR>(static_cast<ULONG>(returned)));
    }
    irp.PendingReturned = TRUE;
    WaitForCompletion(&irp);
  }
  std::lock_guard lock(mutex_);
  node.calls.fetch_sub(1);
  if (node.refusing()) idle_.notify_all();
  const NTSTATUS status = irp.IoStatus.Status;
  ReleaseNode(&node);
  return status;
}

NTSTATUS IoManager::Dispatch(DeviceNode& node, IRP& irp) {
  PDEVICE_OBJECT device = node.object;
  PDRIVER_OBJECT driver = device->DriverObject;
  PDRIVER_DISPATCH routine = driver->MajorFunction[irp.CurrentStackLocation->MajorFunction];
  if (routine == nullptr) {
    irp.IoStatus = {STATUS_INVALID_DEVICE_REQUEST, 0};
    IoCompleteRequest(&irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  DispatchMark mark(node);
  DriverCallScope scope(driver);
  return routine(device, &irp);
}

NTSTATUS IoManager::CallDriver(PDEVICE_OBJECT device, PIRP irp) {
  DeviceNode* node = device == nullptr ? nullptr : device->DeviceObjectExtension;
  if (node == nullptr) {
    BugCheck(DRIVER_VERIFIER_IOMANAGER_VIOLATION, "a request passed to no device object",
             reinterpret_cast<ULONG_PTR>(device));
  }
  IoSetNextIrpStackLocation(irp);
  irp->CurrentStackLocation->DeviceObject = device;
  // The caller holds the device (it is attached above it, or opened it), so the node lives;
  // while the device takes requests the count is its own business.
  if ((node->calls.fetch_add(1) & DeviceNode::kRefusing) != 0) {
    {
      std::lock_guard lock(mutex_);
      node->calls.fetch_sub(1);
      LeftRefusingNode(node);
    }
    irp->IoStatus = {STATUS_DELETE_PENDING, 0};
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_DELETE_PENDING;
  }
  const NTSTATUS returned = Dispatch(*node, *irp);
  ULONG calls = node->calls.load();
  while ((calls & DeviceNode::kRefusing) == 0) {
    if (node->calls.compare_exchange_weak(calls, calls - 1)) return returned;
  }
  // Deleted or unloading meanwhile: a waiter may be counting on this request, and the node may
  // be left for it to free.
  std::lock_guard lock(mutex_);
  node->calls.fetch_sub(1);
  LeftRefusingNode(node);
  return returned;
}

PDEVICE_OBJECT IoManager::AttachDevice(PDEVICE_OBJECT source, PDEVICE_OBJECT target) {
  std::lock_guard lock(mutex_);
  PDEVICE_OBJECT top = target;
  while (top->AttachedDevice != nullptr) top = top->AttachedDevice;
  DeviceNode* node = top->DeviceObjectExtension;
  if (node == nullptr || nodes_.count(node) == 0 || node->deleted) return nullptr;
  top->AttachedDevice = source;
  source->StackSize = static_cast<CCHAR>(top->StackSize + 1);
  ++node->references;  // until the source detaches
  return top;
}

void IoManager::DetachDevice(PDEVICE_OBJECT target) {
  std::lock_guard lock(mutex_);
  if (target == nullptr || target->AttachedDevice == nullptr) return;
  target->AttachedDevice = nullptr;
  ReleaseNode(target->DeviceObjectExtension);
}

std::string IoManager::NameOf(PDEVICE_OBJECT device) const {
  std::lock_guard lock(mutex_);
  DeviceNode* node = device == nullptr ? nullptr : device->DeviceObjectExtension;
  if (node == nullptr || nodes_.count(node) == 0 || node->deleted) return {};
  return node->name;
}

PDEVICE_OBJECT IoManager::TopOfStack(PDEVICE_OBJECT device) const {
  std::lock_guard lock(mutex_);
  while (device->AttachedDevice != nullptr) device = device->AttachedDevice;
  return device;
}

IoManager::FileEntry* IoManager::AcquireFile(FileHandle file) {
  std::lock_guard lock(mutex_);
  auto it = files_.find(file);
  if (it == files_.end() || it->second->closing) return nullptr;
  ++it->second->references;
  return it->second.get();
}

void IoManager::ReleaseFile(FileHandle file, FileEntry* entry) {
  {
    std::lock_guard lock(mutex_);
    if (--entry->references != 0) return;
  }
  Request request(IRP_MJ_CLOSE, &entry->object, KernelMode, entry->device->object->StackSize);
  Send(*entry->device, request.irp);
  std::lock_guard lock(mutex_);
  --entry->device->open_files;
  ReleaseNode(entry->device);
  files_.erase(file);
}

NTSTATUS IoManager::Open(std::string_view name, FileHandle& file) {
  file = kNoFile;
  auto entry = std::make_unique<FileEntry>();
  DeviceNode* node;
  {
    std::lock_guard lock(mutex_);
    NTSTATUS status;
    node = names_.Resolve(name, status);
    if (node == nullptr) return status;
    // Opens go to the top of the device's stack.
    while (node->object->AttachedDevice != nullptr) {
      node = node->object->AttachedDevice->DeviceObjectExtension;
    }
    if (node->refusing()) return STATUS_DELETE_PENDING;
    if ((node->object->Flags & DO_EXCLUSIVE) != 0 && node->open_files != 0) {
      return STATUS_ACCESS_DENIED;
    }
    // Counted before the driver sees the open, so that two racing opens of an exclusive
    // device cannot both pass.
    ++node->open_files;
    ++node->references;
  }
  entry->device = node;
  entry->object.DeviceObject = node->object;

  Request request(IRP_MJ_CREATE, &entry->object, UserMode, node->object->StackSize);
  const NTSTATUS status = Send(*node, request.irp);

  std::lock_guard lock(mutex_);
  if (!NT_SUCCESS(status)) {
    --node->open_files;
    ReleaseNode(node);
    return status;
  }
  const FileHandle handle = NextFileHandle();
  files_.emplace(handle, std::move(entry));
  file = handle;
  return status;
}

IO_STATUS_BLOCK IoManager::Control(FileHandle file, UCHAR major, KPROCESSOR_MODE mode, ULONG code,
                                   const void* input, ULONG input_length, void* output,
                                   ULONG output_length) {
  FileEntry* entry = AcquireFile(file);
  if (entry == nullptr) return {STATUS_INVALID_HANDLE, 0};
  IO_STATUS_BLOCK result{};
  {
    Request request(major, &entry->object, mode, entry->device->object->StackSize);
    ControlTransfer transfer(code, input, input_length, output, output_length);
    const NTSTATUS prepared = transfer.Prepare(request.irp, request.stack());
    if (NT_SUCCESS(prepared)) {
      Send(*entry->device, request.irp);
      result.Status = request.irp.IoStatus.Status;
      result.Information = transfer.Finish(request.irp.IoStatus);
    } else {
      result = {prepared, 0};
    }
  }
  ReleaseFile(file, entry);
  return result;
}

IO_STATUS_BLOCK IoManager::DeviceIoControl(FileHandle file, ULONG code, const void* input,
                                           ULONG input_length, void* output, ULONG output_length) {
  return Control(file, IRP_MJ_DEVICE_CONTROL, UserMode, code, input, input_length, output,
                 output_length);
}

IO_STATUS_BLOCK IoManager::InternalDeviceIoControl(FileHandle file, ULONG code, const void* input,
                                                   ULONG input_length, void* output,
                                                   ULONG output_length) {
  return Control(file, IRP_MJ_INTERNAL_DEVICE_CONTROL, KernelMode, code, input, input_length,
                 output, output_length);
}

NTSTATUS IoManager::Close(FileHandle file) {
  FileEntry* entry;
  {
    std::lock_guard lock(mutex_);
    auto it = files_.find(file);
    if (it == files_.end() || it->second->closing) return STATUS_INVALID_HANDLE;
    entry = it->second.get();
    entry->closing = true;
  }
  Request request(IRP_MJ_CLEANUP, &entry->object, UserMode, entry->device->object->StackSize);
  Send(*entry->device, request.irp);
  ReleaseFile(file, entry);
  return STATUS_SUCCESS;
}

void IoManager::Shutdown() {
  std::vector<DeviceNode*> targets;
  {
    std::lock_guard lock(mutex_);
    targets.assign(shutdown_.rbegin(), shutdown_.rend());
    for (DeviceNode* node : targets) ++node->references;
  }
  for (DeviceNode* node : targets) {
    Request request(IRP_MJ_SHUTDOWN, nullptr, KernelMode, node->object->StackSize);
    Send(*node, request.irp);
  }
  std::lock_guard lock(mutex_);
  for (DeviceNode* node : targets) ReleaseNode(node);
}

// --- Observers ------------------------------------------------------------------------------

PDEVICE_OBJECT IoManager::FindDevice(std::string_view name) const {
  std::lock_guard lock(mutex_);
  NTSTATUS status;
  DeviceNode* node = names_.Resolve(name, status);
  return node == nullptr ? nullptr : node->object;
}

PDEVICE_OBJECT IoManager::DeviceOf(FileHandle file) const {
  std::lock_guard lock(mutex_);
  auto it = files_.find(file);
  return it == files_.end() ? nullptr : it->second->object.DeviceObject;
}

ULONG IoManager::RunningRequests(PDEVICE_OBJECT device) const {
  std::lock_guard lock(mutex_);
  return device->DeviceObjectExtension->running();
}

ULONG IoManager::OpenFiles(PDEVICE_OBJECT device) const {
  std::lock_guard lock(mutex_);
  return device->DeviceObjectExtension->open_files;
}

std::size_t IoManager::LiveDeviceObjects() const {
  std::lock_guard lock(mutex_);
  return nodes_.size();
}

std::size_t IoManager::OpenFileCount() const {
  std::lock_guard lock(mutex_);
  return files_.size();
}

std::size_t IoManager::IdleWaiters() const {
  std::lock_guard lock(mutex_);
  return idle_waiters_;
}

}  // namespace platform::kernel

// --- The kernel's routines ---------------------------------------------------------------------

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extension_size, PUNICODE_STRING device_name,
                        DEVICE_TYPE device_type, ULONG characteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* device) {
  const std::string name = platform::kernel::Narrow(platform::kernel::View(device_name));
  if (device_name != nullptr && name.empty()) {
    if (device != nullptr) *device = nullptr;
    return STATUS_OBJECT_NAME_INVALID;
  }
  return platform::kernel::TheIoManager().CreateDevice(driver, extension_size, name, device_type,
                                                       characteristics, exclusive != FALSE, device);
}

VOID IoDeleteDevice(PDEVICE_OBJECT device) {
  platform::kernel::TheIoManager().DeleteDevice(device);
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target) {
  return platform::kernel::TheIoManager().AttachDevice(source, target);
}

VOID IoDetachDevice(PDEVICE_OBJECT target) {
  platform::kernel::TheIoManager().DetachDevice(target);
}

PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT device) {
  return platform::kernel::TheIoManager().TopOfStack(device);
}

NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp) {
  return platform::kernel::TheIoManager().CallDriver(device, irp);
}

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING link_name, PUNICODE_STRING device_name) {
  return platform::kernel::TheIoManager().CreateSymbolicLink(
      platform::kernel::Narrow(platform::kernel::View(link_name)),
      platform::kernel::Narrow(platform::kernel::View(device_name)));
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING link_name) {
  return platform::kernel::TheIoManager().DeleteSymbolicLink(
      platform::kernel::Narrow(platform::kernel::View(link_name)));
}

NTSTATUS IoRegisterShutdownNotification(PDEVICE_OBJECT device) {
  return platform::kernel::TheIoManager().RegisterShutdownNotification(device);
}

VOID IoUnregisterShutdownNotification(PDEVICE_OBJECT device) {
  platform::kernel::TheIoManager().UnregisterShutdownNotification(device);
}
