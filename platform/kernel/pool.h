// Kernel pool. Every allocation can be made to fail on demand, so that each out-of-memory path
// of the kernel and of the drivers can be run in a test, and the blocks still held are counted
// so that a test can see a leak.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/kernel/ntdef.h"
#include "platform/kernel/spin_lock.h"

enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1 };

// A block of `bytes` (at least 16-byte aligned), or null when the pool is exhausted or a
// failure was injected. Freed with ExFreePool only.
PVOID ExAllocatePool(POOL_TYPE type, SIZE_T bytes);
PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag);
// Stops the machine when `block` is not a live pool block (a double free, a stray pointer).
VOID ExFreePool(PVOID block);

// The tag that untagged allocations carry; the drivers set it in their entry.
VOID SetPoolTag(ULONG tag);

// `new (NonPagedPool) T(...)` for objects of drivers: null (and no constructor run) when the
// allocation fails. Such an object is freed with a plain `delete`; since that cannot tell the
// pool, these objects are counted as allocations and can be made to fail, but do not appear in
// the outstanding counts (the sanitizer build finds their leaks). Kit classes (KDriver,
// KDevice, ...) have their own operators on the counted blocks.
[[nodiscard]] void* operator new(std::size_t bytes, POOL_TYPE type) noexcept;
[[nodiscard]] void* operator new[](std::size_t bytes, POOL_TYPE type) noexcept;
void operator delete(void* p, POOL_TYPE type) noexcept;
void operator delete[](void* p, POOL_TYPE type) noexcept;

namespace platform::kernel {

class Pool {
 public:
  // A machine of the drivers' time had a few tens of megabytes of non-paged pool; one larger
  // request, or more held at once, fails as it would there.
  static constexpr std::size_t kCapacity = std::size_t{64} << 20;

  struct Stats {
    std::uint64_t allocations = 0;         // granted, of either kind
    std::uint64_t failures = 0;            // refused: injected or over capacity
    std::uint64_t outstanding_blocks = 0;  // counted blocks not yet freed
    std::uint64_t outstanding_bytes = 0;
  };

  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // A counted block, or null. Freed by Free.
  void* Allocate(std::size_t bytes, ULONG tag);
  void Free(void* block);
  // Storage for `new (NonPagedPool)`, freed by the global `delete` (`delete[]` for an array);
  // null when refused.
  void* AllocateObject(std::size_t bytes, bool array);

  // The next `after` allocations succeed, then the `count` after them fail; replaces any
  // earlier plan.
  void FailNext(std::uint64_t count, std::uint64_t after = 0);
  void ClearFaults();

  Stats GetStats() const;
  // The tag a counted block was allocated with.
  static ULONG TagOf(const void* block);
  ULONG DefaultTag() const;
  void SetDefaultTag(ULONG tag);

 private:
  // Decides one allocation; caller holds the lock.
  bool Admit(std::size_t bytes, bool counted);

  // Freed counted blocks of up to kKeptBlockBytes are kept on a short list per size class and
  // handed out again, as the system's lookaside lists do: the request blocks and packets a
  // driver takes and gives back for every transfer then cost no heap call. Lists are used under
  // the lock. The sanitizer build keeps none, so that a block used after it was freed is caught.
  static constexpr std::size_t kKeptClassBytes = 64;
  static constexpr std::size_t kKeptClasses = 16;
  static constexpr std::size_t kKeptBlockBytes = kKeptClassBytes * kKeptClasses;
  static constexpr std::size_t kKeptPerClass = 32;
  struct KeptBlock {
    KeptBlock* next;
  };
  KeptBlock* kept_[kKeptClasses] = {};
  std::size_t kept_count_[kKeptClasses] = {};

  mutable SpinLock spin_;
  Stats stats_;
  std::uint64_t succeed_before_failing_ = 0;
  std::uint64_t failures_left_ = 0;
  // Read by every untagged allocation; set once by a driver's entry.
  std::atomic<ULONG> default_tag_{0};
};

// The process's pool.
Pool& ThePool();

}  // namespace platform::kernel
