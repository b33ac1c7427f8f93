// The device-control interface that both drivers serve: each code runs one operation of the
// unit's engine (or a raw transfer) in the requesting thread and completes the request. Protocol
// outcomes travel as a result code in the output and in the unit's last-result cell; only a
// malformed request, a code that is not served or a missing engine fails the request itself.
#pragma once

#include <mutex>

#include "drivers/engine/devctl_codes.h"
#include "drivers/engine/engine_build.h"
#include "drivers/engine/statdriv.h"
#include "platform/kernel/kirp.h"
#include "platform/kernel/ntstatus.h"

ZELTO_ENGINE_BEGIN

// A device-control request as a handler sees it.
class dioc_adapter {
 public:
  explicit dioc_adapter(KIrp I) : irp_(I) {}

  // True when the input holds at least minIn bytes and the output at least minOut (and the
  // system buffer that carries them exists).
  bool CheckBuffers(ULONG minIn, ULONG minOut) const;

  ULONG InputLength() const { return irp_.IoctlInputBufferSize(); }
  ULONG OutputLength() const { return irp_.IoctlOutputBufferSize(); }
  // The system buffer: input and output of a buffered code, the input of a direct one.
  unsigned char* Buffer() const { return static_cast<unsigned char*>(irp_.IoctlBuffer()); }
  ULONG_PTR& Information() { return irp_.Information(); }
  KIrp Irp() const { return irp_; }

 protected:
  KIrp irp_;
};

// A direct-output request: its output buffer reached through a system-space mapping, made when
// it is first asked for, so that a request refused for its lengths maps nothing. It owns
// nothing: the mapping ends with the request.
class dioc_direct_adapter : public dioc_adapter {
 public:
  explicit dioc_direct_adapter(KIrp I) : dioc_adapter(I) {}

  // As for buffered codes, the output being the locked buffer of the request.
  bool CheckBuffers(ULONG minIn, ULONG minOut) const;
  // Null when the request has no output buffer or it cannot be mapped.
  unsigned char* OutputBuffer();

 private:
  unsigned char* output_ = nullptr;
  bool mapped_ = false;
};

// Serves the device-control codes of one unit for a driver's device class, which derives from
// it, supplies the unit's engine and forwards its DeviceControl here. The engine and the
// last-result cell take one request at a time: every request holds the unit's lock from start
// to end, whatever handle or thread it comes from.
class DeviceControlServer {
 public:
  DeviceControlServer() = default;
  virtual ~DeviceControlServer() = default;
  DeviceControlServer(const DeviceControlServer&) = delete;
  DeviceControlServer& operator=(const DeviceControlServer&) = delete;

  // Runs the request's handler and completes the request with its status, without priority
  // boost; returns the status.
  NTSTATUS ServeAndComplete(KIrp I);
  // The same without completing: the status is stored in the request and returned, and the
  // caller completes it.
  NTSTATUS Serve(KIrp I);

  // The last-result cell: the result of the most recent engine operation run through here.
  ULONG last_result() const;

 protected:
  // One handler per code, run by Serve with the unit's lock held and an engine present.
  NTSTATUS ZELTO_CONNECT_Handler(dioc_adapter a);
  NTSTATUS ZELTO_RELEASE_Handler(dioc_adapter a);
  NTSTATUS ZELTO_WRITE_COMM_Handler(dioc_adapter a);
  NTSTATUS ZELTO_READ_COMM_Handler(dioc_adapter a);
  NTSTATUS ZELTO_DLOAD_START_Handler(dioc_direct_adapter a);
  NTSTATUS ZELTO_DLOAD_BLOCK_Handler(dioc_direct_adapter a);
  NTSTATUS ZELTO_DLOAD_END_Handler(dioc_adapter a);
  NTSTATUS ZELTO_DLOAD_ABORT_Handler(dioc_adapter a);
  NTSTATUS ZELTO_READ_HEADER_Handler(dioc_adapter a);
  NTSTATUS ZELTO_FIND_FILE_Handler(dioc_adapter a);
  NTSTATUS ZELTO_ERROR_FUNC_Handler(dioc_adapter a);
#if defined(ZELTO_BUILD_LPT)
  NTSTATUS ZELTO_PORT_ADDRTABLE_Handler(dioc_adapter a);
#endif
  NTSTATUS ZELTO_DEBUG_FUNC_Handler(dioc_adapter a);
  NTSTATUS ZELTO_INFO_FUNC_Handler(dioc_adapter a);

  // The unit's engine, or null when it has none. Called with the unit's lock held.
  virtual CoreDriver* Engine() = 0;
  // ZELTO_INFO_FUNC selector 2.
  virtual ULONG PortStatus() {
    return zelto_ioctl::kNoPortStatus;
  }
#if defined(ZELTO_BUILD_LPT)
  // The I/O address of LPT n (1 to 3), 0 when there is none.
  virtual ULONG GetIoAddress(ULONG n) = 0;
#endif

  // The unit's lock. A device class also holds it while it makes or deletes the engine, so
  // that no request runs on an engine that is going.
  std::mutex& unit_lock() {
    return lock_;
  }

 private:
  // The engine operation of a code that answers with the result dword.
  template <typename Operation>
  NTSTATUS ResultRequest(dioc_adapter& a, ULONG minIn, Operation operation);

  mutable std::mutex lock_;
  ULONG last_result_ = 0;
};

ZELTO_ENGINE_END
