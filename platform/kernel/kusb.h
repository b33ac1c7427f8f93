// The kit's USB classes: the USB device below a driver (KUsbLowerDevice), an interface of its
// configuration (KUsbInterface) and a pipe to one of its endpoints (KUsbPipe). Every request
// block is built from non-paged pool, so that a driver's out-of-memory roads can be run; the
// driver frees the blocks it built with ExFreePool.
//
// Submission is synchronous (no completion routine: the call waits for the transfer, with no
// time-out of its own, and returns its status; a transfer that the host controller timed out
// returns STATUS_TIMEOUT; the request packet lives on the caller's stack, so this road never
// fails for memory) or asynchronous (with a completion routine, which runs exactly once
// for a transfer that reached the device below, at once or later, from any thread). A routine
// gets the request with URB_FROM_IRP giving its block; once it returns
// STATUS_MORE_PROCESSING_REQUIRED the kit frees the request packet. When no packet can be
// allocated the submission returns STATUS_INSUFFICIENT_RESOURCES and the routine never runs.
// The lower device is not destroyed before the last asynchronous transfer has completed.
#pragma once

#include <mutex>

#include "platform/kernel/ke_event.h"
#include "platform/kernel/kpnp_device.h"
#include "platform/kernel/spin_lock.h"
#include "platform/kernel/usb.h"

class KUsbInterface;
class KUsbPipe;

// One entry of a driver's endpoint table: the configuration, interface and alternate setting an
// endpoint belongs to, its address, and the interface and pipe objects it is bound to.
struct USB_ENDPOINT {
  UCHAR ConfigurationValue;
  UCHAR InterfaceNumber;
  UCHAR AlternateSetting;
  UCHAR EndpointAddress;
  KUsbInterface* Interface;
  KUsbPipe* Pipe;
};

enum AC_STATUS {
  AC_SUCCESS = 0,
  AC_NO_MEMORY,                   // a request block or the descriptor buffer
  AC_FAILED_TO_GET_DESCRIPTOR,    // the device or configuration descriptor did not come
  AC_COULD_NOT_LOCATE_INTERFACE,  // the table names an interface or configuration not there
  AC_COULD_NOT_LOCATE_ENDPOINT,   // or an endpoint the interface does not have
  AC_CONFIGURATION_REQUEST_FAILED,
};

class KUsbLowerDevice : public KPnpLowerDevice {
 public:
  KUsbLowerDevice();
  // Waits for the asynchronous transfers still under way.
  ~KUsbLowerDevice() override;

  // The device descriptor, read from the device. STATUS_INSUFFICIENT_RESOURCES without a request
  // block, STATUS_UNSUCCESSFUL for an answer that is not a device descriptor, or the transfer's
  // failure.
  NTSTATUS GetDeviceDescriptor(USB_DEVICE_DESCRIPTOR* Descriptor);

  // Puts configuration `ConfigurationIndex` in force with the one interface the table's entries
  // name and binds each entry's interface and pipe objects; every pipe is asked for transfers of
  // `MaximumTransferSize` bytes. The entries must name the configuration's value and endpoints
  // of that interface.
  AC_STATUS ActivateConfiguration(UCHAR ConfigurationIndex, ULONG EndpointCount,
                                  USB_ENDPOINT* Endpoints, ULONG MaximumTransferSize);
  // No configuration in force; the pipes are no longer bound.
  NTSTATUS Unconfigure();

  NTSTATUS SubmitUrb(PURB Urb, PIO_COMPLETION_ROUTINE Routine = nullptr, PVOID Context = nullptr);

  // Asynchronous transfers under way.
  ULONG TransfersInFlight() const;

 private:
  static NTSTATUS SyncDone(PDEVICE_OBJECT device, PIRP irp, PVOID context);
  static NTSTATUS AsyncDone(PDEVICE_OBJECT device, PIRP irp, PVOID context);
  NTSTATUS GetDescriptor(UCHAR type, UCHAR index, PVOID buffer, ULONG& length);
  void Unbind();

  mutable platform::kernel::SpinLock m_Mutex;
  ULONG m_InFlight = 0;
  KEVENT m_Idle;
  KUsbPipe* m_Bound[platform::kernel::UsbInterfaceLayout::kMaxEndpoints] = {};
  ULONG m_BoundCount = 0;
  KUsbInterface* m_BoundInterface = nullptr;
};

class KUsbInterface {
 public:
  KUsbInterface() = default;
  KUsbInterface(const KUsbInterface&) = delete;
  KUsbInterface& operator=(const KUsbInterface&) = delete;

  bool IsConfigured() const { return m_Handle != nullptr; }
  UCHAR InterfaceNumber() const { return m_Number; }
  UCHAR AlternateSetting() const { return m_Alternate; }
  USBD_INTERFACE_HANDLE Handle() const { return m_Handle; }

 private:
  friend class KUsbLowerDevice;
  UCHAR m_Number = 0;
  UCHAR m_Alternate = 0;
  USBD_INTERFACE_HANDLE m_Handle = nullptr;
};

class KUsbPipe {
 public:
  KUsbPipe() = default;
  KUsbPipe(const KUsbPipe&) = delete;
  KUsbPipe& operator=(const KUsbPipe&) = delete;

  // A bulk request block for `Length` bytes at `Buffer`, in (device to host) or out; null
  // without memory. A short answer is taken when ShortOk is set.
  PURB BuildBulkTransfer(ULONG Length, PVOID Buffer, BOOLEAN In, BOOLEAN ShortOk = TRUE);
  // As KUsbLowerDevice::SubmitUrb; STATUS_INVALID_DEVICE_STATE (the routine not run) for a pipe
  // that is not bound to a configuration in force.
  NTSTATUS SubmitUrb(PURB Urb, PIO_COMPLETION_ROUTINE Routine = nullptr, PVOID Context = nullptr);

  bool IsBound() const { return m_pLower != nullptr; }
  UCHAR EndpointAddress() const { return m_Address; }
  USHORT MaximumPacketSize() const { return m_MaxPacket; }
  // Bytes one transfer may carry in the configuration in force; 0 while unbound.
  ULONG MaximumTransferSize() const { return m_pLower == nullptr ? 0 : m_MaxTransfer; }
  // The bytes a completed bulk block moved.
  static ULONG TransferredLength(PURB Urb) {
    return Urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
  }

 private:
  friend class KUsbLowerDevice;
  KUsbLowerDevice* m_pLower = nullptr;
  USBD_PIPE_HANDLE m_Handle = nullptr;
  UCHAR m_Address = 0;
  USHORT m_MaxPacket = 0;
  ULONG m_MaxTransfer = 0;
};
