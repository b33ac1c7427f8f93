// I/O request packets: what the I/O manager hands a driver for each open, close, clean-up,
// device-control and shutdown, and how the driver completes it. A request carries one stack
// location per driver of the device stack it travels down: the top driver's is the last, each
// driver passes the request on by filling the next lower one, and completion walks back up
// through the completion routines that the drivers above set.
#pragma once

#include <atomic>

#include "platform/kernel/mdl.h"
#include "platform/kernel/ntdef.h"
#include "platform/kernel/ntstatus.h"

struct DEVICE_OBJECT;
struct FILE_OBJECT;
struct IRP;
struct DEVICE_CAPABILITIES;
using PDEVICE_OBJECT = DEVICE_OBJECT*;
using PFILE_OBJECT = FILE_OBJECT*;
using PDEVICE_CAPABILITIES = DEVICE_CAPABILITIES*;

// Called as a request completes past the location of the driver below the one that set it, with
// the setter's device object (null when the setter allocated the request and has no location in
// it). STATUS_MORE_PROCESSING_REQUIRED stops the completion there: the setter owns the request
// again and completes or frees it itself.
using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(PDEVICE_OBJECT device, IRP* irp, PVOID context);

inline constexpr UCHAR IRP_MJ_CREATE = 0x00;
inline constexpr UCHAR IRP_MJ_CLOSE = 0x02;
inline constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
inline constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
inline constexpr UCHAR IRP_MJ_SHUTDOWN = 0x10;
inline constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
inline constexpr UCHAR IRP_MJ_POWER = 0x16;
inline constexpr UCHAR IRP_MJ_PNP = 0x1B;
inline constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

inline constexpr CCHAR IO_NO_INCREMENT = 0;

inline constexpr UCHAR SL_PENDING_RETURNED = 0x01;
inline constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
inline constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
inline constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

struct IO_STATUS_BLOCK {
  NTSTATUS Status;
  ULONG_PTR Information;  // bytes returned, for the requests that return any
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;

// The parameters of one driver's view of a request. The parameter groups are kept apart (not
// overlaid), so that a request can carry a control code and a request block at once.
struct IO_STACK_LOCATION {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR Flags;
  UCHAR Control;
  struct {
    struct {
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG IoControlCode;
      PVOID Type3InputBuffer;  // the caller's input address; METHOD_NEITHER's input, unchecked
    } DeviceIoControl;
    struct {
      PDEVICE_CAPABILITIES Capabilities;
    } DeviceCapabilities;
    struct {
      ULONG Type;   // SystemPowerState or DevicePowerState
      ULONG State;  // the system or device power state asked for
    } Power;
    struct {
      PVOID Argument1;  // internal USB requests: the request block
      PVOID Argument2;
      PVOID Argument3;
      PVOID Argument4;
    } Others;
  } Parameters;
  PDEVICE_OBJECT DeviceObject;
  PFILE_OBJECT FileObject;
  // Set by the driver above for its completion.
  PIO_COMPLETION_ROUTINE CompletionRoutine;
  PVOID Context;
};
using PIO_STACK_LOCATION = IO_STACK_LOCATION*;

struct IRP {
  PMDL MdlAddress;  // direct I/O: the caller's locked output buffer; null when there is none
  union {
    PVOID SystemBuffer;  // buffered I/O, and the input of direct I/O
  } AssociatedIrp;
  IO_STATUS_BLOCK IoStatus;
  KPROCESSOR_MODE RequestorMode;
  BOOLEAN PendingReturned;
  PVOID UserBuffer;  // METHOD_NEITHER: the caller's output, unchecked
  CCHAR StackCount;
  // 1 to StackCount while a driver holds the request; StackCount + 1 before the first call.
  CCHAR CurrentLocation;
  PIO_STACK_LOCATION CurrentStackLocation;
  // Locations 1 to StackCount, the lowest driver's first.
  PIO_STACK_LOCATION Stack;
  // Set once the completion has passed the top location; the I/O manager waits on it for a
  // request left pending.
  std::atomic<bool> Completed;
};
using PIRP = IRP*;

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) {
  return irp->CurrentStackLocation;
}

// The location of the driver the request is passed to next.
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) {
  return irp->CurrentStackLocation - 1;
}

inline VOID IoMarkIrpPending(PIRP irp) {
  irp->CurrentStackLocation->Control |= SL_PENDING_RETURNED;
}

// The next driver works on this driver's own location (the request passes down unchanged).
VOID IoSkipCurrentIrpStackLocation(PIRP irp);
// The next driver gets a copy of this location, without its completion routine.
VOID IoCopyCurrentIrpStackLocationToNext(PIRP irp);
// Makes the next location current, for a driver that allocated a request with a location of
// its own.
VOID IoSetNextIrpStackLocation(PIRP irp);
// Sets the routine in the next location; the three flags say on which outcomes it runs.
VOID IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context,
                            BOOLEAN on_success, BOOLEAN on_error, BOOLEAN on_cancel);

// A request with `stack_size` locations from non-paged pool, or null without memory. Freed with
// IoFreeIrp by whoever allocated it, once its completion has been stopped or has reached the top.
PIRP IoAllocateIrp(CCHAR stack_size, BOOLEAN charge_quota);
VOID IoFreeIrp(PIRP irp);

// Completes the request at its current location: the completion routines of the drivers above
// run in turn, until one answers STATUS_MORE_PROCESSING_REQUIRED or the top is passed. A driver
// must not touch the request afterwards. Completing a request whose completion has already
// passed the top stops the machine.
VOID IoCompleteRequest(PIRP irp, CCHAR priority_boost);

namespace platform::kernel {
// Blocks until `irp` has been completed, from whichever thread completes it.
void WaitForCompletion(PIRP irp);

// A request with up to N locations on the caller's own stack, for a caller that waits for its
// completion and so needs no pool for it. Ready as IoAllocateIrp leaves a request. Only the
// locations the request has are cleared: the others are never reached.
template <CCHAR N>
struct LocalIrp {
  explicit LocalIrp(CCHAR stack_size) {
    irp.StackCount = stack_size < 1 ? 1 : (stack_size > N ? N : stack_size);
    for (int i = 0; i < irp.StackCount; ++i) locations[i] = IO_STACK_LOCATION{};
    irp.Stack = locations;
    irp.CurrentLocation = static_cast<CCHAR>(irp.StackCount + 1);
    irp.CurrentStackLocation = locations + irp.StackCount;
  }
  LocalIrp(const LocalIrp&) = delete;
  LocalIrp& operator=(const LocalIrp&) = delete;

  IRP irp{};
  IO_STACK_LOCATION locations[N];
};
}  // namespace platform::kernel
