#include "platform/kernel/kusb.h"

#include <cstring>
#include <new>

#include "platform/kernel/io_manager.h"
#include "platform/kernel/pool.h"

namespace {

// The deepest stack below a USB driver that a waiting submission serves.
constexpr CCHAR kMaxLocalStack = 4;

// A whole request block, of which the first `used` bytes (the function's own structure) are
// cleared: a bulk transfer's is a seventh of the block, and nothing reads past it.
PURB AllocateUrb(USHORT function, std::size_t used = sizeof(URB)) {
  void* block = ExAllocatePool(NonPagedPool, sizeof(URB));
  if (block == nullptr) return nullptr;
  std::memset(block, 0, used);
  auto* urb = static_cast<PURB>(block);
  urb->UrbHeader.Length = static_cast<USHORT>(sizeof(URB));
  urb->UrbHeader.Function = function;
  return urb;
}

void PrepareSubmit(PIO_STACK_LOCATION next, PURB urb) {
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = urb;
}

}  // namespace

// --- KUsbLowerDevice ---------------------------------------------------------------------------

KUsbLowerDevice::KUsbLowerDevice() {
  KeInitializeEvent(&m_Idle, NotificationEvent, TRUE);
}

KUsbLowerDevice::~KUsbLowerDevice() {
  // A completion routine still to run reaches this object: it must stay until the last one.
  for (;;) {
    {
      std::lock_guard lock(m_Mutex);
      if (m_InFlight == 0) break;
    }
    KeWaitForSingleObject(&m_Idle, Executive, KernelMode, FALSE, nullptr);
  }
  Detach();
}

ULONG KUsbLowerDevice::TransfersInFlight() const {
  std::lock_guard lock(m_Mutex);
  return m_InFlight;
}

