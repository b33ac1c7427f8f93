#include "platform/kernel/mdl.h"

#include <cstdint>

PVOID MmGetMdlVirtualAddress(PMDL mdl) {
  return reinterpret_cast<PVOID>(reinterpret_cast<std::uintptr_t>(mdl->StartVa) + mdl->ByteOffset);
}

ULONG MmGetMdlByteCount(PMDL mdl) {
  return mdl->ByteCount;
}

PVOID MmMapLockedPages(PMDL mdl, KPROCESSOR_MODE mode) {
  if (mode != KernelMode || (mdl->MdlFlags & MDL_PAGES_LOCKED) == 0) return nullptr;
  mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
  mdl->MdlFlags = static_cast<SHORT>(mdl->MdlFlags | MDL_MAPPED_TO_SYSTEM_VA);
  return mdl->MappedSystemVa;
}

VOID MmUnmapLockedPages(PVOID /*base*/, PMDL mdl) {
  mdl->MdlFlags = static_cast<SHORT>(mdl->MdlFlags & ~MDL_MAPPED_TO_SYSTEM_VA);
  mdl->MappedSystemVa = nullptr;
}

PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, MM_PAGE_PRIORITY /*priority*/) {
  if ((mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) != 0) {
    return mdl->MappedSystemVa;
  }
  return MmMapLockedPages(mdl, KernelMode);
}

namespace platform::kernel {

void DescribeLockedBuffer(MDL& mdl, void* buffer, ULONG length) {
  const auto address = reinterpret_cast<std::uintptr_t>(buffer);
  mdl = MDL{};
  mdl.Size = static_cast<SHORT>(sizeof(MDL));
  mdl.MdlFlags = MDL_PAGES_LOCKED;
  mdl.StartVa = reinterpret_cast<PVOID>(address & ~std::uintptr_t{PAGE_SIZE - 1});
  mdl.ByteOffset = static_cast<ULONG>(address & (PAGE_SIZE - 1));
  mdl.ByteCount = length;
}

void ReleaseLockedBuffer(MDL& mdl) {
  if ((mdl.MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) != 0) MmUnmapLockedPages(mdl.MappedSystemVa, &mdl);
  mdl.MdlFlags = static_cast<SHORT>(mdl.MdlFlags & ~MDL_PAGES_LOCKED);
}

}  // namespace platform::kernel
