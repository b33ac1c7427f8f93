// Committed memory: page-aligned, zeroed, released whole, and made to fail on demand.
#include "platform/win32/memory.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/win32/errors.h"

namespace platform::win32 {
namespace {

TEST(VirtualAllocTest, CommitsPageAlignedZeroedMemory) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t live = LiveVirtualAllocations();
  for (const SIZE_T size : {SIZE_T{1}, SIZE_T{512}, SIZE_T{65536}, SIZE_T{96000}}) {
    SCOPED_TRACE(size);
    auto* memory =
        static_cast<unsigned char*>(VirtualAlloc(nullptr, size, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(memory, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % page, 0u);
    bool zero = true;
    for (SIZE_T i = 0; i < size; ++i) zero = zero && memory[i] == 0;
    EXPECT_TRUE(zero);
    memory[0] = 1;
    memory[size - 1] = 2;  // the whole size is writable
    EXPECT_EQ(LiveVirtualAllocations(), live + 1);
    EXPECT_TRUE(VirtualFree(memory, 0, MEM_RELEASE));
    EXPECT_EQ(LiveVirtualAllocations(), live);
  }
}

TEST(VirtualAllocTest, RefusesWhatIsNotServed) {
  const struct {
    LPVOID address;
    SIZE_T size;
    DWORD type;
    DWORD protect;
    DWORD error;
  } cases[] = {
      {nullptr, 0, MEM_COMMIT, PAGE_READWRITE, ERROR_INVALID_PARAMETER},
      {nullptr, 4096, MEM_RELEASE, PAGE_READWRITE, ERROR_INVALID_PARAMETER},
      {nullptr, 4096, MEM_COMMIT, 0x02 /* read-only */, ERROR_INVALID_PARAMETER},
      {reinterpret_cast<LPVOID>(0x10000), 4096, MEM_COMMIT, PAGE_READWRITE, ERROR_INVALID_ADDRESS},
      {nullptr, ~SIZE_T{0}, MEM_COMMIT, PAGE_READWRITE, ERROR_NOT_ENOUGH_MEMORY},
  };
  for (const auto& c : cases) {
    SetLastError(NO_ERROR);
    EXPECT_EQ(VirtualAlloc(c.address, c.size, c.type, c.protect), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(VirtualFreeTest, ReleasesOnlyWholeAllocationsOnce) {
  auto* memory =
      static_cast<unsigned char*>(VirtualAlloc(nullptr, 8192, MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(memory, nullptr);
  SetLastError(NO_ERROR);
  EXPECT_FALSE(VirtualFree(memory + 4096, 0, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  EXPECT_FALSE(VirtualFree(memory, 8192, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(VirtualFree(memory, 0, MEM_COMMIT));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(VirtualFree(memory, 0, MEM_RELEASE));
  EXPECT_FALSE(VirtualFree(memory, 0, MEM_RELEASE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
}

// The fault sees every request's size; only the requests it picks fail; nesting restores.
TEST(VirtualAllocFaultTest, FailsTheRequestsItPicks) {
  std::vector<SIZE_T> asked;
  {
    ScopedVirtualAllocFault fault([&](SIZE_T size) {
      asked.push_back(size);
      return size > 65536;
    });
    SetLastError(NO_ERROR);
    EXPECT_EQ(VirtualAlloc(nullptr, 131072, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    LPVOID small = VirtualAlloc(nullptr, 65536, MEM_COMMIT, PAGE_READWRITE);
    EXPECT_NE(small, nullptr);
    EXPECT_TRUE(VirtualFree(small, 0, MEM_RELEASE));
    {
      ScopedVirtualAllocFault all([](SIZE_T) { return true; });
      EXPECT_EQ(VirtualAlloc(nullptr, 16, MEM_COMMIT, PAGE_READWRITE), nullptr);
    }
    small = VirtualAlloc(nullptr, 16, MEM_COMMIT, PAGE_READWRITE);
    EXPECT_NE(small, nullptr);
    EXPECT_TRUE(VirtualFree(small, 0, MEM_RELEASE));
  }
  EXPECT_EQ(asked, (std::vector<SIZE_T>{131072, 65536, 16}));
  LPVOID big = VirtualAlloc(nullptr, 131072, MEM_COMMIT, PAGE_READWRITE);
  EXPECT_NE(big, nullptr);
  EXPECT_TRUE(VirtualFree(big, 0, MEM_RELEASE));
}

}  // namespace
}  // namespace platform::win32
