// Sleep and timeGetTime run on the process clock.
#include "platform/win32/timing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/clock/clock.h"

namespace platform::win32 {
namespace {

TEST(TimingTest, SleepAndTheMillisecondCountUseTheVirtualClock) {
  ScopedClock clock;
  const DWORD start = timeGetTime();
  Sleep(2000);
  EXPECT_EQ(timeGetTime() - start, 2000u);
  Sleep(20);
  EXPECT_EQ(timeGetTime() - start, 2020u);
  EXPECT_EQ(clock.clock().Now(), std::chrono::milliseconds(2020));
}

// A zero sleep gives up the time slice: due device events run, and with none scheduled the
// virtual clock moves on by a millisecond, so a loop of Sleep(0) polls cannot stall time.
TEST(TimingTest, AZeroSleepYields) {
  ScopedClock clock;
  std::vector<DWORD> fired;
  clock.clock().Schedule(std::chrono::milliseconds(300), [&] { fired.push_back(timeGetTime()); });
  Sleep(0);
  EXPECT_EQ(fired, std::vector<DWORD>{300});
  EXPECT_EQ(timeGetTime(), 300u);
  Sleep(0);
  EXPECT_EQ(timeGetTime(), 301u);
}

}  // namespace
}  // namespace platform::win32
