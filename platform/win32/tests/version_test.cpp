// GetVersionExA from the machine profile, and the version resources of module files.
#include "platform/win32/version.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/errors.h"
#include "platform/win32/file_names.h"
#include "platform/win32/machine.h"
#include "platform/win32/testing/test_machine.h"
#include "platform/win32/version_resource.h"

namespace platform::win32 {
namespace {

OSVERSIONINFOA Fresh() {
  OSVERSIONINFOA info;
  std::memset(&info, 0x5A, sizeof info);
  info.dwOSVersionInfoSize = sizeof info;
  return info;
}

TEST(GetVersionExTest, ReportsWindows2000ByDefault) {
  ScopedMachine scoped{MachineConfig()};
  OSVERSIONINFOA info = Fresh();
  ASSERT_TRUE(GetVersionExA(&info));
  EXPECT_EQ(info.dwOSVersionInfoSize, 148u);
  EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(info.dwMajorVersion, 5u);
  EXPECT_EQ(info.dwMinorVersion, 0u);
  EXPECT_EQ(info.dwBuildNumber, 2195u);
  EXPECT_EQ(std::string(info.szCSDVersion, sizeof info.szCSDVersion), std::string(128, '\0'));
}

// The profile's fields as each platform reports them: 95/98/Me put the version into the build
// number's high word; the service-pack text is cut to fit its 128 bytes with the NUL.
TEST(GetVersionExTest, ReportsTheMachinesProfile) {
  const struct {
    VersionProfile profile;
    DWORD build;
    std::string csd;
  } cases[] = {
      {{VER_PLATFORM_WIN32_WINDOWS, 4, 0, 950, " A"}, 0x040003B6, " A"},
      {{VER_PLATFORM_WIN32_WINDOWS, 4, 90, 3000, ""}, 0x045A0BB8, ""},
      {{VER_PLATFORM_WIN32_NT, 4, 0, 1381, "Service Pack 6"}, 1381, "Service Pack 6"},
      {{VER_PLATFORM_WIN32s, 3, 10, 0x1234, ""}, 0x1234, ""},
      {{VER_PLATFORM_WIN32_NT, 5, 1, 2600, std::string(200, 's')}, 2600, std::string(127, 's')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.build);
    MachineConfig config;
    config.version = c.profile;
    ScopedMachine scoped{config};
    OSVERSIONINFOA info = Fresh();
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(info.dwPlatformId, c.profile.platform_id);
    EXPECT_EQ(info.dwMajorVersion, c.profile.major);
    EXPECT_EQ(info.dwMinorVersion, c.profile.minor);
    EXPECT_EQ(info.dwBuildNumber, c.build);
    EXPECT_EQ(std::string(info.szCSDVersion), c.csd);
    EXPECT_EQ(info.szCSDVersion[127], '\0');
  }
}

TEST(GetVersionExTest, FailsAsTheCallerOrTheProfileDemands) {
  MachineConfig config;
  ScopedMachine scoped{config};
  OSVERSIONINFOA info = Fresh();
  info.dwOSVersionInfoSize = 156;  // the extended record is not served
  SetLastError(NO_ERROR);
  EXPECT_FALSE(GetVersionExA(&info));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_FALSE(GetVersionExA(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  config.version.fails = true;
  ScopedMachine failing{config};
  info = Fresh();
  const OSVERSIONINFOA before = info;
  EXPECT_FALSE(GetVersionExA(&info));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(std::memcmp(&info, &before, sizeof info), 0);
}

// This test program's own record.
}  // namespace
}  // namespace platform::win32

ZELTO_VERSION_RESOURCE(.file_version = {1, 2, 3, 4}, .product_version = {5, 6, 0, 7},
                       .file_type = VFT_APP, .company_name = "Brackwen fenwork",
                       .file_description = "Version resource tests", .file_version_text = "1.2.3.4",
                       .product_name = "Zelto")

namespace platform::win32 {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<unsigned char>;

std::string ProgramPath() {
  char exe[MAX_PATH];
  EXPECT_GT(GetModuleFileNameA(nullptr, exe, sizeof exe), 0u);
  return exe;
}

Bytes VersionInfo(const std::string& path, DWORD size) {
  Bytes data(size, 0xCC);
  EXPECT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, data.data())) << GetLastError();
  return data;
}

std::string Text(const void* block, const char* sub_block) {
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block, sub_block, &value, &length)) return "(none)";
  const auto* text = static_cast<const char*>(value);
  EXPECT_GT(length, 0u);
  EXPECT_EQ(text[length - 1], '\0');
  return std::string(text, length - 1);
}

