// Memory descriptor lists: a caller's buffer, locked for a request, that kernel code reaches
// through a system-space mapping. One process here holds user and kernel memory, so the
// mapping is the locked buffer's own address; what stays as on the real system is that the
// mapping must be asked for, exists only for buffers that were locked, and ends with the
// request.
#pragma once

#include "platform/kernel/ntdef.h"

inline constexpr SHORT MDL_MAPPED_TO_SYSTEM_VA = 0x0001;
inline constexpr SHORT MDL_PAGES_LOCKED = 0x0002;
inline constexpr SHORT MDL_SOURCE_IS_NONPAGED_POOL = 0x0004;

inline constexpr ULONG PAGE_SIZE = 0x1000;

struct MDL {
  MDL* Next;
  SHORT Size;
  SHORT MdlFlags;
  PVOID MappedSystemVa;  // valid while MDL_MAPPED_TO_SYSTEM_VA is set
  PVOID StartVa;         // page of the buffer's first byte
  ULONG ByteCount;
  ULONG ByteOffset;  // of the first byte within that page
};
using PMDL = MDL*;

enum MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };

PVOID MmGetMdlVirtualAddress(PMDL mdl);
ULONG MmGetMdlByteCount(PMDL mdl);
// Maps the locked pages; kernel mode only (null for any other mode, and for an unlocked MDL).
PVOID MmMapLockedPages(PMDL mdl, KPROCESSOR_MODE mode);
VOID MmUnmapLockedPages(PVOID base, PMDL mdl);
// The existing system address when the MDL is mapped or describes non-paged pool, else a new
// mapping of its pages.
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, MM_PAGE_PRIORITY priority);

namespace platform::kernel {
// Describes `buffer` as locked for a request; no mapping yet.
void DescribeLockedBuffer(MDL& mdl, void* buffer, ULONG length);
// Ends the mapping, if any, when the request that owned the MDL is done.
void ReleaseLockedBuffer(MDL& mdl);
}  // namespace platform::kernel
