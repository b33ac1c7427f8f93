// The machine: drive letters to directories and back, its current directory, its profile, and
// installing it with its hive.
#include "platform/win32/machine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/win32/errors.h"
#include "platform/win32/testing/test_machine.h"

namespace platform::win32 {
namespace {

namespace fs = std::filesystem;

MachineConfig MappedConfig() {
  MachineConfig config = MachineConfig::ForDirectory("/srv/machine");
  config.drives['D'] = DriveMapping{"/data/d/"};
  config.current_directory = "C:\\Music";
  return config;
}

// Windows names to host paths: either case of the letter, both separators, the current
// directory for relative names; ".." stops at the drive's root so no name leaves its drive;
// names the machine cannot serve fail with the Windows numbers.
TEST(MachineTest, MapsWindowsNamesToHostPaths) {
  struct Case {
    std::string name;
    DWORD error;
    const char* host;
  };
  const Case cases[] = {
      {"C:\\a\\b.mp3", NO_ERROR, "/srv/machine/drive_c/a/b.mp3"},
      {"c:/a/B.MP3", NO_ERROR, "/srv/machine/drive_c/a/B.MP3"},
      {"x.mp3", NO_ERROR, "/srv/machine/drive_c/Music/x.mp3"},
      {"\\WINNT\\system32", NO_ERROR, "/srv/machine/drive_c/WINNT/system32"},
      {"C:\\..\\..\\etc\\passwd", NO_ERROR, "/srv/machine/drive_c/etc/passwd"},
      {"Z:\\etc\\hostname", NO_ERROR, "/etc/hostname"},
      {"z:/", NO_ERROR, "/"},
      {"D:\\x", NO_ERROR, "/data/d/x"},
      // ANSI names become the host's UTF-8 ones: e acute, the euro sign, a curly apostrophe.
      {"C:\\Caf\xE9\\\x80uro \x92s.mp3", NO_ERROR,
       "/srv/machine/drive_c/Caf\xC3\xA9/\xE2\x82\xACuro \xE2\x80\x99s.mp3"},
      {"Q:\\x", ERROR_PATH_NOT_FOUND, nullptr},
      {"\\\\server\\share\\x", ERROR_BAD_NETPATH, nullptr},
      {"\\\\.\\KV_USB_driverDevice0", ERROR_INVALID_NAME, nullptr},
      {"C:\\a<b", ERROR_INVALID_NAME, nullptr},
      {"C:\\a:stream", ERROR_INVALID_NAME, nullptr},
      {"", ERROR_INVALID_NAME, nullptr},
      {"C:\\" + std::string(257, 'a'), ERROR_FILENAME_EXCED_RANGE, nullptr},
      {"C:\\" + std::string(256, 'a'), NO_ERROR, nullptr},
  };
  const Machine machine(MappedConfig());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path host = "untouched";
    EXPECT_EQ(machine.HostPath(c.name, host), c.error);
    if (c.error != NO_ERROR) {
      EXPECT_EQ(host, "untouched");
    } else if (c.host != nullptr) {
      EXPECT_EQ(host, c.host);
    }
  }
}

// Host paths to Windows names: the drive whose directory holds the path most closely, whole
// components only (drive_cx is not under drive_c).
TEST(MachineTest, MapsHostPathsBackToWindowsNames) {
  struct Case {
    const char* host;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"/srv/machine/drive_c/a/b.mp3", "C:\\a\\b.mp3"},
      {"/srv/machine/drive_c", "C:\\"},
      {"/srv/machine/drive_c/", "C:\\"},
      {"/srv/machine/drive_cx/y", "Z:\\srv\\machine\\drive_cx\\y"},
      {"/srv/machine/drive_c/../other", "Z:\\srv\\machine\\other"},
      {"/data/d/x", "D:\\x"},
      {"/etc/hostname", "Z:\\etc\\hostname"},
      {"/", "Z:\\"},
      {"/tmp/a\\b", std::nullopt},
      // UTF-8 names become ANSI; one the ANSI page cannot hold, or that is no UTF-8, has none.
      {"/srv/machine/drive_c/Caf\xC3\xA9/\xE2\x82\xAC.mp3", "C:\\Caf\xE9\\\x80.mp3"},
      {"/srv/machine/drive_c/\xE2\x94\x80.mp3", std::nullopt},
      {"/srv/machine/drive_c/\xE9t\xE9.mp3", std::nullopt},
  };
  const Machine machine(MappedConfig());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(machine.WindowsPath(c.host), c.name);
  }
}

