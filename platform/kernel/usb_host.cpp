#include "platform/kernel/usb_host.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>

#include "platform/kernel/driver_loader.h"
#include "platform/kernel/io_manager.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/spin_lock.h"

namespace platform::kernel {

NTSTATUS HubDispatch(PDEVICE_OBJECT device, PIRP irp);

namespace {

constexpr std::string_view kHubImage = "usbhub.sys";
constexpr std::string_view kHubServiceKey =
    "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\usbhub";

// What a pipe carries when the driver asks for no particular size.
constexpr ULONG kDefaultMaximumTransfer = 4096;
// The most the host controller moves in one transfer.
constexpr ULONG kLargestTransfer = 0x10000;

NTSTATUS CompleteWith(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS FailUrb(PIRP irp, PURB urb, USBD_STATUS usbd, NTSTATUS status) {
  urb->UrbHeader.Status = usbd;
  irp->IoStatus.Information = 0;
  return CompleteWith(irp, status);
}

NTSTATUS HubEntry(PDRIVER_OBJECT driver, PUNICODE_STRING /*registry_path*/);
VOID HubUnload(PDRIVER_OBJECT /*driver*/) {}

[[maybe_unused]] const bool hub_registered = RegisterDriverImage(kHubImage, &HubEntry);

}  // namespace

struct UsbHostController::PortRecord {
  struct Endpoint {
    UCHAR address = 0;
    UCHAR attributes = 0;
    UCHAR interval = 0;
    USHORT max_packet = 0;
    ULONG max_transfer = 0;
  };

  UsbHostController* host = nullptr;
  Port port = 0;
  UsbFunction* function = nullptr;
  PDEVICE_OBJECT physical_device = nullptr;
  PnpManager::NodeId node = 0;

  // Held for a few fields at a time, on every transfer.
  SpinLock mutex;
  std::condition_variable_any idle;
  // Set under the lock; read without it only by Leave.
  std::atomic<bool> present{true};
  // Calls into the function now running; counted under the lock, given back without it.
  std::atomic<ULONG> calls{0};
  UCHAR configuration = 0;
  // Bulk transfers handed to the function, counted under the lock the submission takes anyway.
  std::uint64_t transfers = 0;
  std::size_t endpoint_count = 0;
  std::array<Endpoint, UsbInterfaceLayout::kMaxEndpoints> endpoints{};

