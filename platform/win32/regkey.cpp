#include "platform/win32/regkey.h"

TRegKey::TRegKey(HKEY base, const char* name, REGSAM access, TCreateOK create)
    : name_(name != nullptr ? name : "") {
  DWORD disposition = 0;
  status_ = create == CreateOK ? RegCreateKeyExA(base, name, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                 access, nullptr, &key_, &disposition)
                               : RegOpenKeyExA(base, name, 0, access, &key_);
}

TRegKey::~TRegKey() {
  if (key_ != nullptr) RegCloseKey(key_);
}
