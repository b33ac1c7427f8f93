// Critical sections: recursive for their holder, exclusive between threads, and loud when
// misused.
#include "platform/win32/sync.h"

#include <gtest/gtest.h>

#include <thread>

namespace platform::win32 {
namespace {

TEST(CriticalSectionTest, TheHolderMayEnterAgain) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);
  LeaveCriticalSection(&section);
  LeaveCriticalSection(&section);
  // As the service lock's deletion does: enter and leave once, then delete.
  EnterCriticalSection(&section);
  LeaveCriticalSection(&section);
  DeleteCriticalSection(&section);
  EXPECT_EQ(section.state, nullptr);
}

// Two threads add to one counter under the section; without exclusion increments get lost.
TEST(CriticalSectionTest, KeepsThreadsApart) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  long counter = 0;
  constexpr int kRounds = 200000;
  auto work = [&] {
    for (int i = 0; i < kRounds; ++i) {
      EnterCriticalSection(&section);
      const long seen = counter;
      counter = seen + 1;
      LeaveCriticalSection(&section);
    }
  };
  std::thread other(work);
  work();
  other.join();
  EXPECT_EQ(counter, 2L * kRounds);
  DeleteCriticalSection(&section);
}

TEST(CriticalSectionDeathTest, LeavingWithoutEnteringStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        CRITICAL_SECTION section;
        InitializeCriticalSection(&section);
        LeaveCriticalSection(&section);
      },
      "does not hold it");
  EXPECT_DEATH(
      {
        CRITICAL_SECTION section;
        InitializeCriticalSection(&section);
        EnterCriticalSection(&section);
        DeleteCriticalSection(&section);
      },
      "deleted while held");
}

}  // namespace
}  // namespace platform::win32