  // A call into the function may start: false once the device is off the bus.
  UsbFunction* Enter() {
    std::lock_guard lock(mutex);
    if (!present) return nullptr;
    ++calls;
    return function;
  }
  // Only an unplug waits for the calls to end, and it clears `present` before it looks at the
  // count: a call that ends after that look sees it cleared and wakes it.
  void Leave() {
    if (calls.fetch_sub(1) != 1 || present.load()) return;
    std::lock_guard lock(mutex);
    idle.notify_all();
  }
};

namespace {

NTSTATUS HubEntry(PDRIVER_OBJECT driver, PUNICODE_STRING /*registry_path*/) {
  for (PDRIVER_DISPATCH& routine : driver->MajorFunction) routine = &HubDispatch;
  driver->DriverUnload = &HubUnload;
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS HubDispatch(PDEVICE_OBJECT device, PIRP irp) {
  auto* record = static_cast<UsbHostController::PortRecord*>(device->DeviceExtension);
  if (record == nullptr) return CompleteWith(irp, STATUS_INVALID_DEVICE_REQUEST);
  return record->host->Dispatch(*record, irp);
}

UsbHostController::UsbHostController(Kernel& kernel) : kernel_(kernel) {
  kernel_.drivers().Load(kHubImage, kHubServiceKey);
  driver_ = kernel_.drivers().Find(kHubImage);
}

UsbHostController::~UsbHostController() {
  std::vector<Port> ports;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [port, record] : ports_) ports.push_back(port);
  }
  for (const Port port : ports) Detach(port);
  kernel_.pnp().WaitIdle();
  // What the PnP manager did not take down (it was shut down first).
  std::vector<std::unique_ptr<PortRecord>> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(leaving_);
  }
  for (const auto& record : left) kernel_.io().DeleteDevice(record->physical_device);
}

std::string UsbHostController::HardwareId(USHORT vendor, USHORT product) {
  char text[32];
  std::snprintf(text, sizeof text, "USB\\VID_%04X&PID_%04X", static_cast<unsigned>(vendor),
                static_cast<unsigned>(product));
  return text;
}

bool UsbHostController::Attach(Port port, UsbFunction& function) {
  if (port >= kPorts || driver_ == nullptr) return false;
  std::array<UCHAR, kUsbDeviceDescriptorBytes> bytes{};
  USB_DEVICE_DESCRIPTOR descriptor{};
  if (!function.DeviceDescriptor(bytes) ||
      !ParseDeviceDescriptor(bytes.data(), bytes.size(), descriptor)) {
    return false;
  }
  const std::string hardware_id = HardwareId(descriptor.idVendor, descriptor.idProduct);
  const std::string instance_id = hardware_id + "\\" + std::to_string(port + 1);

  PortRecord* record;
  {
    std::lock_guard lock(mutex_);
    if (ports_.count(port) != 0) return false;
    auto owned = std::make_unique<PortRecord>();
    owned->host = this;
    owned->port = port;
    owned->function = &function;
    const std::string name = "\\Device\\USBPDO-" + std::to_string(next_pdo_++);
    PDEVICE_OBJECT device = nullptr;
    if (!NT_SUCCESS(
            kernel_.io().CreateDevice(driver_, 0, name, FILE_DEVICE_USB, 0, false, &device))) {
      return false;
    }
    device->DeviceExtension = owned.get();
    owned->physical_device = device;
    record = owned.get();
    ports_[port] = std::move(owned);
  }
  const PnpManager::NodeId node =
      kernel_.pnp().DeviceArrived(record->physical_device, hardware_id, instance_id);
  std::lock_guard lock(mutex_);
  record->node = node;
  return true;
}

void UsbHostController::Detach(Port port) {
  PortRecord* record;
  {
    std::lock_guard lock(mutex_);
    auto it = ports_.find(port);
    if (it == ports_.end()) return;
    record = it->second.get();
    leaving_.push_back(std::move(it->second));
    ports_.erase(it);
  }
  {
    std::unique_lock lock(record->mutex);
    record->present = false;
    record->idle.wait(lock, [record] { return record->calls == 0; });
  }
  std::vector<UsbTransfer*> pending;
  record->function->Disconnected(pending);
  record->function = nullptr;
  for (UsbTransfer* transfer : pending) transfer->Complete(STATUS_DEVICE_NOT_CONNECTED, 0);
  kernel_.pnp().DeviceGone(record->node, [this, record] { DeletePhysicalDevice(record); });
}

void UsbHostController::DeletePhysicalDevice(PortRecord* record) {
  kernel_.io().DeleteDevice(record->physical_device);
  std::lock_guard lock(mutex_);
  {
    std::lock_guard record_lock(record->mutex);
    retired_transfers_ += record->transfers;
  }
  std::erase_if(leaving_, [record](const auto& r) { return r.get() == record; });
}

bool UsbHostController::Attached(Port port) const {
  std::lock_guard lock(mutex_);
  return ports_.count(port) != 0;
}

PnpManager::NodeId UsbHostController::Node(Port port) const {
  std::lock_guard lock(mutex_);
  auto it = ports_.find(port);
  return it == ports_.end() ? 0 : it->second->node;
}

PDEVICE_OBJECT UsbHostController::PhysicalDevice(Port port) const {
  std::lock_guard lock(mutex_);
  auto it = ports_.find(port);
  return it == ports_.end() ? nullptr : it->second->physical_device;
}

std::uint64_t UsbHostController::TransfersSubmitted() const {
  std::lock_guard lock(mutex_);
  std::uint64_t total = retired_transfers_;
  const auto add = [&total](PortRecord& record) {
    std::lock_guard record_lock(record.mutex);
    total += record.transfers;
  };
  for (const auto& [port, record] : ports_) add(*record);
  for (const auto& record : leaving_) add(*record);
  return total;
}

// --- The physical device objects' requests ----------------------------------------------------

NTSTATUS UsbHostController::Dispatch(PortRecord& record, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MajorFunction) {
    case IRP_MJ_INTERNAL_DEVICE_CONTROL:
      if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB) break;
      return SubmitUrb(record, irp, static_cast<PURB>(stack->Parameters.Others.Argument1));
    case IRP_MJ_PNP:
      switch (stack->MinorFunction) {
        case IRP_MN_QUERY_CAPABILITIES: {
          PDEVICE_CAPABILITIES caps = stack->Parameters.DeviceCapabilities.Capabilities;
          if (caps == nullptr) return CompleteWith(irp, STATUS_INVALID_PARAMETER);
          caps->Removable = 1;
          caps->Address = record.port + 1;
          caps->UINumber = record.port + 1;
          return CompleteWith(irp, STATUS_SUCCESS);
        }
        case IRP_MN_REMOVE_DEVICE:
        case IRP_MN_STOP_DEVICE:
          // A device that stays on the bus is left unconfigured, as after a reset.
          if (UsbFunction* function = record.Enter()) {
            function->SetConfiguration(0);
            {
              std::lock_guard lock(record.mutex);
              record.configuration = 0;
              record.endpoint_count = 0;
            }
            record.Leave();
          }
          return CompleteWith(irp, STATUS_SUCCESS);
        case IRP_MN_START_DEVICE:
        case IRP_MN_QUERY_REMOVE_DEVICE:
        case IRP_MN_CANCEL_REMOVE_DEVICE:
        case IRP_MN_QUERY_STOP_DEVICE:
        case IRP_MN_CANCEL_STOP_DEVICE:
        case IRP_MN_SURPRISE_REMOVAL:
        case IRP_MN_QUERY_PNP_DEVICE_STATE:
          return CompleteWith(irp, STATUS_SUCCESS);
        default:
          // The bottom of the stack leaves what it does not know as it came.
          return CompleteWith(irp, irp->IoStatus.Status);
      }
    case IRP_MJ_POWER:
      PoStartNextPowerIrp(irp);
      return CompleteWith(irp, STATUS_SUCCESS);
    default:
      break;
  }
  irp->IoStatus.Information = 0;
  return CompleteWith(irp, STATUS_INVALID_DEVICE_REQUEST);
}

