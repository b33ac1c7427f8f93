// A device name built from a base name and a unit number in decimal: ("ZELTO_DRDevice", 0)
// gives "ZELTO_DRDevice0".
#pragma once

#include <string>

#include "platform/kernel/ntdef.h"

class KUnitizedName {
 public:
  KUnitizedName(PCWSTR base, ULONG unit)
      : m_Name((base == nullptr ? std::wstring() : std::wstring(base)) + std::to_wstring(unit)) {}
  operator PCWSTR() const { return m_Name.c_str(); }  // NOLINT(google-explicit-constructor)

 private:
  std::wstring m_Name;
};
