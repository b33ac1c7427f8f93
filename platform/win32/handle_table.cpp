#include "platform/win32/handle_table.h"

#include <utility>

namespace platform::win32 {
namespace {

// The predefined registry roots live at 0x80000000 to 0x80000006.
constexpr std::uintptr_t kReservedFirst = 0x80000000u >> 2;
constexpr std::uintptr_t kReservedLast = 0x800000FFu >> 2;

std::uintptr_t ValueOf(HANDLE handle) {
  return reinterpret_cast<std::uintptr_t>(handle);
}

}  // namespace

HANDLE HandleTable::Add(std::shared_ptr<HandleObject> object) {
  std::lock_guard lock(mutex_);
  if (next_ >= kReservedFirst && next_ <= kReservedLast) next_ = kReservedLast + 1;
  const std::uintptr_t value = next_++ << 2;
  objects_.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<HandleObject> HandleTable::Find(HANDLE handle, HandleKind kind) const {
  std::lock_guard lock(mutex_);
  const auto it = objects_.find(ValueOf(handle));
  if (it == objects_.end() || it->second->Kind() != kind) return nullptr;
  return it->second;
}

std::shared_ptr<HandleObject> HandleTable::Remove(HANDLE handle, HandleKind kind) {
  std::lock_guard lock(mutex_);
  const auto it = objects_.find(ValueOf(handle));
  if (it == objects_.end() || it->second->Kind() != kind) return nullptr;
  std::shared_ptr<HandleObject> object = std::move(it->second);
  objects_.erase(it);
  return object;
}

std::size_t HandleTable::Count() const {
  std::lock_guard lock(mutex_);
  return objects_.size();
}

std::size_t HandleTable::Count(HandleKind kind) const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& entry : objects_) count += entry.second->Kind() == kind ? 1 : 0;
  return count;
}

void HandleTable::ForEach(HandleKind kind,
                          const std::function<void(const HandleObject&)>& visit) const {
  std::lock_guard lock(mutex_);
  for (const auto& entry : objects_) {
    if (entry.second->Kind() == kind) visit(*entry.second);
  }
}

}  // namespace platform::win32
