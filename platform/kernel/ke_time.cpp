#include "platform/kernel/ke_time.h"

#include <limits>

#include "platform/clock/clock.h"

namespace {

// 100-ns units to nanoseconds. Longer waits are cut to a century, which is endless for any
// caller and keeps the clock's own arithmetic (now + wait) far from overflowing.
platform::Nanoseconds FromHundredNs(LONGLONG units) {
  constexpr LONGLONG kCentury = 36525LL * 24 * 3600 * 10'000'000;  // 36525 days in 100-ns units
  if (units > kCentury) units = kCentury;
  return platform::Nanoseconds(units * 100);
}

}  // namespace

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE /*wait_mode*/, BOOLEAN /*alertable*/,
                                PLARGE_INTEGER interval) {
  if (interval == nullptr) return STATUS_INVALID_PARAMETER;
  platform::Clock& clock = platform::TheClock();
  const LONGLONG value = interval->QuadPart;
  if (value < 0) {
    // -(INT64_MIN) does not exist; such a wait is as long as any other endless one.
    const LONGLONG length = value == std::numeric_limits<LONGLONG>::min()
                                ? std::numeric_limits<LONGLONG>::max()
                                : -value;
    clock.Sleep(FromHundredNs(length));
  } else if (value == 0) {
    clock.Yield();
  } else {
    const platform::Nanoseconds due = FromHundredNs(value);
    const platform::Nanoseconds now = clock.Now();
    if (due > now) {
      clock.Sleep(due - now);
    } else {
      clock.Yield();
    }
  }
  return STATUS_SUCCESS;
}

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER frequency) {
  if (frequency != nullptr) frequency->QuadPart = platform::Clock::PerformanceFrequency();
  LARGE_INTEGER counter;
  counter.QuadPart = platform::TheClock().PerformanceCounter();
  return counter;
}

ULONG KeQueryTimeIncrement() {
  return platform::Clock::TimeIncrement();
}

VOID KeQueryTickCount(PLARGE_INTEGER tick_count) {
  tick_count->QuadPart = static_cast<LONGLONG>(platform::TheClock().TickCount());
}

namespace platform::kernel {

TickCountReader::operator ULONGLONG() const {
  return platform::TheClock().TickCount();
}

}  // namespace platform::kernel
