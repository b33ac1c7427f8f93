// The kit's registry key: a key of the machine's hive opened by its kernel path
// (\Registry\Machine\...), and typed reads of its values.
#pragma once

#include <string>

#include "platform/kernel/ntdef.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/unicode_string.h"

inline constexpr ACCESS_MASK KEY_QUERY_VALUE = 0x0001;
inline constexpr ACCESS_MASK KEY_READ = 0x20019;
inline constexpr ACCESS_MASK KEY_ALL_ACCESS = 0xF003F;

inline constexpr ULONG OBJ_CASE_INSENSITIVE = 0x00000040;

inline constexpr ULONG REG_SZ = 1;
inline constexpr ULONG REG_BINARY = 3;
inline constexpr ULONG REG_DWORD = 4;

class KRegistryKey {
 public:
  // Opens `RegistryPath`, or its subkey `SubKey` when that is given. The outcome is
  // LastError(): STATUS_SUCCESS, STATUS_OBJECT_NAME_NOT_FOUND (no such key, or a path outside
  // \Registry\Machine), STATUS_INVALID_PARAMETER (a name the hive cannot hold) or
  // STATUS_REGISTRY_IO_FAILED (the hive file could not be read). Names are compared without
  // regard to case whatever `Attributes` says, as the registry always does; the key is opened
  // for reading whatever `Access` asks.
  KRegistryKey(PCUNICODE_STRING RegistryPath, PCWSTR SubKey = nullptr,
               ACCESS_MASK Access = KEY_READ, ULONG Attributes = OBJ_CASE_INSENSITIVE);
  KRegistryKey(PCWSTR RegistryPath, PCWSTR SubKey = nullptr, ACCESS_MASK Access = KEY_READ,
               ULONG Attributes = OBJ_CASE_INSENSITIVE);
  KRegistryKey(const KRegistryKey&) = delete;
  KRegistryKey& operator=(const KRegistryKey&) = delete;

  NTSTATUS LastError() const { return m_LastError; }
  bool IsOpen() const { return m_Open; }
  VOID Close() { m_Open = false; }

  // Reads a REG_DWORD value of exactly four bytes into `Value`. Anything else leaves `Value`
  // as it was: STATUS_OBJECT_NAME_NOT_FOUND for a missing value (or key, if it went away),
  // STATUS_OBJECT_TYPE_MISMATCH for a value of another type or size, the open's failure when
  // the key is not open (STATUS_INVALID_HANDLE after Close), STATUS_REGISTRY_IO_FAILED.
  NTSTATUS QueryValue(PCWSTR ValueName, ULONG& Value);

 private:
  void Open(std::wstring path, PCWSTR sub_key);

  std::string m_Path;  // machine path of the open key
  NTSTATUS m_LastError = STATUS_OBJECT_NAME_NOT_FOUND;
  bool m_Open = false;
};
