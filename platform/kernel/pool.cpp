#include "platform/kernel/pool.h"

#include <new>

#include "platform/kernel/bugcheck.h"

namespace platform::kernel {
namespace {

constexpr std::uint32_t kLiveMagic = 0x6C6F6F50;   // "Pool"
constexpr std::uint32_t kFreedMagic = 0x65657246;  // "Free"

struct alignas(std::max_align_t) BlockHeader {
  std::uint64_t bytes;
  std::uint32_t magic;
  ULONG tag;
};

BlockHeader* HeaderOf(const void* block) {
  return const_cast<BlockHeader*>(reinterpret_cast<const BlockHeader*>(block) - 1);
}

}  // namespace

bool Pool::Admit(std::size_t bytes, bool counted) {
  bool granted = true;
  if (succeed_before_failing_ > 0) {
    --succeed_before_failing_;
  } else if (failures_left_ > 0) {
    --failures_left_;
    granted = false;
  }
  if (granted && bytes > kCapacity) granted = false;
  if (granted && counted && stats_.outstanding_bytes + bytes > kCapacity) granted = false;
  if (granted) {
    ++stats_.allocations;
  } else {
    ++stats_.failures;
  }
  return granted;
}

void* Pool::Allocate(std::size_t bytes, ULONG tag) {
  {
    std::lock_guard lock(mutex_);
    if (!Admit(bytes, true)) return nullptr;
    ++stats_.outstanding_blocks;
    stats_.outstanding_bytes += bytes;
  }
  void* raw = ::operator new(sizeof(BlockHeader) + bytes, std::nothrow);
  if (raw == nullptr) {
    std::lock_guard lock(mutex_);
    --stats_.outstanding_blocks;
    stats_.outstanding_bytes -= bytes;
    --stats_.allocations;
    ++stats_.failures;
    return nullptr;
  }
  auto* header = static_cast<BlockHeader*>(raw);
  header->bytes = bytes;
  header->magic = kLiveMagic;
  header->tag = tag;
  return header + 1;
}

void Pool::Free(void* block) {
  if (block == nullptr) BugCheck(BAD_POOL_CALLER, "null pool block freed");
  BlockHeader* header = HeaderOf(block);
  if (header->magic != kLiveMagic) {
    BugCheck(BAD_POOL_CALLER, "freeing memory that is not a live pool block",
             reinterpret_cast<ULONG_PTR>(block));
  }
  header->magic = kFreedMagic;
  {
    std::lock_guard lock(mutex_);
    --stats_.outstanding_blocks;
    stats_.outstanding_bytes -= header->bytes;
  }
  ::operator delete(header);
}

void* Pool::AllocateObject(std::size_t bytes, bool array) {
  {
    std::lock_guard lock(mutex_);
    if (!Admit(bytes, false)) return nullptr;
  }
  void* raw = array ? ::operator new[](bytes, std::nothrow) : ::operator new(bytes, std::nothrow);
  if (raw == nullptr) {
    std::lock_guard lock(mutex_);
    --stats_.allocations;
    ++stats_.failures;
  }
  return raw;
}

void Pool::FailNext(std::uint64_t count, std::uint64_t after) {
  std::lock_guard lock(mutex_);
  succeed_before_failing_ = count == 0 ? 0 : after;
  failures_left_ = count;
}

void Pool::ClearFaults() {
  FailNext(0);
}

Pool::Stats Pool::GetStats() const {
  std::lock_guard lock(mutex_);
  return stats_;
}

ULONG Pool::TagOf(const void* block) {
  return HeaderOf(block)->tag;
}

ULONG Pool::DefaultTag() const {
  std::lock_guard lock(mutex_);
  return default_tag_;
}

void Pool::SetDefaultTag(ULONG tag) {
  std::lock_guard lock(mutex_);
  default_tag_ = tag;
}

Pool& ThePool() {
  // Never destroyed: blocks may be freed by static destructors of other components.
  static Pool* const pool = new Pool;
  return *pool;
}

}  // namespace platform::kernel

PVOID ExAllocatePool(POOL_TYPE type, SIZE_T bytes) {
  return ExAllocatePoolWithTag(type, bytes, platform::kernel::ThePool().DefaultTag());
}

PVOID ExAllocatePoolWithTag(POOL_TYPE /*type*/, SIZE_T bytes, ULONG tag) {
  return platform::kernel::ThePool().Allocate(bytes, tag);
}

VOID ExFreePool(PVOID block) {
  platform::kernel::ThePool().Free(block);
}

VOID SetPoolTag(ULONG tag) {
  platform::kernel::ThePool().SetDefaultTag(tag);
}

void* operator new(std::size_t bytes, POOL_TYPE /*type*/) noexcept {
  return platform::kernel::ThePool().AllocateObject(bytes, false);
}

void* operator new[](std::size_t bytes, POOL_TYPE /*type*/) noexcept {
  return platform::kernel::ThePool().AllocateObject(bytes, true);
}

void operator delete(void* p, POOL_TYPE /*type*/) noexcept {
  ::operator delete(p);
}

void operator delete[](void* p, POOL_TYPE /*type*/) noexcept {
  ::operator delete[](p);
}
