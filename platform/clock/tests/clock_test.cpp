#include "platform/clock/clock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace platform {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

TEST(VirtualClock, SleepsAdvanceTimeByExactlyTheirLength) {
  ScopedClock scoped;
  Clock& clock = TheClock();
  ASSERT_EQ(&clock, &scoped.clock());
  EXPECT_EQ(clock.Now(), Nanoseconds::zero());

  clock.Sleep(milliseconds(2000));
  EXPECT_EQ(clock.Now(), milliseconds(2000));
  clock.Sleep(microseconds(3));
  EXPECT_EQ(clock.Now(), milliseconds(2000) + microseconds(3));
  EXPECT_EQ(clock.Milliseconds(), 2000u);
}

TEST(VirtualClock, YieldMovesOneMillisecondWhenNothingIsScheduled) {
  ScopedClock scoped;
  Clock& clock = scoped.clock();
  clock.Yield();
  clock.Sleep(Nanoseconds::zero());  // a zero-length sleep is a yield
  EXPECT_EQ(clock.Now(), milliseconds(2));
}

TEST(VirtualClock, YieldJumpsToTheNextEventAndRunsIt) {
  ScopedClock scoped;
  Clock& clock = scoped.clock();
  int fired = 0;
  clock.Schedule(microseconds(250), [&] { ++fired; });
  clock.Yield();
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(clock.Now(), microseconds(250));
  EXPECT_EQ(clock.PendingEvents(), 0u);
}

TEST(VirtualClock, EventsFireInOrderAtTheirTimes) {
  ScopedClock scoped;
  Clock& clock = scoped.clock();
  std::vector<std::pair<int, Nanoseconds>> fired;
  auto record = [&](int n) { return [&, n] { fired.emplace_back(n, clock.Now()); }; };

  clock.Schedule(milliseconds(30), record(3));
  clock.Schedule(milliseconds(10), record(1));
  clock.Schedule(milliseconds(10), record(2));  // same time: order of scheduling
  const auto cancelled = clock.Schedule(milliseconds(20), record(99));
  EXPECT_TRUE(clock.Cancel(cancelled));
  EXPECT_FALSE(clock.Cancel(cancelled));

  clock.Sleep(milliseconds(25));
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[0], std::make_pair(1, Nanoseconds(milliseconds(10))));
  EXPECT_EQ(fired[1], std::make_pair(2, Nanoseconds(milliseconds(10))));
  EXPECT_EQ(clock.Now(), milliseconds(25));  // the sleep still ends at its own time

  clock.Sleep(milliseconds(5));  // due exactly at the end of the sleep
  ASSERT_EQ(fired.size(), 3u);
  EXPECT_EQ(fired[2], std::make_pair(3, Nanoseconds(milliseconds(30))));
}

TEST(VirtualClock, AnEventMayScheduleAnother) {
  ScopedClock scoped;
  Clock& clock = scoped.clock();
  std::vector<Nanoseconds> times;
  clock.Schedule(milliseconds(1), [&] {
    times.push_back(clock.Now());
    clock.Schedule(milliseconds(1), [&] { times.push_back(clock.Now()); });
  });
  clock.Sleep(milliseconds(5));
  EXPECT_EQ(times, (std::vector<Nanoseconds>{milliseconds(1), milliseconds(2)}));
}

TEST(VirtualClock, CountersFollowTime) {
  ScopedClock scoped;
  Clock& clock = scoped.clock();
  clock.Sleep(std::chrono::seconds(1));
  EXPECT_EQ(clock.PerformanceCounter(), Clock::PerformanceFrequency());
  // 1 s is 64 ticks of 15.625 ms.
  EXPECT_EQ(clock.TickCount(), 64u);
  EXPECT_EQ(Clock::TimeIncrement(), 156'250u);
  clock.Sleep(milliseconds(15));
  EXPECT_EQ(clock.TickCount(), 64u);  // not yet a whole tick more
  clock.Sleep(microseconds(625));
  EXPECT_EQ(clock.TickCount(), 65u);
}

TEST(VirtualClock, MillisecondsWrapAsA32BitCount) {
  ScopedClock scoped;
  Clock& clock = scoped.clock();
  clock.Sleep(milliseconds(std::int64_t{1} << 32) + milliseconds(7));
  EXPECT_EQ(clock.Milliseconds(), 7u);
}

TEST(VirtualClock, HugeDurationsStopAtTheEndOfTimeInsteadOfWrapping) {
  ScopedClock scoped;
  Clock& clock = scoped.clock();
  clock.Sleep(milliseconds(1));
  bool fired = false;
  clock.Schedule(Nanoseconds::max(), [&] { fired = true; });
  clock.Sleep(Nanoseconds::max());
  EXPECT_EQ(clock.Now(), Nanoseconds::max());
  EXPECT_TRUE(fired);
}

TEST(VirtualClock, ScopedClocksNestAndRestore) {
  Clock* outer_default = &TheClock();
  {
    ScopedClock outer;
    outer.clock().Sleep(milliseconds(5));
    {
      ScopedClock inner;
      EXPECT_EQ(TheClock().Now(), Nanoseconds::zero());
    }
    EXPECT_EQ(TheClock().Now(), milliseconds(5));
  }
  EXPECT_EQ(&TheClock(), outer_default);
  EXPECT_EQ(TheClock().Mode(), ClockMode::kReal);
}

TEST(VirtualClock, SleepsOfSeveralThreadsShareOneTime) {
  ScopedClock scoped;
  Clock& clock = scoped.clock();
  std::thread other([&] { clock.Sleep(milliseconds(10)); });
  other.join();
  clock.Sleep(milliseconds(10));
  EXPECT_EQ(clock.Now(), milliseconds(20));
}

// Coarse on purpose: the real clock is only shown to move with wall time and to run events.
TEST(RealClock, SleepWaitsAtLeastItsLengthAndRunsDueEvents) {
  Clock clock(ClockMode::kReal);
  bool fired = false;
  clock.Schedule(milliseconds(5), [&] { fired = true; });
  const Nanoseconds before = clock.Now();
  clock.Sleep(milliseconds(20));
  const Nanoseconds slept = clock.Now() - before;
  EXPECT_GE(slept, milliseconds(20));
  EXPECT_LT(slept, std::chrono::seconds(5));
  EXPECT_TRUE(fired);
  EXPECT_GT(clock.PerformanceCounter(), 0);
}

}  // namespace
}  // namespace platform
