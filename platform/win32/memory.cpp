#include "platform/win32/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "platform/win32/errors.h"

namespace platform::win32 {
namespace {

struct Allocations {
  std::mutex mutex;
  std::unordered_map<void*, std::size_t> sizes;
};

Allocations& TheAllocations() {
  static Allocations allocations;
  return allocations;
}

std::atomic<ScopedVirtualAllocFault*>& CurrentFault() {
  static std::atomic<ScopedVirtualAllocFault*> current{nullptr};
  return current;
}

}  // namespace

std::size_t LiveVirtualAllocations() {
  Allocations& all = TheAllocations();
  std::lock_guard lock(all.mutex);
  return all.sizes.size();
}

const ScopedVirtualAllocFault* CurrentVirtualAllocFault() {
  return CurrentFault().load();
}

ScopedVirtualAllocFault::ScopedVirtualAllocFault(std::function<bool(SIZE_T)> fails)
    : fails_(std::move(fails)), previous_(CurrentFault().load()) {
  CurrentFault().store(this);
}

ScopedVirtualAllocFault::~ScopedVirtualAllocFault() {
  CurrentFault().store(previous_);
}

}  // namespace platform::win32

LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
  using namespace platform::win32;
  if (address != nullptr) {
    SetLastError(ERROR_INVALID_ADDRESS);
    return nullptr;
  }
  if (size == 0 || type != MEM_COMMIT || protect != PAGE_READWRITE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (const ScopedVirtualAllocFault* fault = CurrentVirtualAllocFault();
      fault != nullptr && fault->Fails(size)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const auto page = static_cast<SIZE_T>(::sysconf(_SC_PAGESIZE));
  if (size > static_cast<SIZE_T>(-1) - page) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  const SIZE_T rounded = (size + page - 1) / page * page;
  void* memory =
      ::mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Allocations& all = TheAllocations();
  std::lock_guard lock(all.mutex);
  all.sizes.emplace(memory, rounded);
  return memory;
}

BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD type) {
  using namespace platform::win32;
  if (size != 0 || type != MEM_RELEASE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Allocations& all = TheAllocations();
  std::size_t length = 0;
  {
    std::lock_guard lock(all.mutex);
    const auto it = all.sizes.find(address);
    if (it == all.sizes.end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    length = it->second;
    all.sizes.erase(it);
  }
  ::munmap(address, length);
  return TRUE;
}
