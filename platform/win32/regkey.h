// The class library's registry key: opens (or creates) a key when built and closes it when it
// goes. A key that could not be opened holds a null handle, so every registry call made with it
// fails (ERROR_INVALID_HANDLE) and a key built under it cannot be opened either; nothing is
// thrown.
#pragma once

#include <string>

#include "platform/win32/registry_api.h"
#include "platform/win32/types.h"

class TRegKey {
 public:
  enum TCreateOK { CreateOK, NoCreate };

  // CreateOK: RegCreateKeyExA, non-volatile; NoCreate: RegOpenKeyExA.
  TRegKey(HKEY base, const char* name, REGSAM access = KEY_ALL_ACCESS, TCreateOK create = CreateOK);
  ~TRegKey();
  TRegKey(const TRegKey&) = delete;
  TRegKey& operator=(const TRegKey&) = delete;

  operator HKEY() const { return key_; }
  const char* GetName() const { return name_.c_str(); }
  // The answer of the open or create call.
  LONG GetStatus() const { return status_; }

 private:
  HKEY key_ = nullptr;
  std::string name_;
  LONG status_ = 0;
};
