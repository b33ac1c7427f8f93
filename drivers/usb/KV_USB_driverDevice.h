// One unit of the USB driver: the device object of a docking unit or a Pelorivane, its three
// bulk pipes, its protocol engine (made at the first open, shared by every handle, deleted at the
// last close, a stop or the removal) and the device-control requests served with it.
//
// The pipe operations are the engine's USB transport: every transfer is a bulk request block
// from non-paged pool on one of the pipes (0x01 commands, 0x81 status and replies, 0x02 bursts),
// submitted synchronously without a time-out, but for the bursts, which are submitted with a
// completion routine and may still be under way when StartBurstWrite returns.
//
// Requests are kept apart by the unit's lock, held for the whole of each device-control request
// and while the engine is made or deleted, so that no request runs on an engine that is going.
// No burst is left in transfer when the engine or the device goes: both wait for it first.
#pragma once

#include <mutex>

#include "drivers/engine/devctl.h"
#include "drivers/engine/statdriv.h"
#include "platform/kernel/kit.h"
#include "platform/kernel/spin_lock.h"

class KV_USB_driverDevice : public KPnpDevice, public DeviceControlServer, public UsbTransport {
 public:
  // Each pipe is configured for transfers of at most this many bytes.
  static constexpr ULONG kMaxTransferSize = 1024;
  // One status byte and up to kMaxReplyBytes reply bytes.
  static constexpr ULONG kReplyBufferBytes = 1 + UsbTransport::kMaxReplyBytes;

  KV_USB_driverDevice(PDEVICE_OBJECT PhysicalDevice, ULONG Unit);
  // Waits for a burst still in transfer, deletes a remaining engine, then the pipes, the
  // interface and the lower device.
  ~KV_USB_driverDevice() override;

  VOID _self_delete() override;
  NTSTATUS Create(KIrp I) override;
  NTSTATUS Close(KIrp I) override;
  NTSTATUS DeviceControl(KIrp I) override;
  NTSTATUS CleanUp(KIrp I) override;
  NTSTATUS OnStartDevice(KIrp I) override;
  NTSTATUS OnStopDevice(KIrp I) override;
  NTSTATUS OnRemoveDevice(KIrp I) override;
  NTSTATUS OnQueryCapabilities(KIrp I) override;
  NTSTATUS DefaultPnp(KIrp I) override;
  NTSTATUS DefaultPower(KIrp I) override;

  // The transport (statdriv.h). A read of more than kMaxReplyBytes reply bytes is refused with
  // -1 and sends nothing.
  KV_USB_Statuses Write(const unsigned char* bytes, ULONG length) override;
  bool StartWrite(const unsigned char* bytes, ULONG length) override;
  bool StartBurstWrite(const unsigned char* bytes, ULONG length) override;
  KV_USB_Statuses EndWrite() override;
  KV_USB_Statuses Read(unsigned char* reply, ULONG length, unsigned char command) override;
  ULONG MaxBurstTransferSize() const override;

  // The burst's completion: frees its request block; the kit then frees the request packet.
  NTSTATUS CompleteBurstWrite(KIrp I);
  static NTSTATUS CompleteBurstWriteLINK(PDEVICE_OBJECT device, PIRP irp, PVOID context);

  // For tests. OpenCount and HasEngine take the unit's lock, so they wait for a running request.
  ULONG Unit() const { return m_Unit; }
  ULONG OpenCount() const;
  bool HasEngine() const;
  // Bursts whose completion routine has run.
  ULONG BurstsCompleted() const;
  bool BurstInFlight() const;

 protected:
  CoreDriver* Engine() override { return m_Engine; }

 private:
  // Sends the bytes on the command pipe, then reads the status byte and `reply_length` reply
  // bytes into the reply buffer; `received` is what the unit answered (0 on failure).
  KV_USB_Statuses Exchange(const unsigned char* bytes, ULONG length, ULONG reply_length,
                           ULONG& received);
  // With the unit's lock held.
  void DeleteEngine();
  void WaitForBurst();

  ULONG m_Unit;
  KUsbLowerDevice m_Lower;
  KUsbInterface m_Interface;
  KUsbPipe m_CommandPipe;
  KUsbPipe m_ReplyPipe;
  KUsbPipe m_BurstPipe;
  USB_ENDPOINT m_Endpoints[3];
  CoreDriver* m_Engine = nullptr;
  unsigned char m_ReplyBuffer[kReplyBufferBytes] = {};
  ULONG m_OpenCount = 0;

  mutable platform::kernel::SpinLock m_BurstLock;
  bool m_BurstInFlight = false;
  ULONG m_BurstsCompleted = 0;
  KEVENT m_BurstDone;
};
