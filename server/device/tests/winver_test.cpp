// The Windows version code, its name and the formatted version, from the machine's profile.
#include "server/device/winver.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sstream>
#include <string>

#include "platform/win32/machine.h"

namespace {

using platform::win32::MachineConfig;
using platform::win32::ScopedMachine;
using platform::win32::VersionProfile;

VersionProfile Profile(DWORD platform, DWORD major, DWORD minor, DWORD build, const char* csd) {
  VersionProfile profile;
  profile.platform_id = platform;
  profile.major = major;
  profile.minor = minor;
  profile.build = build;
  profile.service_pack = csd;
  return profile;
}

VersionProfile Failing() {
  VersionProfile profile;
  profile.fails = true;
  return profile;
}

std::string Formatted(const WindowsVersion& record) {
  std::ostringstream out;
  EXPECT_EQ(&FormatWindowsVersion(&record, out), &out);
  return out.str();
}

// Every row of the version table with its boundaries (major 3/4 and minor 10 on platform 1,
// major 2/3/4/5 on NT, unknown platforms), and the service-pack rule: one white-space character
// is left out, two are not; an unknown system shows none. Builds outside NT are the low 16 bits
// of the field, in which Windows 95 keeps its version.
TEST(WindowsVersionTest, ClassifiesAndFormatsEveryKindOfSystem) {
  struct Case {
    const char* what;
    VersionProfile profile;
    std::int32_t code;
    const char* formatted;
  };
  const Case cases[] = {
      {"95, build 950, service pack A", Profile(1, 4, 0, 950, "A"), 2, "Windows 95 (4.0.950 A)"},
      {"95 with a blank", Profile(1, 4, 0, 950, " "), 2, "Windows 95 (4.0.950)"},
      {"95 with a tab", Profile(1, 4, 0, 950, "\t"), 2, "Windows 95 (4.0.950)"},
      {"95 with two blanks", Profile(1, 4, 0, 950, "  "), 2, "Windows 95 (4.0.950   )"},
      {"4.10", Profile(1, 4, 10, 1998, ""), 3, "Windows 98 (4.10.1998)"},
      {"4.90", Profile(1, 4, 90, 3000, " "), 3, "Windows 98 (4.90.3000)"},
      {"5.0 on platform 1", Profile(1, 5, 0, 1, ""), 3, "Windows 98 (5.0.1)"},
      {"4.9", Profile(1, 4, 9, 1, ""), 2, "Windows 95 (4.9.1)"},
      {"3.95 on platform 1", Profile(1, 3, 95, 0, ""), 0, "Windows 3.1 (3.95.0)"},
      {"Win32s", Profile(0, 1, 30, 0, ""), 1, "Win32s (1.30.0)"},
      {"NT 3.51", Profile(2, 3, 51, 1057, "Service Pack 5"), 4,
       "Windows NT 3.5 (3.51.1057 Service Pack 5)"},
      {"NT 4 with Service Pack 6", Profile(2, 4, 0, 1381, "Service Pack 6"), 5,
       "Windows NT 4 (4.0.1381 Service Pack 6)"},
      {"5.1 on NT", Profile(2, 5, 1, 2600, ""), 6, "Windows 2000 (5.1.2600)"},
      {"NT keeps all of its build", Profile(2, 5, 0, 70000, ""), 6, "Windows 2000 (5.0.70000)"},
      {"NT 2", Profile(2, 2, 0, 0, "x"), -1, "Unknown (2.0.0)"},
      {"platform 3", Profile(3, 10, 0, 0, "x"), -1, "Unknown (10.0.0)"},
      {"a failed call", Failing(), -1, "Unknown (0.0.0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MachineConfig config;
    config.version = c.profile;
    ScopedMachine machine{config};
    WindowsVersion record;
    std::memset(&record, 0x5A, sizeof record);
    ClassifyWindowsVersion(&record);
    EXPECT_EQ(record.code, c.code);
    EXPECT_EQ(Formatted(record), c.formatted);
    if (c.profile.fails) {
      const OSVERSIONINFOA zero{};
      EXPECT_EQ(std::memcmp(&record.info, &zero, sizeof zero), 0);
    } else {
      EXPECT_EQ(record.info.dwOSVersionInfoSize, 148u);
    }
  }
}

TEST(WindowsVersionTest, NamesEachCode) {
  const struct {
    std::int32_t code;
    const char* name;
  } cases[] = {
      {0, "Windows 3.1"},    {1, "Win32s"},        {2, "Windows 95"},    {3, "Windows 98"},
      {4, "Windows NT 3.5"}, {5, "Windows NT 4"},  {6, "Windows 2000"},  {7, "Unknown"},
      {-1, "Unknown"},       {INT_MIN, "Unknown"}, {INT_MAX, "Unknown"},
  };
  for (const auto& c : cases) EXPECT_STREQ(WindowsVersionName(c.code), c.name) << c.code;
}

// The record is filled once per process: a machine that changes its mind is not seen until the
// record is forgotten (a new process).
TEST(WindowsVersionTest, IsFilledOnFirstUse) {
  ForgetWindowsVersion();
  MachineConfig config;
  config.version = Profile(1, 4, 0, 950, "");
  {
    ScopedMachine machine{config};
    WindowsVersion* first = GetWindowsVersion();
    EXPECT_EQ(first->code, 2);
    config.version = Profile(2, 5, 0, 2195, "");
    ScopedMachine other{config};
    EXPECT_EQ(GetWindowsVersion(), first);
    EXPECT_EQ(GetWindowsVersion()->code, 2);
    ForgetWindowsVersion();
    EXPECT_EQ(GetWindowsVersion()->code, 6);
  }
  ForgetWindowsVersion();
}

// The service-pack text comes from outside: without a NUL in its 128 bytes it is still read
// within them.
TEST(WindowsVersionTest, ReadsTheServicePackWithinItsField) {
  WindowsVersion record{};
  record.code = 6;
  record.info.dwPlatformId = 2;
  record.info.dwMajorVersion = 5;
  std::memset(record.info.szCSDVersion, 'x', sizeof record.info.szCSDVersion);
  EXPECT_EQ(Formatted(record), "Windows 2000 (5.0.0 " + std::string(128, 'x') + ")");
}

}  // namespace