NTSTATUS UsbHostController::SubmitUrb(PortRecord& record, PIRP irp, PURB urb) {
  if (urb == nullptr) return CompleteWith(irp, STATUS_INVALID_PARAMETER);
  switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
      const NTSTATUS status = GetDescriptor(record, urb->UrbControlDescriptorRequest);
      irp->IoStatus.Information = 0;
      return CompleteWith(irp, status);
    }
    case URB_FUNCTION_SELECT_CONFIGURATION: {
      const NTSTATUS status = SelectConfiguration(record, urb->UrbSelectConfiguration);
      irp->IoStatus.Information = 0;
      return CompleteWith(irp, status);
    }
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
      break;
    default:
      return FailUrb(irp, urb, USBD_STATUS_INVALID_URB_FUNCTION, STATUS_INVALID_PARAMETER);
  }

  _URB_BULK_OR_INTERRUPT_TRANSFER& bulk = urb->UrbBulkOrInterruptTransfer;
  const ULONG length = bulk.TransferBufferLength;
  const bool in = (bulk.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
  UsbFunction* function;
  UCHAR address;
  {
    std::lock_guard lock(record.mutex);
    if (!record.present) {
      return FailUrb(irp, urb, USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED);
    }
    const PortRecord::Endpoint* endpoint = nullptr;
    for (std::size_t i = 0; i < record.endpoint_count; ++i) {
      if (bulk.PipeHandle == &record.endpoints[i]) endpoint = &record.endpoints[i];
    }
    if (endpoint == nullptr) {
      return FailUrb(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE, STATUS_INVALID_PARAMETER);
    }
    const bool endpoint_in = (endpoint->address & USB_ENDPOINT_DIRECTION_IN) != 0;
    if (in != endpoint_in || length > endpoint->max_transfer ||
        (bulk.TransferBuffer == nullptr && length != 0)) {
      return FailUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER);
    }
    address = endpoint->address;
    function = record.function;
    ++record.calls;
    ++record.transfers;
  }
  bulk.HostControllerArea.Set(irp, urb, address, static_cast<UCHAR*>(bulk.TransferBuffer), length);
  // The function may complete the transfer before Submit returns; nothing of the request is
  // touched after the call.
  IoMarkIrpPending(irp);
  function->Submit(bulk.HostControllerArea);
  record.Leave();
  return STATUS_PENDING;
}

