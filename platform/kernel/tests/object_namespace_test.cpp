// Object names on their own: keys, collisions, links and their chains.
#include "platform/kernel/object_namespace.h"

#include <gtest/gtest.h>

namespace platform::kernel {
namespace {

// Boundaries: the two spellings of the DOS-devices directory, case, and the malformed names
// (no leading backslash, empty components, trailing backslash, empty).
TEST(ObjectNamespace, KeysFoldCaseAndTheDosDevicesDirectory) {
  struct Case {
    const char* name;
    const char* key;  // null: not a valid name
  };
  const Case cases[] = {
      {"\\Device\\Foo", "\\DEVICE\\FOO"},
      {"\\device\\foo", "\\DEVICE\\FOO"},
      {"\\DosDevices\\foo", "\\??\\FOO"},
      {"\\DOSDEVICES\\Foo", "\\??\\FOO"},
      {"\\??\\FOO", "\\??\\FOO"},
      {"\\Device\\ZELTO_DRDevice0", "\\DEVICE\\ZELTO_DRDEVICE0"},
      {"\\DosDevicesX\\foo", "\\DOSDEVICESX\\FOO"},
      {"\\Foo", "\\FOO"},
      {"Device\\Foo", nullptr},
      {"\\\\.\\Foo", nullptr},
      {"\\Device\\\\Foo", nullptr},
      {"\\Device\\Foo\\", nullptr},
      {"\\", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> key = ObjectNamespace::Key(c.name);
    if (c.key == nullptr) {
      EXPECT_FALSE(key.has_value());
    } else {
      ASSERT_TRUE(key.has_value());
      EXPECT_EQ(*key, c.key);
    }
  }
}

TEST(ObjectNamespace, NamesAreUniqueAcrossDevicesAndLinks) {
  ObjectNamespace names;
  DeviceNode* const a = reinterpret_cast<DeviceNode*>(0x1000);
  DeviceNode* const b = reinterpret_cast<DeviceNode*>(0x2000);
  EXPECT_EQ(names.InsertDevice("\\Device\\Foo0", a), STATUS_SUCCESS);
  EXPECT_EQ(names.InsertDevice("\\DEVICE\\foo0", b), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(names.InsertLink("\\DosDevices\\Foo0", "\\Device\\Foo0"), STATUS_SUCCESS);
  EXPECT_EQ(names.InsertLink("\\??\\FOO0", "\\Device\\Bar"), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(names.InsertLink("\\Device\\Foo0", "\\Device\\Bar"), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(names.InsertDevice("\\??\\Foo0", b), STATUS_OBJECT_NAME_COLLISION);
  EXPECT_EQ(names.InsertLink("\\??\\Bad", "Device\\Foo0"), STATUS_OBJECT_NAME_INVALID);
  EXPECT_EQ(names.InsertDevice("Foo", b), STATUS_OBJECT_NAME_INVALID);

  NTSTATUS status = STATUS_UNSUCCESSFUL;
  EXPECT_EQ(names.Resolve("\\??\\foo0", status), a);
  EXPECT_EQ(status, STATUS_SUCCESS);

  // A link is not a device: removing the device's name leaves the link dangling, and the
  // device's name is not removed as a link.
  EXPECT_EQ(names.RemoveLink("\\Device\\Foo0"), STATUS_OBJECT_NAME_NOT_FOUND);
  names.RemoveDevice("\\Device\\Foo0", b);  // not b's name: nothing happens
  EXPECT_EQ(names.Resolve("\\Device\\Foo0", status), a);
  names.RemoveDevice("\\Device\\FOO0", a);
  EXPECT_EQ(names.Resolve("\\??\\Foo0", status), nullptr);
  EXPECT_EQ(status, STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(names.InsertDevice("\\Device\\Foo0", b), STATUS_SUCCESS);
  EXPECT_EQ(names.Resolve("\\DosDevices\\FOO0", status), b);  // the link finds the new device
  EXPECT_EQ(names.RemoveLink("\\dosdevices\\foo0"), STATUS_SUCCESS);
  EXPECT_EQ(names.RemoveLink("\\??\\Foo0"), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST(ObjectNamespace, LinkChainsResolveUpToTheirBoundAndLoopsNever) {
  ObjectNamespace names;
  DeviceNode* const device = reinterpret_cast<DeviceNode*>(0x1000);
  ASSERT_EQ(names.InsertDevice("\\Device\\D", device), STATUS_SUCCESS);
  // \??\L1 -> \??\L2 -> ... -> \??\L<n> -> \Device\D
  std::string previous = "\\Device\\D";
  for (int i = ObjectNamespace::kMaxLinkDepth + 1; i >= 1; --i) {
    const std::string link = "\\??\\L" + std::to_string(i);
    ASSERT_EQ(names.InsertLink(link, previous), STATUS_SUCCESS);
    previous = link;
  }
  NTSTATUS status;
  EXPECT_EQ(names.Resolve("\\??\\L2", status), device);   // kMaxLinkDepth links
  EXPECT_EQ(names.Resolve("\\??\\L1", status), nullptr);  // one too many
  EXPECT_EQ(status, STATUS_OBJECT_NAME_NOT_FOUND);

  ASSERT_EQ(names.InsertLink("\\??\\LoopA", "\\??\\LoopB"), STATUS_SUCCESS);
  ASSERT_EQ(names.InsertLink("\\??\\LoopB", "\\??\\LoopA"), STATUS_SUCCESS);
  EXPECT_EQ(names.Resolve("\\??\\LoopA", status), nullptr);
  EXPECT_EQ(status, STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(names.Resolve("bad", status), nullptr);
  EXPECT_EQ(status, STATUS_OBJECT_NAME_INVALID);
}

}  // namespace
}  // namespace platform::kernel
