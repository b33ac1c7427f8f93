#include "platform/kernel/object_namespace.h"

#include <utility>

namespace platform::kernel {
namespace {

constexpr std::string_view kDosDevices = "\\DOSDEVICES\\";
constexpr std::string_view kDosDevicesShort = "\\??\\";

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::optional<std::string> ObjectNamespace::Key(std::string_view name) {
  if (name.empty() || name.front() != '\\' || name.back() == '\\') return std::nullopt;
  std::string key;
  key.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 1 < name.size() && name[i + 1] == '\\') return std::nullopt;
    key.push_back(Upper(name[i]));
  }
  if (key.starts_with(kDosDevices)) {
    key.replace(0, kDosDevices.size(), kDosDevicesShort);
  }
  return key;
}

NTSTATUS ObjectNamespace::InsertDevice(std::string_view name, DeviceNode* device) {
  std::optional<std::string> key = Key(name);
  if (!key) return STATUS_OBJECT_NAME_INVALID;
  if (!entries_.emplace(std::move(*key), Entry{device, {}}).second) {
    return STATUS_OBJECT_NAME_COLLISION;
  }
  return STATUS_SUCCESS;
}

NTSTATUS ObjectNamespace::InsertLink(std::string_view link, std::string_view target) {
  std::optional<std::string> key = Key(link);
  if (!key || !Key(target)) return STATUS_OBJECT_NAME_INVALID;
  if (!entries_.emplace(std::move(*key), Entry{nullptr, std::string(target)}).second) {
    return STATUS_OBJECT_NAME_COLLISION;
  }
  return STATUS_SUCCESS;
}

void ObjectNamespace::RemoveDevice(std::string_view name, const DeviceNode* device) {
  std::optional<std::string> key = Key(name);
  if (!key) return;
  auto it = entries_.find(*key);
  if (it != entries_.end() && it->second.device == device) entries_.erase(it);
}

NTSTATUS ObjectNamespace::RemoveLink(std::string_view link) {
  std::optional<std::string> key = Key(link);
  if (!key) return STATUS_OBJECT_NAME_INVALID;
  auto it = entries_.find(*key);
  if (it == entries_.end() || it->second.device != nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
  entries_.erase(it);
  return STATUS_SUCCESS;
}

DeviceNode* ObjectNamespace::Resolve(std::string_view name, NTSTATUS& status) const {
  std::optional<std::string> key = Key(name);
  if (!key) {
    status = STATUS_OBJECT_NAME_INVALID;
    return nullptr;
  }
  for (int depth = 0; depth <= kMaxLinkDepth; ++depth) {
    auto it = entries_.find(*key);
    if (it == entries_.end()) break;
    if (it->second.device != nullptr) {
      status = STATUS_SUCCESS;
      return it->second.device;
    }
    key = Key(it->second.target);  // checked when the link was made
  }
  status = STATUS_OBJECT_NAME_NOT_FOUND;
  return nullptr;
}

}  // namespace platform::kernel