class FileVersionInfoTest : public ::testing::Test {
 protected:
  testing::TestMachine machine_;
  const std::string exe_ = ProgramPath();
};

// The record the program declared comes back from its file, whole and as it was built.
TEST_F(FileVersionInfoTest, TheProgramsFileHoldsTheRecordItDeclared) {
  DWORD handle = 77;
  SetLastError(ERROR_INVALID_DATA);
  const DWORD size = GetFileVersionInfoSizeA(exe_.c_str(), &handle);
  EXPECT_EQ(handle, 0u);
  ASSERT_EQ(size, kZeltoVersionResource.size());
  const Bytes data = VersionInfo(exe_, size);
  EXPECT_EQ(data, Bytes(kZeltoVersionResource.begin(), kZeltoVersionResource.end()));
  EXPECT_EQ(data[0] | (data[1] << 8), static_cast<int>(size));
  EXPECT_EQ(size % 4, 0u);

  void* value = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(data.data(), "\\", &value, &length));
  ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
  VS_FIXEDFILEINFO fixed;
  std::memcpy(&fixed, value, sizeof fixed);
  EXPECT_EQ(fixed.dwSignature, VS_FFI_SIGNATURE);
  EXPECT_EQ(fixed.dwStrucVersion, VS_FFI_STRUCVERSION);
  EXPECT_EQ(fixed.dwFileVersionMS, 0x00010002u);
  EXPECT_EQ(fixed.dwFileVersionLS, 0x00030004u);
  EXPECT_EQ(fixed.dwProductVersionMS, 0x00050006u);
  EXPECT_EQ(fixed.dwProductVersionLS, 0x00000007u);
  EXPECT_EQ(fixed.dwFileOS, VOS_NT_WINDOWS32);
  EXPECT_EQ(fixed.dwFileType, VFT_APP);
  // The value lies 4-aligned inside the record.
  EXPECT_EQ((static_cast<const unsigned char*>(value) - data.data()) % 4, 0);

  ASSERT_TRUE(VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", &value, &length));
  ASSERT_EQ(length, 4u);
  const auto* words = static_cast<const unsigned char*>(value);
  EXPECT_EQ(words[0] | (words[1] << 8), 0x0409);  // U.S. English
  EXPECT_EQ(words[2] | (words[3] << 8), 1252);

  EXPECT_EQ(Text(data.data(), "\\StringFileInfo\\040904E4\\CompanyName"), "Brackwen fenwork");
  EXPECT_EQ(Text(data.data(), "\\StringFileInfo\\040904e4\\fileDESCRIPTION"),
            "Version resource tests");
  EXPECT_EQ(Text(data.data(), "StringFileInfo\\040904E4\\FileVersion"), "1.2.3.4");
  EXPECT_EQ(Text(data.data(), "\\StringFileInfo\\040904E4\\ProductName\\"), "Zelto");
  // Texts not declared are not there; nor are other tables or names.
  for (const char* missing :
       {"\\StringFileInfo\\040904E4\\LegalCopyright", "\\StringFileInfo\\040704B0\\ProductName",
        "\\StringFileInfo\\040904E4\\Product", "\\VarFileInfo\\Translation\\More",
        "\\StringFileInfo\\040904E4\\ProductNameX"}) {
    SCOPED_TRACE(missing);
    EXPECT_FALSE(VerQueryValueA(data.data(), missing, &value, &length));
  }
  // A node with children only.
  EXPECT_TRUE(VerQueryValueA(data.data(), "\\StringFileInfo", &value, &length));
  EXPECT_EQ(length, 0u);
  EXPECT_FALSE(VerQueryValueA(data.data(), "\\", nullptr, &length));
  EXPECT_FALSE(VerQueryValueA(data.data(), "\\", &value, nullptr));
  EXPECT_FALSE(VerQueryValueA(data.data(), nullptr, &value, &length));
  EXPECT_FALSE(VerQueryValueA(nullptr, "\\", &value, &length));
}

