#include "platform/kernel/pool.h"

#include <cstddef>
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

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepFreedBlocks = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kKeepFreedBlocks = false;
#else
constexpr bool kKeepFreedBlocks = true;
#endif
#else
constexpr bool kKeepFreedBlocks = true;
#endif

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
  // A block that may be kept is as long as its whole class, so that any kept block of the class
  // can serve the next request.
  const bool keepable = kKeepFreedBlocks && bytes <= kKeptBlockBytes;
  const std::size_t size_class = bytes == 0 ? 0 : (bytes - 1) / kKeptClassBytes;
  void* raw = nullptr;
  {
    std::lock_guard lock(spin_);
    if (!Admit(bytes, true)) return nullptr;
    ++stats_.outstanding_blocks;
    stats_.outstanding_bytes += bytes;
    if (keepable && kept_[size_class] != nullptr) {
      KeptBlock* kept = kept_[size_class];
      kept_[size_class] = kept->next;
      --kept_count_[size_class];
      raw = kept;
    }
  }
  if (raw == nullptr) {
    const std::size_t room = keepable ? (size_class + 1) * kKeptClassBytes : bytes;
    raw = ::operator new(sizeof(BlockHeader) + room, std::nothrow);
  }
  if (raw == nullptr) {
    std::lock_guard lock(spin_);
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
  const std::size_t bytes = header->bytes;
  {
    std::lock_guard lock(spin_);
    --stats_.outstanding_blocks;
    stats_.outstanding_bytes -= bytes;
    const std::size_t size_class = bytes == 0 ? 0 : (bytes - 1) / kKeptClassBytes;
    if (kKeepFreedBlocks && bytes <= kKeptBlockBytes && kept_count_[size_class] < kKeptPerClass) {
      // The magic stays after the link, so a second free of the block is still caught.
      static_assert(sizeof(KeptBlock) <= offsetof(BlockHeader, magic));
      auto* kept = new (header) KeptBlock{kept_[size_class]};
      kept_[size_class] = kept;
      ++kept_count_[size_class];
      return;
    }
  }
  ::operator delete(header);
}

void* Pool::AllocateObject(std::size_t bytes, bool array) {
  {
    std::lock_guard lock(spin_);
    if (!Admit(bytes, false)) return nullptr;
  }
  void* raw = array ? ::operator new[](bytes, std::nothrow) : ::operator new(bytes, std::nothrow);
  if (raw == nullptr) {
    std::lock_guard lock(spin_);
    --stats_.allocations;
    ++stats_.failures;
  }
  return raw;
}

void Pool::FailNext(std::uint64_t count, std::uint64_t after) {
  std::lock_guard lock(spin_);
  succeed_before_failing_ = count == 0 ? 0 : after;
  failures_left_ = count;
}

void Pool::ClearFaults() {
  FailNext(0);
}

Pool::Stats Pool::GetStats() const {
  std::lock_guard lock(spin_);
  return stats_;
}

ULONG Pool::TagOf(const void* block) {
  return HeaderOf(block)->tag;
}

ULONG Pool::DefaultTag() const {
  return default_tag_.load(std::memory_order_relaxed);
}

void Pool::SetDefaultTag(ULONG tag) {
  default_tag_.store(tag, std::memory_order_relaxed);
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
