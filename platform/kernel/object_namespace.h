// The kernel's object names: device objects (\Device\X) and symbolic links (\DosDevices\X,
// which is \??\X). Names are compared without regard to ASCII case. Not thread-safe: the I/O
// manager holds its lock around every call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/kernel/ntstatus.h"

namespace platform::kernel {

struct DeviceNode;

class ObjectNamespace {
 public:
  // Links may point at links; a chain longer than this (or a loop) does not resolve.
  static constexpr int kMaxLinkDepth = 8;

  // The lookup key of a name: \DosDevices\ becomes \??\ and letters are upper-cased. Nothing
  // for a name that does not start with a backslash, or that has an empty component
  // (a doubled or trailing backslash).
  static std::optional<std::string> Key(std::string_view name);

  // STATUS_OBJECT_NAME_INVALID, STATUS_OBJECT_NAME_COLLISION (the name is taken, by a device or
  // a link) or STATUS_SUCCESS.
  NTSTATUS InsertDevice(std::string_view name, DeviceNode* device);
  NTSTATUS InsertLink(std::string_view link, std::string_view target);
  // Removes whatever the device holds under its name; no-op when it holds none.
  void RemoveDevice(std::string_view name, const DeviceNode* device);
  // STATUS_OBJECT_NAME_NOT_FOUND when there is no link of that name.
  NTSTATUS RemoveLink(std::string_view link);

  // The device a name leads to, following links. Null with STATUS_OBJECT_NAME_INVALID or
  // STATUS_OBJECT_NAME_NOT_FOUND in `status`.
  DeviceNode* Resolve(std::string_view name, NTSTATUS& status) const;

 private:
  struct Entry {
    DeviceNode* device = nullptr;  // set for a device's name
    std::string target;            // a link's target, as given
  };
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace platform::kernel
