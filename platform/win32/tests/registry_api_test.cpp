// The registry API on the hive: keys made on first use, values read with Windows' type and size
// rules, deletion, handles, the class library's key, and the call trace.
#include "platform/win32/registry_api.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/win32/errors.h"
#include "platform/win32/files.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/machine.h"
#include "platform/win32/regkey.h"
#include "platform/win32/testing/test_machine.h"

namespace platform::win32 {
namespace {

constexpr const char* kProduct = "SOFTWARE\\Brackwen fenwork\\Zelto\\Kelvadro";

// A machine without a directory: an in-memory hive and a handle table of its own.
class RegistryApiTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(scoped_.machine().handles().Count(), 0u); }

  HKEY Create(HKEY base, const char* name, DWORD* disposition = nullptr) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(base, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, disposition),
              ERROR_SUCCESS);
    return key;
  }

  static void SetDword(HKEY key, const char* name, DWORD value) {
    ASSERT_EQ(RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4),
              ERROR_SUCCESS);
  }

  Hive& hive() { return scoped_.hive(); }

  ScopedMachine scoped_{MachineConfig()};
};

TEST_F(RegistryApiTest, CreatesKeysOnFirstUseAndOpensThemAfterwards) {
  EXPECT_EQ(hive().OpenKey(kProduct), HiveStatus::kNotFound);
  DWORD disposition = 0;
  HKEY product = Create(HKEY_LOCAL_MACHINE, kProduct, &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  // Every key on the way was made too.
  EXPECT_EQ(hive().OpenKey("SOFTWARE\\Brackwen fenwork"), HiveStatus::kOk);
  HKEY port = Create(product, "ParallelPort", &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  EXPECT_EQ(hive().OpenKey(std::string(kProduct) + "\\ParallelPort"), HiveStatus::kOk);

  HKEY again = Create(HKEY_LOCAL_MACHINE,
                      "software\\BRACKWEN FENWORK\\zelto\\kelvadro\\parallelport", &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  std::string path;
  ASSERT_TRUE(RegistryKeyPath(again, path));
  EXPECT_EQ(path, "software\\BRACKWEN FENWORK\\zelto\\kelvadro\\parallelport");

  HKEY opened = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProduct, 0, KEY_ALL_ACCESS, &opened), ERROR_SUCCESS);
  HKEY missing = reinterpret_cast<HKEY>(0x1234);
  EXPECT_EQ(RegOpenKeyExA(product, "NoSuchKey", 0, KEY_ALL_ACCESS, &missing), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(hive().OpenKey(std::string(kProduct) + "\\NoSuchKey"), HiveStatus::kNotFound);
  // An empty subkey opens the key itself again.
  HKEY self = nullptr;
  EXPECT_EQ(RegOpenKeyExA(product, "", 0, KEY_ALL_ACCESS, &self), ERROR_SUCCESS);
  ASSERT_TRUE(RegistryKeyPath(self, path));
  EXPECT_EQ(path, kProduct);

  for (HKEY key : {product, port, again, opened, self}) EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryApiTest, ClassesRootIsTheMachinesSoftwareClasses) {
  HKEY clsid = Create(HKEY_CLASSES_ROOT, "CLSID\\{7C1F4A61-3E25-4B8D-9F60-2A5D8C41B7E0}");
  const char* description = "QD Zelto MusicMatch Interface";
  EXPECT_EQ(RegSetValueExA(clsid, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(description),
                           static_cast<DWORD>(std::strlen(description) + 1)),
            ERROR_SUCCESS);
  HiveValue value;
  ASSERT_EQ(hive().QueryValue("SOFTWARE\\Classes\\CLSID\\{7C1F4A61-3E25-4B8D-9F60-2A5D8C41B7E0}",
                              "", value),
            HiveStatus::kOk);
  EXPECT_EQ(value.type, REG_SZ);
  EXPECT_EQ(std::string(value.data.begin(), value.data.end()), std::string(description) + '\0');
  EXPECT_EQ(RegCloseKey(clsid), ERROR_SUCCESS);
}

// Reads into a 4-byte buffer, as the settings and the tone block do, and the other forms of the
// call: what comes back in the buffer, the type and the size for each kind of stored value.
TEST_F(RegistryApiTest, QueriesFollowTheTypeAndSizeRules) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, kProduct);
  SetDword(key, "PortMode", 0x1F00);
  const char text[] = "5000";
  ASSERT_EQ(
      RegSetValueExA(key, "ConnectTimeout", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), 5),
      ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "Short", 0, REG_SZ, reinterpret_cast<const BYTE*>("12"), 3),
            ERROR_SUCCESS);
  const BYTE binary[3] = {1, 2, 3};
  ASSERT_EQ(RegSetValueExA(key, "LPT", 0, REG_BINARY, binary, 3), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key, "Empty", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);

  constexpr DWORD kPoison = 0xA5A5A5A5;
  constexpr DWORD kNoType = 0xEEEE;
  struct Case {
    const char* what;
    const char* name;
    bool with_data;
    DWORD size_in;
    LONG result;
    DWORD type;
    DWORD size_out;
    DWORD buffer;  // the 4 bytes afterwards, little-endian
  };
  const Case cases[] = {
      {"a REG_DWORD", "PortMode", true, 4, ERROR_SUCCESS, REG_DWORD, 4, 0x1F00},
      {"a string where a number is expected, too long", "ConnectTimeout", true, 4, ERROR_MORE_DATA,
       REG_SZ, 5, kPoison},
      {"a string where a number is expected, short", "Short", true, 4, ERROR_SUCCESS, REG_SZ, 3,
       0xA5003231},
      {"3 binary bytes", "LPT", true, 4, ERROR_SUCCESS, REG_BINARY, 3, 0xA5030201},
      {"an empty value", "Empty", true, 4, ERROR_SUCCESS, REG_BINARY, 0, kPoison},
      {"a buffer of 0 bytes", "PortMode", true, 0, ERROR_MORE_DATA, REG_DWORD, 4, kPoison},
      {"the size only", "ConnectTimeout", false, 0, ERROR_SUCCESS, REG_SZ, 5, kPoison},
      {"a missing value", "DriverMode", true, 4, ERROR_FILE_NOT_FOUND, kNoType, 4, kPoison},
      {"names ignore case", "portmode", true, 4, ERROR_SUCCESS, REG_DWORD, 4, 0x1F00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DWORD buffer = kPoison;
    DWORD type = kNoType;
    DWORD size = c.size_in;
    EXPECT_EQ(RegQueryValueExA(key, c.name, nullptr, &type,
                               c.with_data ? reinterpret_cast<BYTE*>(&buffer) : nullptr, &size),
              c.result);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.size_out);
    EXPECT_EQ(buffer, c.buffer);
  }

  DWORD buffer = 0;
  DWORD size = 4;
  DWORD reserved = 0;
  EXPECT_EQ(RegQueryValueExA(key, "PortMode", &reserved, nullptr, reinterpret_cast<BYTE*>(&buffer),
                             &size),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExA(key, "PortMode", nullptr, nullptr, reinterpret_cast<BYTE*>(&buffer),
                             nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegQueryValueExA(key, "PortMode", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryApiTest, WritesReplaceValuesAndKeepTheirBytes) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, kProduct);
  SetDword(key, "Bass", 0xFFFFFFF0);
  SetDword(key, "Bass", 97);
  HiveValue value;
  ASSERT_EQ(hive().QueryValue(kProduct, "bass", value), HiveStatus::kOk);
  EXPECT_EQ(value, HiveValue::Dword(97));
  EXPECT_EQ(RegSetValueExA(key, "x", 1, REG_DWORD, nullptr, 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueExA(key, "x", 0, REG_DWORD, nullptr, 4), ERROR_NOACCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryApiTest, DeletesValuesAndLeafKeys) {
  HKEY product = Create(HKEY_LOCAL_MACHINE, kProduct);
  HKEY port = Create(product, "ParallelPort");
  SetDword(port, "LPT", 1);
  EXPECT_EQ(RegDeleteValueA(port, "lpt"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(port, "LPT"), ERROR_FILE_NOT_FOUND);

  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brackwen fenwork"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(product, "NoSuchKey"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyA(product, nullptr), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, ""), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteKeyA(product, "ParallelPort"), ERROR_SUCCESS);
  EXPECT_EQ(hive().OpenKey(std::string(kProduct) + "\\ParallelPort"), HiveStatus::kNotFound);

  // The handle still open on the deleted key says so.
  DWORD value = 0;
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueExA(port, "LPT", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_KEY_DELETED);
  EXPECT_EQ(RegSetValueExA(port, "LPT", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), 4),
            ERROR_KEY_DELETED);
  EXPECT_EQ(RegCloseKey(port), ERROR_SUCCESS);
  // A key can delete itself through an empty subkey.
  EXPECT_EQ(RegDeleteKeyA(product, ""), ERROR_SUCCESS);
  EXPECT_EQ(hive().OpenKey(kProduct), HiveStatus::kNotFound);
  EXPECT_EQ(RegCloseKey(product), ERROR_SUCCESS);
}

TEST_F(RegistryApiTest, KeyHandlesAreKeptApartFromOtherHandles) {
  HKEY key = Create(HKEY_LOCAL_MACHINE, kProduct);
  EXPECT_EQ(scoped_.machine().handles().Count(HandleKind::kRegistryKey), 1u);
  SetLastError(NO_ERROR);
  EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(key)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  DWORD size = 4;
  DWORD value = 0;
  for (HKEY bad : {key, static_cast<HKEY>(nullptr), reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)}) {
    EXPECT_EQ(RegQueryValueExA(bad, "x", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_INVALID_HANDLE);
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKeyExA(bad, "x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(sub, nullptr);
  }
  // The predefined roots close without effect.
  EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS);
}

TEST_F(RegistryApiTest, RefusesWhatTheHiveCannotHold) {
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "\\SOFTWARE\\x", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\x", 0, nullptr, 1 /* volatile */,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, std::string(300, 'k').c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            nullptr, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(key, nullptr);
}

// A hive whose file cannot be reached fails every call with the registry's I/O error.
TEST(RegistryApiFileTest, AnUnreachableHiveFailsEveryCall) {
  testing::ScratchDirectory dir;
  ScopedMachine scoped{MachineConfig::ForDirectory(dir.path() / "missing")};
  HKEY key = nullptr;
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kProduct, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_REGISTRY_IO_FAILED);
  DWORD value = 0;
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueExA(HKEY_LOCAL_MACHINE, "x", nullptr, nullptr,
                             reinterpret_cast<BYTE*>(&value), &size),
            ERROR_REGISTRY_IO_FAILED);
}