TEST(MachineTest, APathOutsideEveryDriveHasNoWindowsName) {
  MachineConfig config = MappedConfig();
  config.drives.erase('Z');
  const Machine machine(config);
  EXPECT_EQ(machine.WindowsPath("/etc/hostname"), std::nullopt);
  EXPECT_EQ(machine.WindowsPath("/srv/machine/drive_c/x"), "C:\\x");
}

TEST(MachineTest, MappingsRoundTrip) {
  const Machine machine(MappedConfig());
  for (const char* name : {"C:\\Music\\a b.mp3", "D:\\deep\\er\\x", "Z:\\usr\\share",
                           "C:\\\xC9t\xE9 \x93\xE0\x94\\\x81\x8D\xFF"}) {
    SCOPED_TRACE(name);
    fs::path host;
    ASSERT_EQ(machine.HostPath(name, host), NO_ERROR);
    EXPECT_EQ(machine.WindowsPath(host), name);
  }
}

TEST(MachineTest, TheCurrentDirectoryDefaultsToTheWorkingDirectory) {
  MachineConfig config = MappedConfig();
  config.current_directory.clear();
  const Machine machine(config);
  EXPECT_EQ(machine.CurrentDirectory(), machine.WindowsPath(fs::current_path()));

  config.current_directory = "c:/Music/./Pop/";
  EXPECT_EQ(Machine(config).CurrentDirectory(), "c:\\Music\\Pop\\");
}

TEST(MachineTest, DriveLettersAreFoundInEitherCase) {
  const Machine machine(MappedConfig());
  ASSERT_NE(machine.Drive('d'), nullptr);
  EXPECT_EQ(machine.Drive('d'), machine.Drive('D'));
  EXPECT_EQ(machine.Drive('q'), nullptr);
  EXPECT_EQ(machine.config().windows_directory, "C:\\WINNT");
}