NTSTATUS KUsbLowerDevice::SyncDone(PDEVICE_OBJECT /*device*/, PIRP /*irp*/, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), 0, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS KUsbLowerDevice::AsyncDone(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
  auto* self = static_cast<KUsbLowerDevice*>(context);
  // Back in the kit's own location, which keeps the driver's routine and context.
  PIO_STACK_LOCATION own = IoGetCurrentIrpStackLocation(irp);
  if (own->CompletionRoutine != nullptr) own->CompletionRoutine(device, irp, own->Context);
  IoFreeIrp(irp);
  std::lock_guard lock(self->m_Mutex);
  if (--self->m_InFlight == 0) KeSetEvent(&self->m_Idle, 0, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS KUsbLowerDevice::SubmitUrb(PURB Urb, PIO_COMPLETION_ROUTINE Routine, PVOID Context) {
  if (Urb == nullptr) return STATUS_INVALID_PARAMETER;
  if (m_pTopOfStack == nullptr) return STATUS_DEVICE_NOT_CONNECTED;
  const CCHAR below = m_pTopOfStack->StackSize;
  if (Routine == nullptr) {
    // The waiting road takes no memory of its own: once a transfer has gone out, nothing can keep
    // the read of its answer from going out too.
    if (below > kMaxLocalStack) return STATUS_INVALID_DEVICE_STATE;
    platform::kernel::LocalIrp<kMaxLocalStack> request(below);
    PIRP irp = &request.irp;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    PrepareSubmit(IoGetNextIrpStackLocation(irp), Urb);
    IoSetCompletionRoutine(irp, &SyncDone, &done, TRUE, TRUE, TRUE);
    IoCallDriver(m_pTopOfStack, irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return irp->IoStatus.Status;
  }
  // One location more than the stack below needs: the kit's own, holding the driver's routine.
  PIRP irp = IoAllocateIrp(static_cast<CCHAR>(below + 1), FALSE);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  IoSetNextIrpStackLocation(irp);
  PIO_STACK_LOCATION own = IoGetCurrentIrpStackLocation(irp);
  own->DeviceObject = m_pDevice == nullptr ? nullptr : m_pDevice->DeviceObject();
  own->CompletionRoutine = Routine;
  own->Context = Context;
  own->Parameters.Others.Argument1 = Urb;
  PrepareSubmit(IoGetNextIrpStackLocation(irp), Urb);
  IoSetCompletionRoutine(irp, &AsyncDone, this, TRUE, TRUE, TRUE);
  {
    std::lock_guard lock(m_Mutex);
    if (m_InFlight++ == 0) KeClearEvent(&m_Idle);
  }
  return IoCallDriver(m_pTopOfStack, irp);
}

NTSTATUS KUsbLowerDevice::GetDescriptor(UCHAR type, UCHAR index, PVOID buffer, ULONG& length) {
  PURB urb = AllocateUrb(URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE);
  if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  _URB_CONTROL_DESCRIPTOR_REQUEST& request = urb->UrbControlDescriptorRequest;
  request.TransferBuffer = buffer;
  request.TransferBufferLength = length;
  request.DescriptorType = type;
  request.Index = index;
  const NTSTATUS status = SubmitUrb(urb);
  length = NT_SUCCESS(status) ? request.TransferBufferLength : 0;
  ExFreePool(urb);
  return status;
}

NTSTATUS KUsbLowerDevice::GetDeviceDescriptor(USB_DEVICE_DESCRIPTOR* Descriptor) {
  if (Descriptor == nullptr) return STATUS_INVALID_PARAMETER;
  UCHAR bytes[kUsbDeviceDescriptorBytes] = {};
  ULONG length = sizeof bytes;
  const NTSTATUS status = GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, bytes, length);
  if (status != STATUS_SUCCESS) return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
  return ParseDeviceDescriptor(bytes, length, *Descriptor) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

void KUsbLowerDevice::Unbind() {
  for (ULONG i = 0; i < m_BoundCount; ++i) {
    m_Bound[i]->m_pLower = nullptr;
    m_Bound[i]->m_Handle = nullptr;
    m_Bound[i] = nullptr;
  }
  m_BoundCount = 0;
  if (m_BoundInterface != nullptr) m_BoundInterface->m_Handle = nullptr;
  m_BoundInterface = nullptr;
}

AC_STATUS KUsbLowerDevice::ActivateConfiguration(UCHAR ConfigurationIndex, ULONG EndpointCount,
                                                 USB_ENDPOINT* Endpoints,
                                                 ULONG MaximumTransferSize) {
  using platform::kernel::UsbInterfaceLayout;
  if (Endpoints == nullptr || EndpointCount == 0 ||
      EndpointCount > UsbInterfaceLayout::kMaxEndpoints) {
    return AC_COULD_NOT_LOCATE_ENDPOINT;
  }
  for (ULONG i = 0; i < EndpointCount; ++i) {
    const USB_ENDPOINT& e = Endpoints[i];
    if (e.Pipe == nullptr || e.Interface != Endpoints[0].Interface ||
        e.ConfigurationValue != Endpoints[0].ConfigurationValue ||
        e.InterfaceNumber != Endpoints[0].InterfaceNumber ||
        e.AlternateSetting != Endpoints[0].AlternateSetting) {
      return AC_COULD_NOT_LOCATE_INTERFACE;
    }
  }

  // The configuration's own descriptor first, for the length of the whole set.
  UCHAR head[kUsbConfigurationDescriptorBytes] = {};
  ULONG length = sizeof head;
  NTSTATUS status =
      GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, ConfigurationIndex, head, length);
  if (status == STATUS_INSUFFICIENT_RESOURCES) return AC_NO_MEMORY;
  if (status != STATUS_SUCCESS || length < sizeof head ||
      head[1] != USB_CONFIGURATION_DESCRIPTOR_TYPE) {
    return AC_FAILED_TO_GET_DESCRIPTOR;
  }
  const ULONG total = static_cast<ULONG>(head[2] | (head[3] << 8));
  if (total < sizeof head) return AC_FAILED_TO_GET_DESCRIPTOR;
  auto* set = static_cast<UCHAR*>(ExAllocatePool(NonPagedPool, total));
  if (set == nullptr) return AC_NO_MEMORY;
  length = total;
  status = GetDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, ConfigurationIndex, set, length);
  AC_STATUS result = AC_SUCCESS;
  UsbInterfaceLayout layout;
  if (status == STATUS_INSUFFICIENT_RESOURCES) {
    result = AC_NO_MEMORY;
  } else if (status != STATUS_SUCCESS) {
    result = AC_FAILED_TO_GET_DESCRIPTOR;
  } else if (!platform::kernel::FindInterface(set, length, Endpoints[0].InterfaceNumber,
                                              Endpoints[0].AlternateSetting, layout) ||
             layout.configuration_value != Endpoints[0].ConfigurationValue) {
    result = AC_COULD_NOT_LOCATE_INTERFACE;
  } else {
    for (ULONG i = 0; i < EndpointCount && result == AC_SUCCESS; ++i) {
      bool found = false;
      for (std::size_t k = 0; k < layout.endpoint_count; ++k) {
        found = found || layout.endpoints[k].bEndpointAddress == Endpoints[i].EndpointAddress;
      }
      if (!found) result = AC_COULD_NOT_LOCATE_ENDPOINT;
    }
  }
  PURB urb = nullptr;
  if (result == AC_SUCCESS) {
    urb = AllocateUrb(URB_FUNCTION_SELECT_CONFIGURATION);
    if (urb == nullptr) result = AC_NO_MEMORY;
  }
  if (result == AC_SUCCESS) {
    _URB_SELECT_CONFIGURATION& select = urb->UrbSelectConfiguration;
    select.ConfigurationDescriptor = set;
    select.ConfigurationDescriptorLength = length;
    select.Interface.InterfaceNumber = Endpoints[0].InterfaceNumber;
    select.Interface.AlternateSetting = Endpoints[0].AlternateSetting;
    for (std::size_t k = 0; k < layout.endpoint_count; ++k) {
      select.Interface.Pipes[k].MaximumTransferSize = MaximumTransferSize;
    }
    if (SubmitUrb(urb) != STATUS_SUCCESS) {
      result = AC_CONFIGURATION_REQUEST_FAILED;
    } else {
      Unbind();
      const USBD_INTERFACE_INFORMATION& info = select.Interface;
      ULONG pipes = info.NumberOfPipes;
      if (pipes > USBD_INTERFACE_INFORMATION::kMaxPipes)
        pipes = USBD_INTERFACE_INFORMATION::kMaxPipes;
      KUsbInterface* interface = Endpoints[0].Interface;
      if (interface != nullptr) {
        interface->m_Number = Endpoints[0].InterfaceNumber;
        interface->m_Alternate = Endpoints[0].AlternateSetting;
        interface->m_Handle = info.InterfaceHandle;
        m_BoundInterface = interface;
      }
      for (ULONG i = 0; i < EndpointCount; ++i) {
        for (ULONG k = 0; k < pipes; ++k) {
          const USBD_PIPE_INFORMATION& p = info.Pipes[k];
          if (p.EndpointAddress != Endpoints[i].EndpointAddress) continue;
          KUsbPipe* pipe = Endpoints[i].Pipe;
          pipe->m_pLower = this;
          pipe->m_Handle = p.PipeHandle;
          pipe->m_Address = p.EndpointAddress;
          pipe->m_MaxPacket = p.MaximumPacketSize;
          pipe->m_MaxTransfer = p.MaximumTransferSize;
          m_Bound[m_BoundCount++] = pipe;
          break;
        }
      }
    }
    ExFreePool(urb);
  }
  ExFreePool(set);
  return result;
}

NTSTATUS KUsbLowerDevice::Unconfigure() {
  Unbind();
  PURB urb = AllocateUrb(URB_FUNCTION_SELECT_CONFIGURATION);
  if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  const NTSTATUS status = SubmitUrb(urb);
  ExFreePool(urb);
  return status;
}

// --- KUsbPipe ----------------------------------------------------------------------------------

PURB KUsbPipe::BuildBulkTransfer(ULONG Length, PVOID Buffer, BOOLEAN In, BOOLEAN ShortOk) {
  PURB urb =
      AllocateUrb(URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER));
  if (urb == nullptr) return nullptr;
  _URB_BULK_OR_INTERRUPT_TRANSFER& bulk = urb->UrbBulkOrInterruptTransfer;
  bulk.PipeHandle = m_Handle;
  bulk.TransferFlags =
      (In ? USBD_TRANSFER_DIRECTION_IN : 0) | (ShortOk ? USBD_SHORT_TRANSFER_OK : 0);
  bulk.TransferBufferLength = Length;
  bulk.TransferBuffer = Buffer;
  return urb;
}

NTSTATUS KUsbPipe::SubmitUrb(PURB Urb, PIO_COMPLETION_ROUTINE Routine, PVOID Context) {
  if (m_pLower == nullptr) return STATUS_INVALID_DEVICE_STATE;
  return m_pLower->SubmitUrb(Urb, Routine, Context);
}
