// The one clock of the process: real (the machine's steady clock) or virtual (a discrete-event
// clock in which time moves only when code waits). Every timed wait of the kernel and user-mode
// stand-ins, and every reaction a simulated device schedules, goes through it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace platform {

using Nanoseconds = std::chrono::nanoseconds;

enum class ClockMode { kReal, kVirtual };

class Clock {
 public:
  using EventId = std::uint64_t;

  // Performance-counter rate: the ACPI power-management timer's, as most PCs report it.
  static constexpr std::int64_t kPerformanceFrequency = 3'579'545;
  // One system tick in 100-ns units (15.625 ms).
  static constexpr std::uint32_t kTimeIncrement = 156'250;

  explicit Clock(ClockMode mode);
  Clock(const Clock&) = delete;
  Clock& operator=(const Clock&) = delete;

  ClockMode Mode() const { return mode_; }

  // Time since the clock was made.
  Nanoseconds Now() const;

  std::int64_t PerformanceCounter() const;
  static std::int64_t PerformanceFrequency() { return kPerformanceFrequency; }
  // Whole system ticks since the clock was made, and the length of one in 100-ns units.
  std::uint64_t TickCount() const;
  static std::uint32_t TimeIncrement() { return kTimeIncrement; }
  // Milliseconds since the clock was made, wrapping as a 32-bit count does.
  std::uint32_t Milliseconds() const;

  // Waits `duration`; a zero or negative duration is a yield. Due events run during the wait.
  void Sleep(Nanoseconds duration);
  // Virtual: jumps to the next scheduled event and runs it, or moves 1 ms when none is
  // scheduled. Real: gives up the processor once and runs the events that are due.
  void Yield();

  // Runs `action` once `delay` has passed. Actions run on the thread that is waiting when
  // their time comes, outside the clock's lock, so they may schedule further events.
  EventId Schedule(Nanoseconds delay, std::function<void()> action);
  // False when the event already ran or was cancelled.
  bool Cancel(EventId id);
  std::size_t PendingEvents() const;

 private:
  using Key = std::pair<Nanoseconds, EventId>;  // due time, then order of scheduling

  Nanoseconds RealNow() const;
  // Runs every event due at or before `limit`; in virtual mode time moves to each event first.
  void RunDueEvents(Nanoseconds limit);
  bool PopDue(Nanoseconds limit, std::function<void()>& action);

  const ClockMode mode_;
  const std::chrono::steady_clock::time_point real_start_;
  mutable std::mutex mutex_;
  Nanoseconds virtual_now_{0};
  EventId next_id_ = 1;
  std::map<Key, std::function<void()>> events_;
};

// The process's clock. Programs run on a real clock; tests install a virtual one.
Clock& TheClock();

// Makes a fresh clock the process's clock for the lifetime of this object.
class ScopedClock {
 public:
  explicit ScopedClock(ClockMode mode = ClockMode::kVirtual);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;
  Clock& clock() { return clock_; }

 private:
  Clock clock_;
  Clock* previous_;
};

}  // namespace platform
