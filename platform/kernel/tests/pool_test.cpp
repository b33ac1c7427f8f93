// The pool: counted blocks, failure injection, and the pool form of `new`.
#include "platform/kernel/pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <vector>

namespace platform::kernel {
namespace {

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ThePool().ClearFaults();
    start_ = ThePool().GetStats();
  }
  void TearDown() override { ThePool().ClearFaults(); }
  Pool::Stats Delta() const {
    const Pool::Stats now = ThePool().GetStats();
    return {now.allocations - start_.allocations, now.failures - start_.failures,
            now.outstanding_blocks - start_.outstanding_blocks,
            now.outstanding_bytes - start_.outstanding_bytes};
  }
  Pool::Stats start_;
};

TEST_F(PoolTest, BlocksAreCountedUntilFreed) {
  void* a = ExAllocatePool(NonPagedPool, 100);
  void* b = ExAllocatePoolWithTag(PagedPool, 28, 0x4B544553);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % alignof(std::max_align_t), 0u);
  EXPECT_EQ(Delta().outstanding_blocks, 2u);
  EXPECT_EQ(Delta().outstanding_bytes, 128u);
  EXPECT_EQ(Pool::TagOf(b), 0x4B544553u);
  ExFreePool(a);
  ExFreePool(b);
  EXPECT_EQ(Delta().outstanding_blocks, 0u);
  EXPECT_EQ(Delta().outstanding_bytes, 0u);
  EXPECT_EQ(Delta().allocations, 2u);
}

TEST_F(PoolTest, UntaggedBlocksCarryThePoolTagTheDriverSet) {
  const ULONG old_tag = ThePool().DefaultTag();
  SetPoolTag(0x2077654E);  // 'New ' as a little-endian tag
  void* block = ExAllocatePool(NonPagedPool, 8);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Pool::TagOf(block), 0x2077654Eu);
  ExFreePool(block);
  SetPoolTag(old_tag);
}

// Plans: fail the next n after k successes. Each row lists which of six allocations succeed.
TEST_F(PoolTest, InjectedFailuresHitExactlyThePlannedAllocations) {
  struct Case {
    std::uint64_t count;
    std::uint64_t after;
    std::vector<bool> granted;
  };
  const Case cases[] = {
      {0, 0, {true, true, true, true, true, true}},
      {1, 0, {false, true, true, true, true, true}},
      {2, 1, {true, false, false, true, true, true}},
      {1, 4, {true, true, true, true, false, true}},
      {6, 0, {false, false, false, false, false, false}},
      {0, 3, {true, true, true, true, true, true}},  // nothing to fail: `after` means nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "fail " << c.count << " after " << c.after);
    ThePool().FailNext(c.count, c.after);
    std::vector<bool> granted;
    for (int i = 0; i < 6; ++i) {
      void* block = ExAllocatePool(NonPagedPool, 16);
      granted.push_back(block != nullptr);
      if (block != nullptr) ExFreePool(block);
    }
    EXPECT_EQ(granted, c.granted);
  }
}

TEST_F(PoolTest, RequestsBeyondTheCapacityFail) {
  EXPECT_EQ(ExAllocatePool(NonPagedPool, Pool::kCapacity + 1), nullptr);
  EXPECT_EQ(ExAllocatePool(NonPagedPool, ~std::size_t{0}), nullptr);
  EXPECT_EQ(Delta().failures, 2u);
  EXPECT_EQ(Delta().outstanding_bytes, 0u);
}

struct Counted {
  static inline int constructed = 0;
  static inline int destroyed = 0;
  Counted() { ++constructed; }
  ~Counted() { ++destroyed; }
  int value = 7;
};

// The pool form of `new` gives null, and runs no constructor, when the pool refuses.
TEST_F(PoolTest, PoolNewReturnsNullWithoutConstructingOnFailure) {
  Counted::constructed = Counted::destroyed = 0;
  ThePool().FailNext(1);
  Counted* refused = new (NonPagedPool) Counted;
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(Counted::constructed, 0);

  Counted* made = new (NonPagedPool) Counted;
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->value, 7);
  delete made;
  EXPECT_EQ(Counted::destroyed, 1);

  ThePool().FailNext(1);
  EXPECT_EQ(new (NonPagedPool) Counted[4], nullptr);
  Counted* array = new (NonPagedPool) Counted[4];
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(Counted::constructed, 5);
  delete[] array;
  EXPECT_EQ(Counted::destroyed, 5);
  EXPECT_EQ(Delta().failures, 2u);
  EXPECT_EQ(Delta().allocations, 2u);
}

// Small blocks go back to a per-size list and are handed out again: a taken block is always a
// live one of its own size and tag, whatever size was freed before it, and the counts follow
// the blocks, not the lists.
TEST_F(PoolTest, FreedBlocksServeLaterRequestsWithTheirOwnSizeAndTag) {
  const std::size_t sizes[] = {1, 63, 64, 65, 440, 1024, 1025, 4000};
  for (int round = 0; round < 3; ++round) {
    std::vector<unsigned char*> blocks;
    for (const std::size_t size : sizes) {
      auto* block = static_cast<unsigned char*>(ExAllocatePoolWithTag(NonPagedPool, size, size));
      ASSERT_NE(block, nullptr);
      EXPECT_EQ(Pool::TagOf(block), size);
      // The whole block is the caller's.
      for (std::size_t i = 0; i < size; ++i) block[i] = static_cast<unsigned char>(round);
      blocks.push_back(block);
    }
    EXPECT_EQ(Delta().outstanding_blocks, std::size(sizes));
    std::uint64_t bytes = 0;
    for (const std::size_t size : sizes) bytes += size;
    EXPECT_EQ(Delta().outstanding_bytes, bytes);
    for (unsigned char* block : blocks) ExFreePool(block);
    EXPECT_EQ(Delta().outstanding_blocks, 0u);
    EXPECT_EQ(Delta().outstanding_bytes, 0u);
  }
  EXPECT_EQ(Delta().allocations, 3 * std::size(sizes));
}

using PoolDeathTest = PoolTest;

TEST_F(PoolDeathTest, FreeingAPointerThatIsNoBlockStopsTheMachine) {
  auto* block = static_cast<unsigned char*>(ExAllocatePool(NonPagedPool, 64));
  ASSERT_NE(block, nullptr);
  EXPECT_DEATH(ExFreePool(block + 32), "STOP: 0x000000C2");
  ExFreePool(block);
}

// A block kept for reuse is still a freed block: freeing it again stops the machine (in the
// sanitizer build, which keeps no block, the sanitizer stops it first).
TEST_F(PoolDeathTest, FreeingABlockTwiceStopsTheMachine) {
  void* block = ExAllocatePool(NonPagedPool, 100);
  ASSERT_NE(block, nullptr);
  ExFreePool(block);
  EXPECT_DEATH(ExFreePool(block), "STOP: 0x000000C2|heap-use-after-free");
}

}  // namespace
}  // namespace platform::kernel