// Keys and values written through a machine directory's hive are there for the next process.
TEST(RegistryApiFileTest, ValuesLastInTheMachineDirectory) {
  testing::ScratchDirectory dir;
  const MachineConfig config = MachineConfig::ForDirectory(dir.path());
  {
    ScopedMachine scoped{config};
    TRegKey key(HKEY_LOCAL_MACHINE, kProduct);
    const DWORD value = 7;
    EXPECT_EQ(RegSetValueExA(key, "MaxDownloadRetries", 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&value), 4),
              ERROR_SUCCESS);
  }
  Hive reopened(config.HiveFile());
  HiveValue value;
  ASSERT_EQ(reopened.QueryValue(kProduct, "MaxDownloadRetries", value), HiveStatus::kOk);
  EXPECT_EQ(value.AsDword(), 7u);
}

TEST_F(RegistryApiTest, TheClassLibrarysKeyCreatesOrOpensAndCloses) {
  {
    TRegKey product(HKEY_LOCAL_MACHINE, kProduct);
    EXPECT_EQ(product.GetStatus(), ERROR_SUCCESS);
    ASSERT_NE(static_cast<HKEY>(product), nullptr);
    EXPECT_STREQ(product.GetName(), kProduct);
    TRegKey port(product, "ParallelPort", KEY_ALL_ACCESS, TRegKey::CreateOK);
    EXPECT_NE(static_cast<HKEY>(port), nullptr);
    EXPECT_EQ(scoped_.machine().handles().Count(HandleKind::kRegistryKey), 2u);
  }
  EXPECT_EQ(scoped_.machine().handles().Count(HandleKind::kRegistryKey), 0u);
  EXPECT_EQ(hive().OpenKey(std::string(kProduct) + "\\ParallelPort"), HiveStatus::kOk);

  // Opening without creating: a missing key leaves a null handle, and so does any key under it.
  TRegKey missing(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nobody", KEY_ALL_ACCESS, TRegKey::NoCreate);
  EXPECT_EQ(static_cast<HKEY>(missing), nullptr);
  EXPECT_EQ(missing.GetStatus(), ERROR_FILE_NOT_FOUND);
  TRegKey under(missing, "Sub");
  EXPECT_EQ(static_cast<HKEY>(under), nullptr);
  EXPECT_EQ(under.GetStatus(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(hive().OpenKey("SOFTWARE\\Nobody"), HiveStatus::kNotFound);
  DWORD value = 0;
  DWORD size = 4;
  EXPECT_EQ(RegQueryValueExA(under, "x", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
            ERROR_INVALID_HANDLE);
}

TEST_F(RegistryApiTest, ATraceRecordsTheCallsInOrder) {
  ScopedRegistryTrace trace;
  HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\A");
  SetDword(key, "One", 1);
  DWORD value = 0;
  DWORD size = 4;
  RegQueryValueExA(key, "Two", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  const std::vector<RegistryCall> expected = {
      {"RegCreateKeyExA", "SOFTWARE\\A", "", ERROR_SUCCESS},
      {"RegSetValueExA", "SOFTWARE\\A", "One", ERROR_SUCCESS},
      {"RegQueryValueExA", "SOFTWARE\\A", "Two", ERROR_FILE_NOT_FOUND},
      {"RegCloseKey", "SOFTWARE\\A", "", ERROR_SUCCESS},
  };
  EXPECT_EQ(trace.Calls(), expected);
}

}  // namespace
}  // namespace platform::win32
