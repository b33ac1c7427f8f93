// How a name becomes a full Windows path, apart from any machine.
#include "platform/win32/paths.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/errors.h"

namespace platform::win32 {
namespace {

// Every form of name against the current directory C:\Music\Rock: relative, rooted,
// drive-relative (on the current drive and on another), absolute, network and device; both
// separators; "." and ".." down to and past the root; the trailing-dot and trailing-space rules.
TEST(FullPathOfTest, ResolvesEveryFormAgainstTheCurrentDirectory) {
  struct Case {
    const char* name;
    const char* full;
  };
  const Case cases[] = {
      {"song.mp3", "C:\\Music\\Rock\\song.mp3"},
      {"..\\Pop\\a.mp3", "C:\\Music\\Pop\\a.mp3"},
      {"../Pop/a.mp3", "C:\\Music\\Pop\\a.mp3"},
      {"..\\..\\..\\..\\x", "C:\\x"},
      {".\\x", "C:\\Music\\Rock\\x"},
      {"\\Windows\\x", "C:\\Windows\\x"},
      {"/Windows/x", "C:\\Windows\\x"},
      {"D:\\a\\.\\b\\..\\c", "D:\\a\\c"},
      {"D:/a//b\\\\c", "D:\\a\\b\\c"},
      {"D:a.mp3", "D:\\a.mp3"},
      {"c:a.mp3", "C:\\Music\\Rock\\a.mp3"},
      {"C:", "C:\\Music\\Rock"},
      {"D:", "D:\\"},
      {"C:\\", "C:\\"},
      {"C:\\..", "C:\\"},
      {"C:\\dir\\", "C:\\dir\\"},
      {"C:\\a\\b.\\c", "C:\\a\\b\\c"},
      {"C:\\a\\name. . ", "C:\\a\\name"},
      {"C:\\a\\name.mp3", "C:\\a\\name.mp3"},
      {"\\\\server\\share\\a\\..\\b", "\\\\server\\share\\b"},
      {"\\\\server\\share\\..\\..\\x", "\\\\server\\share\\x"},
      {"//server/share/x", "\\\\server\\share\\x"},
      {"\\\\.\\KV_USB_driverDevice0", "\\\\.\\KV_USB_driverDevice0"},
      {"//./zelto_drDevice0", "\\\\.\\zelto_drDevice0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string full = "untouched";
    EXPECT_EQ(FullPathOf(c.name, "C:\\Music\\Rock", full), NO_ERROR);
    EXPECT_EQ(full, c.full);
  }
}

TEST(FullPathOfTest, AnEmptyNameIsInvalid) {
  std::string full = "untouched";
  EXPECT_EQ(FullPathOf("", "C:\\", full), ERROR_INVALID_NAME);
  EXPECT_EQ(full, "untouched");
}

TEST(SplitFullPathTest, TakesTheRootApartFromTheComponents) {
  const PathParts drive = SplitFullPath("c:\\Music\\a.mp3");
  EXPECT_EQ(drive.form, PathParts::Form::kDrive);
  EXPECT_EQ(drive.drive, 'c');
  EXPECT_EQ(drive.components, (std::vector<std::string>{"Music", "a.mp3"}));

  const PathParts root = SplitFullPath("C:\\");
  EXPECT_EQ(root.form, PathParts::Form::kDrive);
  EXPECT_TRUE(root.components.empty());

  const PathParts network = SplitFullPath("\\\\server\\share\\x");
  EXPECT_EQ(network.form, PathParts::Form::kNetwork);
  EXPECT_EQ(network.components, (std::vector<std::string>{"server", "share", "x"}));

  const PathParts device = SplitFullPath("\\\\.\\KV_USB_driverDevice3");
  EXPECT_EQ(device.form, PathParts::Form::kDevice);
  EXPECT_EQ(device.components, (std::vector<std::string>{"KV_USB_driverDevice3"}));
}

TEST(PathNamesTest, ComponentsHoldNoCharacterWindowsForbids) {
  for (const char* good : {"a.mp3", "My Song (live) [2].mp3", "~$x", "\xc3\xa9t\xc3\xa9"}) {
    EXPECT_TRUE(IsValidComponent(good)) << good;
  }
  for (const char* bad : {"a:b", "a?b", "a*b", "a<b", "a>b", "a|b", "a\"b", "a\tb"}) {
    EXPECT_FALSE(IsValidComponent(bad)) << bad;
  }
}

TEST(PathNamesTest, DevicePathsAreTheDotNamespaceOnly) {
  EXPECT_TRUE(IsDevicePath("\\\\.\\x"));
  EXPECT_TRUE(IsDevicePath("//./x"));
  EXPECT_TRUE(IsDevicePath("\\/.\\x"));
  EXPECT_FALSE(IsDevicePath("\\\\?\\C:\\x"));
  EXPECT_FALSE(IsDevicePath("\\\\server\\x"));
  EXPECT_FALSE(IsDevicePath("C:\\x"));
  EXPECT_FALSE(IsDevicePath("\\\\."));
}

}  // namespace
}  // namespace platform::win32
