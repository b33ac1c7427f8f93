#include "platform/kernel/irp.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>

#include "platform/kernel/bugcheck.h"
#include "platform/kernel/pool.h"

namespace {

// The signal lives outside the request: the waiter may return and drop the request as soon as
// it sees the flag, while the completing thread still notifies. Most requests complete before
// anyone waits for them, so a completion takes the lock only while a waiter is counted.
struct CompletionBoard {
  std::mutex mutex;
  std::condition_variable completed;
  std::atomic<unsigned> waiters{0};
};

CompletionBoard& Board() {
  static CompletionBoard* const board = new CompletionBoard;
  return *board;
}

bool RoutineRuns(const IO_STACK_LOCATION& location, NTSTATUS status, bool cancelled) {
  if (location.CompletionRoutine == nullptr) return false;
  if (cancelled) return (location.Control & SL_INVOKE_ON_CANCEL) != 0;
  return (location.Control & (NT_ERROR(status) ? SL_INVOKE_ON_ERROR : SL_INVOKE_ON_SUCCESS)) != 0;
}

// An allocated request: the packet, then its locations, in one pool block.
constexpr std::size_t kLocationsOffset =
    (sizeof(IRP) + alignof(IO_STACK_LOCATION) - 1) & ~(alignof(IO_STACK_LOCATION) - 1);

}  // namespace

VOID IoSkipCurrentIrpStackLocation(PIRP irp) {
  ++irp->CurrentLocation;
  ++irp->CurrentStackLocation;
}

VOID IoCopyCurrentIrpStackLocationToNext(PIRP irp) {
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  *next = *irp->CurrentStackLocation;
  next->CompletionRoutine = nullptr;
  next->Context = nullptr;
  next->Control = 0;
}

VOID IoSetNextIrpStackLocation(PIRP irp) {
  if (irp->CurrentLocation <= 1) {
    platform::kernel::BugCheck(NO_MORE_IRP_STACK_LOCATIONS, "no location left in the request",
                               reinterpret_cast<ULONG_PTR>(irp));
  }
  --irp->CurrentLocation;
  --irp->CurrentStackLocation;
}

VOID IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context,
                            BOOLEAN on_success, BOOLEAN on_error, BOOLEAN on_cancel) {
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->CompletionRoutine = routine;
  next->Context = context;
  next->Control = static_cast<UCHAR>((on_success ? SL_INVOKE_ON_SUCCESS : 0) |
                                     (on_error ? SL_INVOKE_ON_ERROR : 0) |
                                     (on_cancel ? SL_INVOKE_ON_CANCEL : 0));
}

PIRP IoAllocateIrp(CCHAR stack_size, BOOLEAN /*charge_quota*/) {
  if (stack_size < 1) return nullptr;
  const auto count = static_cast<std::size_t>(static_cast<unsigned char>(stack_size));
  void* block = ExAllocatePool(NonPagedPool, kLocationsOffset + sizeof(IO_STACK_LOCATION) * count);
  if (block == nullptr) return nullptr;
  IRP& irp = *new (block) IRP{};
  auto* locations =
      reinterpret_cast<IO_STACK_LOCATION*>(static_cast<unsigned char*>(block) + kLocationsOffset);
  for (std::size_t i = 0; i < count; ++i) new (&locations[i]) IO_STACK_LOCATION{};
  irp.StackCount = stack_size;
  irp.Stack = locations;
  irp.CurrentLocation = static_cast<CCHAR>(stack_size + 1);
  irp.CurrentStackLocation = irp.Stack + stack_size;
  irp.RequestorMode = 0;
  return &irp;
}

VOID IoFreeIrp(PIRP irp) {
  irp->~IRP();
  ExFreePool(irp);
}

VOID IoCompleteRequest(PIRP irp, CCHAR /*priority_boost*/) {
  if (irp->Completed.load()) {
    platform::kernel::BugCheck(MULTIPLE_IRP_COMPLETE_REQUESTS, "request completed twice",
                               reinterpret_cast<ULONG_PTR>(irp));
  }
  // Up from the completing driver's location: each location's routine belongs to the driver
  // above it, and runs once the request is back in that driver's location.
  while (irp->CurrentLocation <= irp->StackCount) {
    const IO_STACK_LOCATION& done = *irp->CurrentStackLocation;
    const PIO_COMPLETION_ROUTINE routine = done.CompletionRoutine;
    PVOID context = done.Context;
    const bool runs =
        RoutineRuns(done, irp->IoStatus.Status, irp->IoStatus.Status == STATUS_CANCELLED);
    ++irp->CurrentLocation;
    ++irp->CurrentStackLocation;
    if (!runs) continue;
    PDEVICE_OBJECT above =
        irp->CurrentLocation <= irp->StackCount ? irp->CurrentStackLocation->DeviceObject : nullptr;
    if (routine(above, irp, context) == STATUS_MORE_PROCESSING_REQUIRED) return;
  }
  if (irp->Completed.exchange(true)) {
    platform::kernel::BugCheck(MULTIPLE_IRP_COMPLETE_REQUESTS, "request completed twice",
                               reinterpret_cast<ULONG_PTR>(irp));
  }
  // A waiter counts itself before it looks at the flag, so either it sees the flag set above or
  // it is counted here.
  CompletionBoard& board = Board();
  if (board.waiters.load() == 0) return;
  std::lock_guard lock(board.mutex);
  board.completed.notify_all();
}

namespace platform::kernel {

void WaitForCompletion(PIRP irp) {
  CompletionBoard& board = Board();
  std::unique_lock lock(board.mutex);
  board.waiters.fetch_add(1);
  board.completed.wait(lock, [irp] { return irp->Completed.load(); });
  board.waiters.fetch_sub(1);
}

}  // namespace platform::kernel