NTSTATUS UsbHostController::GetDescriptor(PortRecord& record,
                                          _URB_CONTROL_DESCRIPTOR_REQUEST& request) {
  const ULONG room = request.TransferBufferLength;
  request.TransferBufferLength = 0;
  if (request.TransferBuffer == nullptr && room != 0) {
    request.Hdr.Status = USBD_STATUS_INVALID_PARAMETER;
    return STATUS_INVALID_PARAMETER;
  }
  UsbFunction* function = record.Enter();
  if (function == nullptr) {
    request.Hdr.Status = USBD_STATUS_DEVICE_GONE;
    return STATUS_DEVICE_NOT_CONNECTED;
  }
  std::vector<UCHAR> bytes;
  bool answered = false;
  if (request.DescriptorType == USB_DEVICE_DESCRIPTOR_TYPE) {
    std::array<UCHAR, kUsbDeviceDescriptorBytes> device{};
    answered = function->DeviceDescriptor(device);
    bytes.assign(device.begin(), device.end());
  } else if (request.DescriptorType == USB_CONFIGURATION_DESCRIPTOR_TYPE) {
    answered = function->ConfigurationDescriptor(request.Index, bytes);
  }
  record.Leave();
  if (!answered) {
    request.Hdr.Status = USBD_STATUS_STALL_PID;
    return STATUS_UNSUCCESSFUL;
  }
  const auto copied = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), room));
  if (copied != 0) std::memcpy(request.TransferBuffer, bytes.data(), copied);
  request.TransferBufferLength = copied;
  request.Hdr.Status = USBD_STATUS_SUCCESS;
  return STATUS_SUCCESS;
}

NTSTATUS UsbHostController::SelectConfiguration(PortRecord& record,
                                                _URB_SELECT_CONFIGURATION& select) {
  UsbFunction* function = record.Enter();
  if (function == nullptr) {
    select.Hdr.Status = USBD_STATUS_DEVICE_GONE;
    return STATUS_DEVICE_NOT_CONNECTED;
  }
  NTSTATUS status = STATUS_SUCCESS;
  if (select.ConfigurationDescriptor == nullptr) {
    function->SetConfiguration(0);
    std::lock_guard lock(record.mutex);
    record.configuration = 0;
    record.endpoint_count = 0;
    select.ConfigurationHandle = nullptr;
    select.Hdr.Status = USBD_STATUS_SUCCESS;
  } else {
    UsbInterfaceLayout layout;
    USBD_INTERFACE_INFORMATION& info = select.Interface;
    if (!FindInterface(select.ConfigurationDescriptor, select.ConfigurationDescriptorLength,
                       info.InterfaceNumber, info.AlternateSetting, layout)) {
      select.Hdr.Status = USBD_STATUS_INVALID_PARAMETER;
      status = STATUS_INVALID_PARAMETER;
    } else if (!function->SetConfiguration(layout.configuration_value)) {
      select.Hdr.Status = USBD_STATUS_STALL_PID;
      status = STATUS_UNSUCCESSFUL;
    } else {
      std::lock_guard lock(record.mutex);
      record.configuration = layout.configuration_value;
      record.endpoint_count = layout.endpoint_count;
      for (std::size_t i = 0; i < layout.endpoint_count; ++i) {
        const USB_ENDPOINT_DESCRIPTOR& d = layout.endpoints[i];
        ULONG asked = info.Pipes[i].MaximumTransferSize;
        if (asked == 0) asked = kDefaultMaximumTransfer;
        PortRecord::Endpoint& e = record.endpoints[i];
        e = {d.bEndpointAddress, d.bmAttributes, d.bInterval, d.wMaxPacketSize,
             std::min(asked, kLargestTransfer)};
        USBD_PIPE_INFORMATION& pipe = info.Pipes[i];
        pipe.MaximumPacketSize = e.max_packet;
        pipe.EndpointAddress = e.address;
        pipe.Interval = e.interval;
        switch (e.attributes & USB_ENDPOINT_TYPE_MASK) {
          case 0:
            pipe.PipeType = UsbdPipeTypeControl;
            break;
          case 1:
            pipe.PipeType = UsbdPipeTypeIsochronous;
            break;
          case 2:
            pipe.PipeType = UsbdPipeTypeBulk;
            break;
          default:
            pipe.PipeType = UsbdPipeTypeInterrupt;
            break;
        }
        pipe.PipeHandle = &e;
        pipe.MaximumTransferSize = e.max_transfer;
      }
      info.Class = layout.interface.bInterfaceClass;
      info.SubClass = layout.interface.bInterfaceSubClass;
      info.Protocol = layout.interface.bInterfaceProtocol;
      info.InterfaceHandle = &record;
      info.NumberOfPipes = static_cast<ULONG>(layout.endpoint_count);
      select.ConfigurationHandle = &record;
      select.Hdr.Status = USBD_STATUS_SUCCESS;
    }
  }
  record.Leave();
  return status;
}

}  // namespace platform::kernel
