// Making and destroying units: the shared state objects, the USB burst buffers and what happens
// when a unit cannot be built.
#include "drivers/engine/WrBlUnit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "drivers/engine/tests/loop_model.h"
#include "platform/kernel/pool.h"

namespace wrbl_test {
namespace {

using S = WriteBlockUnit::StateSet;

bool NoStates() {
  const S& s = WriteBlockUnit::states_;
  return s.empty == nullptr && s.a_full == nullptr && s.a_rep == nullptr &&
         s.b_full_a_rep == nullptr && s.a_next_b_full == nullptr && s.b_rep == nullptr &&
         s.a_full_b_rep == nullptr && s.b_next_a_full == nullptr;
}

bool AllStates() {
  const S& s = WriteBlockUnit::states_;
  return s.empty != nullptr && s.a_full != nullptr && s.a_rep != nullptr &&
         s.b_full_a_rep != nullptr && s.a_next_b_full != nullptr && s.b_rep != nullptr &&
         s.a_full_b_rep != nullptr && s.b_next_a_full != nullptr;
}

TEST(WRBL_SUITE(UnitLifecycle), StatesLiveWhileAUnitDoes) {
  ASSERT_TRUE(NoStates());
  auto provider = MakeProvider();
  {
    UnitPtr unit(WriteBlockUnit::Create(*provider, 0));
    ASSERT_NE(unit, nullptr);
    EXPECT_TRUE(AllStates());
    EXPECT_EQ(unit->state_, nullptr) << "no state before Initialize";
    EXPECT_EQ(unit->total_resend_limit_, 10u);
    unit->Initialize(2);
    EXPECT_EQ(unit->state_, WriteBlockUnit::states_.empty);
  }
  EXPECT_TRUE(NoStates());
}

#if defined(ZELTO_BUILD_USB)
TEST(WRBL_SUITE(UnitLifecycle), UsbUnitsShareTheStatesAndCountThemselves) {
  ASSERT_EQ(WriteBlockUnit::ref_count_, 0u);
  auto p1 = MakeProvider();
  auto p2 = MakeProvider();
  UnitPtr first(WriteBlockUnit::Create(*p1, 0));
  ASSERT_NE(first, nullptr);
  const S states = WriteBlockUnit::states_;
  UnitPtr second(WriteBlockUnit::Create(*p2, 0));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(WriteBlockUnit::ref_count_, 2u);
  EXPECT_EQ(WriteBlockUnit::states_.empty, states.empty) << "the second unit made no new states";
  EXPECT_EQ(WriteBlockUnit::states_.b_next_a_full, states.b_next_a_full);
  first.reset();
  EXPECT_EQ(WriteBlockUnit::ref_count_, 1u);
  EXPECT_TRUE(AllStates());
  // The remaining unit still works on the shared states.
  second->Initialize(2);
  const HeaderBlock header;
  p2->SetHeader(header.data(), 192);
  EXPECT_TRUE(second->state_->fill(second.get()));
  EXPECT_EQ(second->state_->next(second.get()), second->buf_a_);
  second.reset();
  EXPECT_EQ(WriteBlockUnit::ref_count_, 0u);
  EXPECT_TRUE(NoStates());
}

// A burst buffer also carries the 67-byte header blocks: a smaller burst size is refused when
// the unit is built, so the download start fails instead of overrunning a buffer.
TEST(WRBL_SUITE(UnitLifecycle), UsbBurstTooSmallForABlockIsRefused) {
  struct Case {
    ULONG burst;
    bool built;
  };
  const Case cases[] = {{0, false}, {64, false},  {66, false},
                        {67, true}, {1024, true}, {100000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.burst);
    BlockProvider provider(kSegLen, c.burst);
    UnitPtr unit(WriteBlockUnit::Create(provider, 0));
    EXPECT_EQ(unit != nullptr, c.built);
    EXPECT_EQ(WriteBlockUnit::ref_count_, c.built ? 1u : 0u);
    if (unit) {
      EXPECT_EQ(unit->buf_b_ - unit->buf_a_, provider.burst_size_);
    }
  }
  EXPECT_TRUE(NoStates());
}

// Units of two devices come and go in their own threads; the shared states must be made once
// and outlive every unit that uses them.
TEST(WRBL_SUITE(UnitLifecycle), UsbUnitsComeAndGoInSeveralThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&failures] {
      const HeaderBlock header;
      for (int i = 0; i < kRounds; ++i) {
        BlockProvider provider(kSegLen, 1024);
        UnitPtr unit(WriteBlockUnit::Create(provider, 0));
        if (!unit) {
          ++failures;
          continue;
        }
        unit->Initialize(2);
        provider.SetHeader(header.data(), 192);
        if (!unit->state_->fill(unit.get()) || unit->state_->next(unit.get()) != unit->buf_a_) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(WriteBlockUnit::ref_count_, 0u);
  EXPECT_TRUE(NoStates());
}
#else
// The parallel-port driver has one engine and so one unit; a second one while it lives would
// destroy the states under the first, and is refused.
TEST(WRBL_SUITE(UnitLifecycle), LptHasOneUnitAtATime) {
  auto p1 = MakeProvider();
  auto p2 = MakeProvider();
  UnitPtr first(WriteBlockUnit::Create(*p1, 0));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(WriteBlockUnit::Create(*p2, 0), nullptr);
  EXPECT_TRUE(AllStates());
  first.reset();
  EXPECT_TRUE(NoStates());
  UnitPtr again(WriteBlockUnit::Create(*p2, 0));
  EXPECT_NE(again, nullptr);
}
#endif

// Fails the 1st, 2nd, ... pool allocation of building a unit until building succeeds. Each
// failure leaves nothing behind: no unit, no counted pool block, no state object, and the next
// attempt starts from scratch. `live` units already exist (USB: they hold the states, so only the
// unit and its buffers are allocated).
std::uint64_t RunAllocationFaults(int live) {
  auto& pool = platform::kernel::ThePool();
  auto provider = MakeProvider();
  const auto outstanding = pool.GetStats().outstanding_bytes;
  const S states = WriteBlockUnit::states_;
  for (std::uint64_t point = 0; point < 64; ++point) {
    SCOPED_TRACE("failing allocation " + std::to_string(point));
    pool.FailNext(1, point);
    const auto failures = pool.GetStats().failures;
    UnitPtr unit(WriteBlockUnit::Create(*provider, 0));
    const bool fired = pool.GetStats().failures != failures;
    pool.ClearFaults();
    if (!fired) {
      EXPECT_NE(unit, nullptr);
      return point;
    }
    EXPECT_EQ(unit, nullptr);
    EXPECT_EQ(pool.GetStats().outstanding_bytes, outstanding);
#if defined(ZELTO_BUILD_USB)
    EXPECT_EQ(WriteBlockUnit::ref_count_, static_cast<ULONG>(live));
#endif
    if (live == 0) {
      EXPECT_TRUE(NoStates());
    } else {
      EXPECT_EQ(WriteBlockUnit::states_.empty, states.empty);
    }
  }
  ADD_FAILURE() << "building a unit never succeeded";
  return 0;
}

TEST(WRBL_SUITE(UnitLifecycle), EveryFailedAllocationIsReportedAndLeavesNothing) {
  // The unit, the USB burst buffers, the eight state objects.
  EXPECT_EQ(RunAllocationFaults(0), kUsbBuild ? 10u : 9u);
  EXPECT_TRUE(NoStates());
}

#if defined(ZELTO_BUILD_USB)
TEST(WRBL_SUITE(UnitLifecycle), UsbFailedAllocationBesideALiveUnit) {
  auto provider = MakeProvider();
  UnitPtr first(WriteBlockUnit::Create(*provider, 0));
  ASSERT_NE(first, nullptr);
  // The unit and its buffers; the states are there already.
  EXPECT_EQ(RunAllocationFaults(1), 2u);
  EXPECT_EQ(WriteBlockUnit::ref_count_, 1u);
  first.reset();
  EXPECT_TRUE(NoStates());
}

TEST(WRBL_SUITE(UnitLifecycle), UsbBuffersAreOnePoolBlock) {
  auto& pool = platform::kernel::ThePool();
  const auto before = pool.GetStats();
  BlockProvider provider(kSegLen, 4096);
  {
    UnitPtr unit(WriteBlockUnit::Create(provider, 0));
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(pool.GetStats().outstanding_blocks, before.outstanding_blocks + 1);
    EXPECT_EQ(pool.GetStats().outstanding_bytes, before.outstanding_bytes + 2 * 4096);
    EXPECT_EQ(unit->buf_b_, unit->buf_a_ + 4096);
  }
  EXPECT_EQ(pool.GetStats().outstanding_bytes, before.outstanding_bytes);
}
#endif

// Once built, the writer allocates nothing for a whole download.
TEST(WRBL_SUITE(UnitLifecycle), ADownloadAllocatesNothing) {
  const HeaderBlock header;
  std::vector<unsigned char> audio(65536, 0x5A);
  LoopModel model(kUsbBuild ? LoopModel::Audio::kBursts : LoopModel::Audio::kBlocks);
  auto& pool = platform::kernel::ThePool();
  const auto before = pool.GetStats();
  EXPECT_TRUE(model.Start(header.data(), 192, 300, 0) && model.Piece(audio.data(), 65536) &&
              model.Piece(audio.data(), 10000) && model.Finish());
  EXPECT_EQ(pool.GetStats().allocations, before.allocations);
  EXPECT_EQ(pool.GetStats().failures, before.failures);
}

}  // namespace
}  // namespace wrbl_test