// A volume finds a name in any letter case: the exact name first, then the entry that differs
// only in case (by the ANSI page's letters), component by component; a name no entry has stays
// as given, so that a new file in an existing folder still has its place.
TEST(MachineTest, NamesAreFoundInAnyLetterCase) {
  testing::ScratchDirectory scratch;
  MachineConfig config = MachineConfig::ForDirectory(scratch.path());
  const fs::path c = scratch.path() / "drive_c";
  for (const char* file :
       {"Music/Song.MP3", "Caf\xC3\xA9/x", "Twin/a", "twin/b", "EXACT/b", "exact/b"}) {
    testing::TestMachine::WriteFile(c / file, "x");
  }
  const Machine machine(config);
  const struct {
    const char* name;
    fs::path host;
  } cases[] = {
      {"C:\\Music\\Song.MP3", c / "Music/Song.MP3"},
      {"c:\\MUSIC\\song.mp3", c / "Music/Song.MP3"},
      {"C:\\CAF\xC9\\X", c / "Caf\xC3\xA9/x"},
      {"C:\\music\\new.mp3", c / "Music/new.mp3"},
      {"C:\\nowhere\\song.mp3", c / "nowhere/song.mp3"},
      // The host keeps apart what a volume would not: the first in byte order.
      {"C:\\TWIN", c / "Twin"},
      {"C:\\twin", c / "twin"},
      {"C:\\Exact\\b", c / "EXACT/b"},
      {"C:\\exact\\B", c / "exact/b"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    fs::path host;
    ASSERT_EQ(machine.HostPath(entry.name, host), NO_ERROR);
    EXPECT_EQ(host, entry.host);
  }
}

// The profile's version keys, numbers in decimal or hexadecimal, comments and other parts'
// keys passed over; a malformed value is reported and keeps the old setting.
TEST(MachineProfileTest, ReadsTheVersionKeys) {
  testing::ScratchDirectory dir;
  const fs::path file = dir.path() / "profile";
  testing::TestMachine::WriteFile(file,
                                  "# Windows 95 OSR2\n"
                                  "windows.platform = 1\n"
                                  "windows.major=4\n"
                                  "  windows.minor = 0x0  \n"
                                  "windows.build = 950\n"
                                  "windows.service_pack =  B \n"
                                  "usb.dock.1 = kelvadro\n");
  VersionProfile version;
  EXPECT_TRUE(LoadVersionProfile(file, version));
  EXPECT_EQ(version.platform_id, 1u);
  EXPECT_EQ(version.major, 4u);
  EXPECT_EQ(version.minor, 0u);
  EXPECT_EQ(version.build, 950u);
  EXPECT_EQ(version.service_pack, "B");

  testing::TestMachine::WriteFile(file,
                                  "windows.major = five\n"
                                  "windows.minor = -1\n"
                                  "windows.build = 99999999999\n"
                                  "windows.platform = 2\n"
                                  "windows.service_pack = " +
                                      std::string(128, 'x') + "\n");
  EXPECT_FALSE(LoadVersionProfile(file, version));
  EXPECT_EQ(version.major, 4u);
  EXPECT_EQ(version.minor, 0u);
  EXPECT_EQ(version.build, 950u);
  EXPECT_EQ(version.platform_id, 2u);
  EXPECT_EQ(version.service_pack, "B");

  EXPECT_FALSE(LoadVersionProfile(dir.path() / "missing", version));
}

// OLE's start can be made to fail; a word other than the two leaves the setting as it was.
TEST(MachineProfileTest, ReadsWhetherOleStarts) {
  testing::ScratchDirectory dir;
  const fs::path file = dir.path() / "profile";
  bool fails = false;
  testing::TestMachine::WriteFile(file, "windows.major = 4\nole.initialize = fails\n");
  EXPECT_TRUE(LoadOleProfile(file, fails));
  EXPECT_TRUE(fails);
  EXPECT_TRUE(MachineConfig::ForDirectory(dir.path()).ole_fails);

  testing::TestMachine::WriteFile(file, "ole.initialize = sometimes\n");
  EXPECT_FALSE(LoadOleProfile(file, fails));
  EXPECT_TRUE(fails);
  testing::TestMachine::WriteFile(file, "ole.initialize = works\n");
  EXPECT_TRUE(LoadOleProfile(file, fails));
  EXPECT_FALSE(fails);
  EXPECT_FALSE(MachineConfig::ForDirectory(dir.path()).ole_fails);
}

TEST(MachineProfileTest, AMachineDirectoryBringsItsProfile) {
  testing::ScratchDirectory dir;
  EXPECT_EQ(MachineConfig::ForDirectory(dir.path()).version.major, 5u);  // no profile yet
  testing::TestMachine::WriteFile(dir.path() / "profile", "windows.major = 4\n");
  const MachineConfig config = MachineConfig::ForDirectory(dir.path());
  EXPECT_EQ(config.version.major, 4u);
  EXPECT_EQ(config.drives.at('C').directory, dir.path() / "drive_c");
  EXPECT_EQ(config.drives.at('Z').directory, "/");
  EXPECT_EQ(config.HiveFile(), dir.path() / "registry.hive");
  EXPECT_TRUE(MachineConfig().HiveFile().empty());
  EXPECT_EQ(MachineConfig().drives.count('C'), 0u);
}

TEST(MachineConfigTest, TheEnvironmentNamesTheMachineDirectory) {
  const char* saved = std::getenv("ZELTO_MACHINE_DIR");
  const std::optional<std::string> previous =
      saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;

  ::setenv("ZELTO_MACHINE_DIR", "/srv/from-env", 1);
  EXPECT_EQ(MachineConfig::FromEnvironment("/srv/fallback").directory, "/srv/from-env");
  ::setenv("ZELTO_MACHINE_DIR", "", 1);
  EXPECT_EQ(MachineConfig::FromEnvironment("/srv/fallback").directory, "/srv/fallback");
  ::unsetenv("ZELTO_MACHINE_DIR");
  EXPECT_TRUE(MachineConfig::FromEnvironment().directory.empty());

  if (previous) ::setenv("ZELTO_MACHINE_DIR", previous->c_str(), 1);
}

TEST(MachineDirectoriesTest, MakesDriveCAndTheDriversFolder) {
  testing::ScratchDirectory dir;
  const MachineConfig config = MachineConfig::ForDirectory(dir.path() / "pc");
  ASSERT_TRUE(CreateMachineDirectories(config));
  EXPECT_TRUE(fs::is_directory(dir.path() / "pc" / "drive_c" / "WINNT" / "system32" / "drivers"));
}

// Installing a machine installs its hive too, and the previous pair comes back afterwards.
TEST(ScopedMachineTest, InstallsTheMachineWithItsHive) {
  Machine& outer = TheMachine();
  Hive& outer_hive = TheHive();
  {
    testing::TestMachine first;
    EXPECT_EQ(&TheMachine(), &first.machine());
    EXPECT_EQ(&TheHive(), &first.hive());
    EXPECT_EQ(TheHive().File(), first.directory() / "registry.hive");
    {
      ScopedMachine bare{MachineConfig()};
      EXPECT_EQ(&TheMachine(), &bare.machine());
      EXPECT_TRUE(TheHive().InMemory());
    }
    EXPECT_EQ(&TheMachine(), &first.machine());
    EXPECT_EQ(&TheHive(), &first.hive());
  }
  EXPECT_EQ(&TheMachine(), &outer);
  EXPECT_EQ(&TheHive(), &outer_hive);
}

}  // namespace
}  // namespace platform::win32
