// Kernel waits and time sources on the virtual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "platform/clock/clock.h"
#include "platform/kernel/ke_time.h"

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

LARGE_INTEGER Interval(LONGLONG hundred_ns) {
  LARGE_INTEGER interval;
  interval.QuadPart = hundred_ns;
  return interval;
}

// Relative waits move the clock by exactly their length; a zero wait is a yield, which with
// nothing scheduled moves the virtual clock by 1 ms.
TEST(KeDelayExecutionThread, RelativeWaitsTakeTheirLength) {
  struct Case {
    LONGLONG interval;
    nanoseconds advance;
  };
  const Case cases[] = {
      {-1, nanoseconds(100)},    {-10'000, milliseconds(1)}, {-20'000'000, seconds(2)},
      {-50'000'000, seconds(5)}, {0, milliseconds(1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.interval);
    platform::ScopedClock clock;
    LARGE_INTEGER interval = Interval(c.interval);
    EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &interval), STATUS_SUCCESS);
    EXPECT_EQ(clock.clock().Now(), c.advance);
  }
}

TEST(KeDelayExecutionThread, AZeroWaitLetsTheNextDeviceEventHappen) {
  platform::ScopedClock clock;
  bool fired = false;
  clock.clock().Schedule(microseconds(250), [&fired] { fired = true; });
  LARGE_INTEGER zero = Interval(0);
  KeDelayExecutionThread(KernelMode, FALSE, &zero);
  EXPECT_TRUE(fired);
  EXPECT_EQ(clock.clock().Now(), microseconds(250));
}

TEST(KeDelayExecutionThread, AbsoluteAndOddIntervals) {
  platform::ScopedClock clock;
  clock.clock().Sleep(milliseconds(10));
  LARGE_INTEGER due = Interval(150'000);  // 15 ms on the clock's own time base
  KeDelayExecutionThread(KernelMode, FALSE, &due);
  EXPECT_EQ(clock.clock().Now(), milliseconds(15));
  LARGE_INTEGER past = Interval(10'000);  // 1 ms: already over, a yield
  KeDelayExecutionThread(KernelMode, FALSE, &past);
  EXPECT_EQ(clock.clock().Now(), milliseconds(16));

  EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(clock.clock().Now(), milliseconds(16));

  // The longest relative wait there is must not overflow into a negative (zero-length) one.
  LARGE_INTEGER endless = Interval(std::numeric_limits<LONGLONG>::min());
  KeDelayExecutionThread(KernelMode, FALSE, &endless);
  EXPECT_GT(clock.clock().Now(), std::chrono::hours(24 * 365));
}

TEST(KeQueryPerformanceCounter, CountsAtItsReportedRate) {
  platform::ScopedClock clock;
  LARGE_INTEGER frequency = Interval(0);
  const LARGE_INTEGER start = KeQueryPerformanceCounter(&frequency);
  EXPECT_EQ(frequency.QuadPart, 3'579'545);
  clock.clock().Sleep(seconds(1));
  EXPECT_EQ(KeQueryPerformanceCounter().QuadPart - start.QuadPart, frequency.QuadPart);
  clock.clock().Sleep(milliseconds(1));
  EXPECT_EQ(KeQueryPerformanceCounter(nullptr).QuadPart - start.QuadPart, 3'579'545 + 3'579);
}

// The driver's tick deadline: ticks + ms * 10000 / increment, so a 2000 ms deadline is 128
// ticks of 15.625 ms, and it has passed once the clock has moved 2 s.
TEST(KeTickCount, TicksAtTheTimeIncrement) {
  platform::ScopedClock clock;
  EXPECT_EQ(KeQueryTimeIncrement(), 156'250u);
  const ULONGLONG start = KeTickCount;
  LARGE_INTEGER deadline;
  deadline.QuadPart = static_cast<LONGLONG>(KeTickCount + 2000ULL * 10000 / KeQueryTimeIncrement());
  EXPECT_EQ(deadline.QuadPart - static_cast<LONGLONG>(start), 128);

  clock.clock().Sleep(microseconds(1'999'999));
  LARGE_INTEGER now;
  KeQueryTickCount(&now);
  EXPECT_LT(now.QuadPart, deadline.QuadPart);
  clock.clock().Sleep(microseconds(1));
  KeQueryTickCount(&now);
  EXPECT_EQ(now.QuadPart, deadline.QuadPart);
  EXPECT_EQ(static_cast<ULONGLONG>(KeTickCount), start + 128);
}

}  // namespace
