#include "platform/kernel/kregistry_key.h"

#include <optional>

#include "platform/registry/registry.h"

namespace {

NTSTATUS FromHive(platform::HiveStatus status) {
  switch (status) {
    case platform::HiveStatus::kOk:
      return STATUS_SUCCESS;
    case platform::HiveStatus::kNotFound:
      return STATUS_OBJECT_NAME_NOT_FOUND;
    case platform::HiveStatus::kHasSubkeys:
    case platform::HiveStatus::kInvalidArgument:
      return STATUS_INVALID_PARAMETER;
    case platform::HiveStatus::kIoError:
      return STATUS_REGISTRY_IO_FAILED;
  }
  return STATUS_UNSUCCESSFUL;
}

}  // namespace

static_assert(REG_SZ == platform::kRegSz && REG_BINARY == platform::kRegBinary &&
              REG_DWORD == platform::kRegDword);

KRegistryKey::KRegistryKey(PCUNICODE_STRING RegistryPath, PCWSTR SubKey, ACCESS_MASK /*Access*/,
                           ULONG /*Attributes*/) {
  Open(std::wstring(platform::kernel::View(RegistryPath)), SubKey);
}

KRegistryKey::KRegistryKey(PCWSTR RegistryPath, PCWSTR SubKey, ACCESS_MASK /*Access*/,
                           ULONG /*Attributes*/) {
  Open(RegistryPath == nullptr ? std::wstring() : std::wstring(RegistryPath), SubKey);
}

void KRegistryKey::Open(std::wstring path, PCWSTR sub_key) {
  if (sub_key != nullptr && sub_key[0] != L'\0') path += L'\\' + std::wstring(sub_key);
  const std::optional<std::string> machine_path =
      platform::MachinePathFromKernel(platform::kernel::Narrow(path));
  if (!machine_path) {
    m_LastError = STATUS_OBJECT_NAME_NOT_FOUND;
    return;
  }
  m_LastError = FromHive(platform::TheHive().OpenKey(*machine_path));
  if (!NT_SUCCESS(m_LastError)) return;
  m_Path = *machine_path;
  m_Open = true;
}

NTSTATUS KRegistryKey::QueryValue(PCWSTR ValueName, ULONG& Value) {
  if (!m_Open) return NT_SUCCESS(m_LastError) ? STATUS_INVALID_HANDLE : m_LastError;
  const std::string name =
      ValueName == nullptr ? std::string() : platform::kernel::Narrow(ValueName);
  platform::HiveValue value;
  const NTSTATUS status = FromHive(platform::TheHive().QueryValue(m_Path, name, value));
  if (!NT_SUCCESS(status)) return status;
  const std::optional<std::uint32_t> number = value.AsDword();
  if (!number) return STATUS_OBJECT_TYPE_MISMATCH;
  Value = *number;
  return STATUS_SUCCESS;
}
