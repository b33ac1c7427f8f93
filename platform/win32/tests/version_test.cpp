// GetVersionExA from the machine profile, and the version resources that are not here.
#include "platform/win32/version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32/errors.h"
#include "platform/win32/file_names.h"
#include "platform/win32/machine.h"
#include "platform/win32/testing/test_machine.h"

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

TEST(FileVersionInfoTest, NoFileCarriesAVersionResource) {
  testing::TestMachine machine;
  char exe[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, exe, sizeof exe), 0u);
  DWORD handle = 77;
  SetLastError(NO_ERROR);
  EXPECT_EQ(GetFileVersionInfoSizeA(exe, &handle), 0u);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_EQ(handle, 0u);
  char data[16] = "untouched";
  EXPECT_FALSE(GetFileVersionInfoA(exe, 0, sizeof data, data));
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_STREQ(data, "untouched");

  EXPECT_EQ(GetFileVersionInfoSizeA("C:\\missing.exe", nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileVersionInfoSizeA("C:\\nowhere\\missing.exe", nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

}  // namespace
}  // namespace platform::win32
