#include "platform/clock/clock.h"

#include <atomic>
#include <thread>

namespace platform {
namespace {

constexpr Nanoseconds kIdleYield = std::chrono::milliseconds(1);

// Time plus a caller's duration, held at the end of representable time instead of wrapping.
Nanoseconds SaturatingAdd(Nanoseconds base, Nanoseconds duration) {
  if (duration > Nanoseconds::max() - base) return Nanoseconds::max();
  return base + duration;
}

std::atomic<Clock*>& CurrentClock() {
  static std::atomic<Clock*> current{nullptr};
  return current;
}

}  // namespace

Clock::Clock(ClockMode mode) : mode_(mode), real_start_(std::chrono::steady_clock::now()) {}

Nanoseconds Clock::RealNow() const {
  return std::chrono::duration_cast<Nanoseconds>(std::chrono::steady_clock::now() - real_start_);
}

Nanoseconds Clock::Now() const {
  if (mode_ == ClockMode::kReal) return RealNow();
  std::lock_guard lock(mutex_);
  return virtual_now_;
}

std::int64_t Clock::PerformanceCounter() const {
  // Split to keep the product inside 64 bits for centuries of uptime.
  const std::int64_t ns = Now().count();
  constexpr std::int64_t kPerSecond = 1'000'000'000;
  return (ns / kPerSecond) * kPerformanceFrequency +
         (ns % kPerSecond) * kPerformanceFrequency / kPerSecond;
}

std::uint64_t Clock::TickCount() const {
  return static_cast<std::uint64_t>(Now().count() / (std::int64_t{kTimeIncrement} * 100));
}

std::uint32_t Clock::Milliseconds() const {
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Now()).count());
}

bool Clock::PopDue(Nanoseconds limit, std::function<void()>& action) {
  std::lock_guard lock(mutex_);
  auto first = events_.begin();
  if (first == events_.end() || first->first.first > limit) return false;
  if (mode_ == ClockMode::kVirtual && first->first.first > virtual_now_) {
    virtual_now_ = first->first.first;
  }
  action = std::move(first->second);
  events_.erase(first);
  return true;
}

void Clock::RunDueEvents(Nanoseconds limit) {
  std::function<void()> action;
  while (PopDue(limit, action)) action();
}

void Clock::Sleep(Nanoseconds duration) {
  if (duration <= Nanoseconds::zero()) {
    Yield();
    return;
  }
  if (mode_ == ClockMode::kVirtual) {
    Nanoseconds target;
    {
      std::lock_guard lock(mutex_);
      target = SaturatingAdd(virtual_now_, duration);
    }
    RunDueEvents(target);
    std::lock_guard lock(mutex_);
    if (virtual_now_ < target) virtual_now_ = target;
    return;
  }
  const Nanoseconds target = SaturatingAdd(RealNow(), duration);
  for (;;) {
    RunDueEvents(RealNow());
    Nanoseconds wake = target;
    {
      std::lock_guard lock(mutex_);
      if (!events_.empty() && events_.begin()->first.first < wake) {
        wake = events_.begin()->first.first;
      }
    }
    const Nanoseconds now = RealNow();
    if (now >= target) break;
    if (wake > now) std::this_thread::sleep_for(wake - now);
  }
  RunDueEvents(RealNow());
}

void Clock::Yield() {
  if (mode_ == ClockMode::kReal) {
    std::this_thread::yield();
    RunDueEvents(RealNow());
    return;
  }
  Nanoseconds target;
  {
    std::lock_guard lock(mutex_);
    target = events_.empty() ? virtual_now_ + kIdleYield
                             : std::max(virtual_now_, events_.begin()->first.first);
  }
  RunDueEvents(target);
  std::lock_guard lock(mutex_);
  if (virtual_now_ < target) virtual_now_ = target;
}

Clock::EventId Clock::Schedule(Nanoseconds delay, std::function<void()> action) {
  if (delay < Nanoseconds::zero()) delay = Nanoseconds::zero();
  const Nanoseconds base = mode_ == ClockMode::kReal ? RealNow() : Nanoseconds::zero();
  std::lock_guard lock(mutex_);
  const EventId id = next_id_++;
  const Nanoseconds now = mode_ == ClockMode::kReal ? base : virtual_now_;
  events_.emplace(Key{SaturatingAdd(now, delay), id}, std::move(action));
  return id;
}

bool Clock::Cancel(EventId id) {
  std::lock_guard lock(mutex_);
  for (auto it = events_.begin(); it != events_.end(); ++it) {
    if (it->first.second == id) {
      events_.erase(it);
      return true;
    }
  }
  return false;
}

std::size_t Clock::PendingEvents() const {
  std::lock_guard lock(mutex_);
  return events_.size();
}

Clock& TheClock() {
  Clock* current = CurrentClock().load();
  if (current != nullptr) return *current;
  static Clock real_clock(ClockMode::kReal);
  return real_clock;
}

ScopedClock::ScopedClock(ClockMode mode) : clock_(mode), previous_(CurrentClock().load()) {
  CurrentClock().store(&clock_);
}

ScopedClock::~ScopedClock() {
  CurrentClock().store(previous_);
}

}  // namespace platform
