#include "platform/kernel/irp.h"

#include <condition_variable>
#include <mutex>

#include "platform/kernel/bugcheck.h"

namespace {

// The signal lives outside the request: the waiter may return and drop the request as soon as
// it sees the flag, while the completing thread still notifies.
struct CompletionBoard {
  std::mutex mutex;
  std::condition_variable completed;
};

CompletionBoard& Board() {
  static CompletionBoard* const board = new CompletionBoard;
  return *board;
}

}  // namespace

VOID IoCompleteRequest(PIRP irp, CCHAR /*priority_boost*/) {
  if (irp->Completed.exchange(true)) {
    platform::kernel::BugCheck(MULTIPLE_IRP_COMPLETE_REQUESTS, "request completed twice",
                               reinterpret_cast<ULONG_PTR>(irp));
  }
  CompletionBoard& board = Board();
  std::lock_guard lock(board.mutex);
  board.completed.notify_all();
}

namespace platform::kernel {

void WaitForCompletion(PIRP irp) {
  CompletionBoard& board = Board();
  std::unique_lock lock(board.mutex);
  board.completed.wait(lock, [irp] { return irp->Completed.load(); });
}

}  // namespace platform::kernel