// A buffer smaller than the record holds its beginning, and says so in its length, so that the
// values beyond it are not found rather than read past the buffer's end.
TEST_F(FileVersionInfoTest, AShortBufferHoldsTheRecordsBeginning) {
  const DWORD size = GetFileVersionInfoSizeA(exe_.c_str(), nullptr);
  ASSERT_GT(size, 100u);
  const Bytes data = VersionInfo(exe_, size - 1);
  EXPECT_EQ(data[0] | (data[1] << 8), static_cast<int>(size - 1));
  EXPECT_EQ(Text(data.data(), "\\StringFileInfo\\040904E4\\ProductName"), "Zelto");
  void* value = nullptr;
  UINT length = 0;
  EXPECT_FALSE(VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", &value, &length));

  Bytes tiny(8, 0xCC);
  ASSERT_TRUE(GetFileVersionInfoA(exe_.c_str(), 0, 8, tiny.data()));
  EXPECT_EQ(tiny[0], 8);
  EXPECT_EQ(tiny[1], 0);
  EXPECT_EQ(tiny[2], kZeltoVersionResource[2]);
  EXPECT_FALSE(VerQueryValueA(tiny.data(), "\\", &value, &length));
  EXPECT_FALSE(GetFileVersionInfoA(exe_.c_str(), 0, size, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Files that declare no record: another module, a file that is no module, a module cut short;
// and files that are not there.
TEST_F(FileVersionInfoTest, OtherFilesHaveNoRecord) {
  const fs::path drive_c = machine_.directory() / "drive_c";
  testing::TestMachine::WriteFile(drive_c / "notes.txt", "VS_VERSION_INFO");
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  ASSERT_FALSE(ec);
  ASSERT_TRUE(fs::copy_file(program, drive_c / "copy.exe", ec)) << ec.message();
  // The section table lies at the end of the file: without it nothing is found.
  ASSERT_TRUE(fs::copy_file(program, drive_c / "cut.exe", ec)) << ec.message();
  fs::resize_file(drive_c / "cut.exe", fs::file_size(program) / 2);
  const fs::path library = fs::path(ZELTO_LIBRARY_FIXTURE);
  const std::string library_path = machine_.machine().WindowsPath(library).value_or("");
  ASSERT_FALSE(library_path.empty());

  for (const std::string& path : {std::string("C:\\notes.txt"), std::string("C:\\cut.exe"),
                                  library_path, std::string("C:\\")}) {
    SCOPED_TRACE(path);
    DWORD handle = 77;
    SetLastError(NO_ERROR);
    EXPECT_EQ(GetFileVersionInfoSizeA(path.c_str(), &handle), 0u);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_EQ(handle, 0u);
    char data[16] = "untouched";
    EXPECT_FALSE(GetFileVersionInfoA(path.c_str(), 0, sizeof data, data));
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    EXPECT_STREQ(data, "untouched");
  }
  // A copy of the program is read from its own file.
  EXPECT_EQ(GetFileVersionInfoSizeA("C:\\copy.exe", nullptr), kZeltoVersionResource.size());

  EXPECT_EQ(GetFileVersionInfoSizeA("C:\\missing.exe", nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileVersionInfoSizeA("C:\\nowhere\\missing.exe", nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetFileVersionInfoSizeA(nullptr, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// A damaged record is walked only within the lengths it gives: a value or a child that would
// reach beyond its node, a key without its NUL, a node too short to hold a head.
TEST(VerQueryValueTest, ADamagedRecordIsNotReadBeyondItsLengths) {
  const Bytes good(kZeltoVersionResource.begin(), kZeltoVersionResource.end());
  const std::size_t strings = 20 + 52;  // the root's head and value: StringFileInfo starts here
  const struct {
    const char* what;
    std::size_t offset;
    std::vector<unsigned char> bytes;
    const char* sub_block;
  } cases[] = {
      {"root shorter than its head", 0, {3, 0}, "\\"},
      {"root longer than the fixed information allows", 0, {24, 0}, "\\"},
      {"root value beyond the root", 2, {0xFF, 0xFF}, "\\"},
      {"root key without its NUL", 0, {8, 0}, "\\"},
      {"another root key", 4, {'X'}, "\\"},
      {"child longer than its parent", strings, {0xFF, 0x7F}, "\\StringFileInfo"},
      {"child of length 0", strings, {0, 0}, "\\VarFileInfo\\Translation"},
      {"child value beyond the child", strings + 2, {0xF0, 0x0F}, "\\StringFileInfo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = good;
    std::copy(c.bytes.begin(), c.bytes.end(), damaged.begin() + static_cast<long>(c.offset));
    // Only the damaged record's own bytes exist: ASan sees a read beyond them.
    std::unique_ptr<unsigned char[]> exact(new unsigned char[damaged.size()]);
    std::memcpy(exact.get(), damaged.data(), damaged.size());
    void* value = nullptr;
    UINT length = 0;
    EXPECT_FALSE(VerQueryValueA(exact.get(), c.sub_block, &value, &length));
  }
}

}  // namespace
}  // namespace platform::win32
