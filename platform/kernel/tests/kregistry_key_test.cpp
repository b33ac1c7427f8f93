// Registry keys of the kit on the machine's hive, as the drivers open them by kernel path.
#include "platform/kernel/kregistry_key.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/kernel/tests/test_driver.h"
#include "platform/registry/registry.h"

namespace kernel_test {
namespace {

constexpr char kSettings[] = "SOFTWARE\\Brackwen fenwork\\Zelto\\Kelvadro\\ParallelPort";
constexpr wchar_t kSettingsBase[] =
    L"\\Registry\\Machine\\SOFTWARE\\Brackwen fenwork\\Zelto\\Kelvadro";
constexpr ULONG kUntouched = 0xA5A5A5A5;

class KRegistryKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(hive().CreateKey(kSettings), platform::HiveStatus::kOk); }
  platform::Hive& hive() { return scoped_.hive(); }
  void Set(const char* name, std::uint32_t type, std::vector<std::uint8_t> data) {
    ASSERT_EQ(hive().SetValue(kSettings, name, type, data), platform::HiveStatus::kOk);
  }

  platform::ScopedHive scoped_;
};

// Only a four-byte REG_DWORD is read; every other value, and a missing one, leaves the target
// as it was.
TEST_F(KRegistryKeyTest, ADwordReadLeavesTheTargetAloneUnlessTheValueIsADword) {
  Set("LPT", platform::kRegDword, {0x78, 0x03, 0, 0});
  Set("Short", platform::kRegDword, {1, 2, 3});
  Set("Long", platform::kRegDword, {1, 2, 3, 4, 5});
  Set("Text", platform::kRegSz, {'2', 0});
  Set("Bytes", platform::kRegBinary, {2, 0, 0, 0});
  Set("Other", 11, {2, 0, 0, 0, 0, 0, 0, 0});
  struct Case {
    const wchar_t* name;
    NTSTATUS status;
    ULONG value;
  };
  const Case cases[] = {
      {L"LPT", STATUS_SUCCESS, 0x378},
      {L"lpt", STATUS_SUCCESS, 0x378},
      {L"PortMode", STATUS_OBJECT_NAME_NOT_FOUND, kUntouched},
      {L"Short", STATUS_OBJECT_TYPE_MISMATCH, kUntouched},
      {L"Long", STATUS_OBJECT_TYPE_MISMATCH, kUntouched},
      {L"Text", STATUS_OBJECT_TYPE_MISMATCH, kUntouched},
      {L"Bytes", STATUS_OBJECT_TYPE_MISMATCH, kUntouched},
      {L"Other", STATUS_OBJECT_TYPE_MISMATCH, kUntouched},
      {nullptr, STATUS_OBJECT_NAME_NOT_FOUND, kUntouched},  // the default value: not set
  };
  KRegistryKey key(kSettingsBase, L"PARALLELPORT", KEY_READ, OBJ_CASE_INSENSITIVE);
  ASSERT_EQ(key.LastError(), STATUS_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.name == nullptr ? L"(default)" : c.name));
    ULONG value = kUntouched;
    EXPECT_EQ(key.QueryValue(c.name, value), c.status);
    EXPECT_EQ(value, c.value);
  }
}

TEST_F(KRegistryKeyTest, OpeningFailsForKeysThatAreNotThere) {
  struct Case {
    const wchar_t* path;
    const wchar_t* sub_key;
    NTSTATUS status;
  };
  const Case cases[] = {
      {kSettingsBase, L"ParallelPort", STATUS_SUCCESS},
      {L"\\REGISTRY\\MACHINE\\software\\brackwen fenwork\\zelto\\kelvadro\\parallelport", nullptr,
       STATUS_SUCCESS},
      {kSettingsBase, L"", STATUS_SUCCESS},
      {kSettingsBase, L"Missing", STATUS_OBJECT_NAME_NOT_FOUND},
      {L"\\Registry\\User\\Anyone", nullptr, STATUS_OBJECT_NAME_NOT_FOUND},
      {L"SOFTWARE\\Brackwen fenwork", nullptr, STATUS_OBJECT_NAME_NOT_FOUND},
      {nullptr, L"ParallelPort", STATUS_OBJECT_NAME_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.path == nullptr ? L"(null)" : c.path));
    KRegistryKey key(c.path, c.sub_key);
    EXPECT_EQ(key.LastError(), c.status);
    EXPECT_EQ(key.IsOpen(), c.status == STATUS_SUCCESS);
    ULONG value = kUntouched;
    if (c.status != STATUS_SUCCESS) {
      EXPECT_EQ(key.QueryValue(L"LPT", value), c.status);
      EXPECT_EQ(value, kUntouched);
    }
  }
}

TEST_F(KRegistryKeyTest, AClosedKeyReadsNothing) {
  Set("LPT", platform::kRegDword, {2, 0, 0, 0});
  KRegistryKey key(kSettingsBase, L"ParallelPort");
  ULONG value = kUntouched;
  ASSERT_EQ(key.QueryValue(L"LPT", value), STATUS_SUCCESS);
  EXPECT_EQ(value, 2u);
  key.Close();
  value = kUntouched;
  EXPECT_EQ(key.QueryValue(L"LPT", value), STATUS_INVALID_HANDLE);
  EXPECT_EQ(value, kUntouched);
}

// A hive file that cannot be read (its directory is gone) fails the open as a registry I/O
// failure, not as a missing key.
TEST(KRegistryKeyFile, AnUnreadableHiveIsAnIoFailure) {
  platform::ScopedHive scoped(std::filesystem::path("/nonexistent-zelto-machine") / "hive");
  KRegistryKey key(L"\\Registry\\Machine\\SOFTWARE");
  EXPECT_EQ(key.LastError(), STATUS_REGISTRY_IO_FAILED);
}

// A driver reads its service's Parameters key through the registry path its entry is given.
TEST(KRegistryKeyDriver, DriverEntryReadsItsParameters) {
  struct Case {
    const char* what;
    bool create_key;
    std::vector<std::uint8_t> data;
    ULONG expected;
  };
  const Case cases[] = {
      {"no Parameters key", false, {}, 0},
      {"key without the value", true, {}, 0},
      {"BreakOnEntry 1", true, {1, 0, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::ScopedHive scoped;
    const std::string parameters =
        *platform::MachinePathFromKernel(std::string(kTestServiceKey) + "\\Parameters");
    if (c.create_key) {
      ASSERT_EQ(scoped.hive().CreateKey(parameters), platform::HiveStatus::kOk);
    }
    if (!c.data.empty()) {
      ASSERT_EQ(scoped.hive().SetValue(parameters, "BreakOnEntry", platform::kRegDword, c.data),
                platform::HiveStatus::kOk);
    }
    platform::kernel::ScopedKernel kernel;
    NextTestDriverPlan() = TestDriverPlan{};
    ASSERT_EQ(kernel.kernel().drivers().Load(kTestImage, kTestServiceKey), STATUS_SUCCESS);
    PDRIVER_OBJECT object = kernel.kernel().drivers().Find(kTestImage);
    ASSERT_NE(object, nullptr);
    auto* driver = static_cast<TestDriver*>(object->DriverExtension->ClientDriverExtension);
    EXPECT_EQ(driver->break_on_entry, c.expected);
  }
}

}  // namespace
}  // namespace kernel_test
