// The kit's view of a locked buffer (an MDL), and its mapping into system space.
#pragma once

#include "platform/kernel/mdl.h"

class KMemory {
 public:
  explicit KMemory(PMDL mdl) : m_Mdl(mdl) {}
  operator PMDL() const { return m_Mdl; }  // NOLINT(google-explicit-constructor)

  // The buffer's system-space address: the existing mapping when the MDL is mapped or
  // describes non-paged pool, else a new one, which ends with the request. Null without an MDL.
  PVOID MapToSystemSpace() {
    return m_Mdl == nullptr ? nullptr : MmGetSystemAddressForMdlSafe(m_Mdl, NormalPagePriority);
  }
  PVOID VirtualAddress() const {
    return m_Mdl == nullptr ? nullptr : MmGetMdlVirtualAddress(m_Mdl);
  }
  ULONG Size() const { return m_Mdl == nullptr ? 0 : MmGetMdlByteCount(m_Mdl); }

 private:
  PMDL m_Mdl;
};
