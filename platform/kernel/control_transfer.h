// Where the bytes of one device-control request travel, by the transfer method in its code:
// - METHOD_BUFFERED: one system buffer of max(input, output) bytes; the input is copied in
//   (the rest zeroed), and after completion the first Information bytes are copied to the
//   caller's output, never more than the output length. Input and output share the buffer, so
//   a handler that writes output before it has read its input reads its own output.
// - METHOD_IN_DIRECT, METHOD_OUT_DIRECT: the input in a system buffer as above; the output,
//   when it has any bytes, locked and described by the request's MDL, reached through its
//   system mapping. An empty output gives no MDL.
// - METHOD_NEITHER: the caller's two pointers, unchecked, for the driver to handle.
// A buffer pointer that is null while its length is not 0 fails the request before the driver
// sees it. The byte count reported to the caller is the request's Information cut to the output
// length, and 0 when the request failed with an error status (nothing is copied back then).
#pragma once

#include "platform/kernel/irp.h"
#include "platform/kernel/mdl.h"

namespace platform::kernel {

class ControlTransfer {
 public:
  ControlTransfer(ULONG code, const void* input, ULONG input_length, void* output,
                  ULONG output_length);
  ~ControlTransfer();
  ControlTransfer(const ControlTransfer&) = delete;
  ControlTransfer& operator=(const ControlTransfer&) = delete;

  // Lays the buffers out in `irp` and its stack location. STATUS_ACCESS_VIOLATION for a null
  // buffer of non-zero length, STATUS_INSUFFICIENT_RESOURCES when the system buffer cannot be
  // allocated; the request is not to be sent then.
  NTSTATUS Prepare(IRP& irp, IO_STACK_LOCATION& stack);
  // After completion: copies a buffered request's answer out and gives the caller's byte count.
  ULONG_PTR Finish(const IO_STATUS_BLOCK& status);

 private:
  const ULONG code_;
  const void* const input_;
  const ULONG input_length_;
  void* const output_;
  const ULONG output_length_;
  void* system_buffer_ = nullptr;
  bool has_mdl_ = false;
  MDL mdl_{};
};

}  // namespace platform::kernel
