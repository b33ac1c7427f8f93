#include "platform/kernel/ke_event.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/clock/clock.h"

namespace {

// One board for every event: a signal notifies it, and waiters look at their own event. Most
// signals find nobody asleep, so a signal takes the lock only while a sleeper is counted.
struct EventBoard {
  std::mutex mutex;
  std::condition_variable signalled;
  std::atomic<unsigned> sleepers{0};
};

EventBoard& Board() {
  static EventBoard* const board = new EventBoard;
  return *board;
}

// How long a waiter sleeps for real between two looks at the clock.
constexpr auto kRealPoll = std::chrono::microseconds(200);

bool TryTake(PKEVENT event) {
  if (event->Type == NotificationEvent) return event->State.load() != 0;
  LONG expected = 1;
  return event->State.compare_exchange_strong(expected, 0);
}

}  // namespace

// Neither needs more than a plain store: an event reaches another thread only through something
// that orders it already, and a clear that races a signal may fall either side of it.
VOID KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state) {
  event->Type = type;
  event->State.store(state != 0 ? 1 : 0, std::memory_order_release);
}

LONG KeSetEvent(PKEVENT event, KPRIORITY /*increment*/, BOOLEAN /*wait*/) {
  const LONG previous = event->State.exchange(1);
  // A sleeper counts itself before it looks at its event, so either it sees the state set above
  // or it is counted here.
  EventBoard& board = Board();
  if (board.sleepers.load() == 0) return previous;
  std::lock_guard lock(board.mutex);
  board.signalled.notify_all();
  return previous;
}

VOID KeClearEvent(PKEVENT event) {
  event->State.store(0, std::memory_order_release);
}

LONG KeReadStateEvent(PKEVENT event) {
  return event->State.load();
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON /*reason*/, KPROCESSOR_MODE /*mode*/,
                               BOOLEAN /*alertable*/, PLARGE_INTEGER timeout) {
  auto* event = static_cast<PKEVENT>(object);
  platform::Clock& clock = platform::TheClock();
  const bool bounded = timeout != nullptr;
  platform::Nanoseconds deadline{0};
  if (bounded) {
    // Negative: relative to now; positive: a time on the clock's own base; both cut to a
    // century, which is endless for any caller.
    constexpr LONGLONG kCentury = 36525LL * 24 * 3600 * 10'000'000;
    const LONGLONG units = timeout->QuadPart;
    LONGLONG length = units < 0 ? (units < -kCentury ? kCentury : -units) : 0;
    if (units > 0) {
      const LONGLONG due = units > kCentury ? kCentury : units;
      const LONGLONG now = clock.Now().count() / 100;
      length = due > now ? due - now : 0;
    }
    deadline = clock.Now() + platform::Nanoseconds(length * 100);
  }
  EventBoard& board = Board();
  for (;;) {
    if (TryTake(event)) return STATUS_SUCCESS;
    if (bounded && clock.Now() >= deadline) return STATUS_TIMEOUT;
    if (clock.Mode() == platform::ClockMode::kVirtual && clock.PendingEvents() != 0) {
      // The answer may be one of the scheduled events: let the next one happen.
      if (bounded) {
        clock.Sleep(std::min(deadline - clock.Now(), platform::Nanoseconds(1'000'000)));
      } else {
        clock.Yield();
      }
      continue;
    }
    {
      std::unique_lock lock(board.mutex);
      board.sleepers.fetch_add(1);
      board.signalled.wait_for(lock, kRealPoll, [event] { return event->State.load() != 0; });
      board.sleepers.fetch_sub(1);
    }
    if (clock.Mode() == platform::ClockMode::kReal) {
      clock.Yield();
    } else if (bounded) {
      // Nothing scheduled and nobody signalled: the virtual time of a bounded wait passes.
      clock.Sleep(std::min(deadline - clock.Now(), platform::Nanoseconds(1'000'000)));
    }
  }
}
