// zelto's config, album and version commands run as a program, each run a process of its own on
// the test's machine directory.
#include <sys/stat.h>

#include <ctime>
#include <vector>

#include "host/tests/program_fixture.h"
#include "platform/registry/registry.h"
#include "platform/win32/version_resource.h"
#include "sim/player.h"

namespace host_test {
namespace {

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class OptionsProgramTest : public ProgramTest {
 protected:
  // A value the product keeps under its key, as the next process reads it.
  std::optional<std::uint32_t> Stored(const std::string& subkey, const std::string& name) {
    platform::Hive hive(machine() / "registry.hive");
    platform::HiveValue value;
    const std::string key = platform::MachinePathFromRoot(
        platform::RootKey::kLocalMachine, "SOFTWARE\\Brackwen fenwork\\Zelto\\Kelvadro\\" + subkey);
    if (hive.QueryValue(key, name, value) != platform::HiveStatus::kOk) return std::nullopt;
    return value.AsDword();
  }
};

// Without a terminal the sheet shows every page, the one it opens on first, and is cancelled:
// nothing is stored. The first call read the player, so the About page names it.
TEST_F(OptionsProgramTest, ConfigShowsEveryPageAndChangesNothing) {
  const struct {
    const char* kind;
    const char* first_page;
    const char* device;
  } cases[] = {
      {"usb-dock", "== 1 Kelvadro EQ Settings ==", "Kelvadro Firmware Version 1."},
      // A Pelorivane opens on the Connection page.
      {"pelorivane", "== 2 Other Settings ==", "Pelorivane Firmware Version "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_EQ(Zelto({"machine", c.kind}).exit_code, 0);
    const Outcome config = Zelto({"config"});
    EXPECT_EQ(config.exit_code, 0) << config.err;
    const std::string& shown = config.err;
    EXPECT_TRUE(Has(shown,
                    "--- Configure Kelvadro/Pelorivane Software ---\npages: 1 Kelvadro EQ "
                    "Settings, 2 Other Settings, 3 About\n" +
                        std::string(c.first_page)))
        << shown;
    for (const char* page :
         {"== 1 Kelvadro EQ Settings ==", "== 2 Other Settings ==", "== 3 About =="}) {
      EXPECT_EQ(Occurrences(shown, page), 1u) << shown;
    }
    EXPECT_TRUE(Has(shown, "  Bass: 5 (0..30)  0 dB  Treble: 9 (0..30)\n")) << shown;
    // The USB driver gives no port table: the address rows are not there.
    EXPECT_TRUE(Has(shown, "  ( ) LPT1\n  ( ) LPT2\n  ( ) LPT3\n")) << shown;
    EXPECT_TRUE(Has(shown, c.device)) << shown;
    EXPECT_TRUE(Has(shown, "(answered Cancel: no terminal)\n")) << shown;
    EXPECT_FALSE(Stored("EQ_Settings", "Bass"));
    EXPECT_FALSE(Stored("ParallelPort", "DriverMode"));
  }
}

// On the parallel port the driver reports the ports' addresses.
TEST_F(OptionsProgramTest, ConfigShowsThePortAddressesOfTheParallelPortDriver) {
  ASSERT_EQ(Zelto({"machine", "lpt-dock"}).exit_code, 0);
  const Outcome config = Zelto({"config"});
  EXPECT_EQ(config.exit_code, 0) << config.err;
  EXPECT_TRUE(Has(config.err, "  ( ) LPT1  0378  h\n")) << config.err;
  EXPECT_TRUE(Has(config.err, "  ( ) LPT2 (off)\n")) << config.err;
}

// The album name the host keeps is the one the Pelorivane gets for the next sends; too long a
// name is refused by the server and the kept one stays; --clear forgets it.
TEST_F(OptionsProgramTest, TheAlbumNameIsKeptForTheNextSends) {
  ASSERT_EQ(Zelto({"machine", "pelorivane"}).exit_code, 0);
  Outcome step = Zelto({"album"});
  EXPECT_EQ(step.exit_code, 0) << step.err;
  EXPECT_EQ(step.out, "no album name: a Pelorivane asks for one\n");
  const std::string longest(43, 'k');
  step = Zelto({"album", longest});
  EXPECT_EQ(step.exit_code, 0) << step.err;
  step = Zelto({"album", "Kept Album"});
  EXPECT_EQ(step.exit_code, 0) << step.err;
  EXPECT_EQ(step.out, "album name: Kept Album\n");
  step = Zelto({"album", longest + "k"});
  EXPECT_EQ(step.exit_code, 2);
  EXPECT_TRUE(Has(step.err, "more than 43 characters")) << step.err;
  EXPECT_EQ(Zelto({"album"}).out, "album name: Kept Album\n");

  const std::string song = AudioFile("song.mp3", 30'000, "A Song", "Tagged Album");
  step = Zelto({"send", song});
  ASSERT_EQ(step.exit_code, 0) << step.err;
  {
    sim::Player::Attached player = sim::Player::Attach(
        machine(), "usb0-pelorivane", sim::PlayerIdentity::Pelorivane(), sim::Link::kUsb);
    ASSERT_NE(player.player, nullptr) << player.message;
    ASSERT_EQ(player.player->memory().count(), 1u);
    EXPECT_EQ(player.player->memory().at(0).album, "Kept Album");
  }

  step = Zelto({"album", "--clear"});
  EXPECT_EQ(step.exit_code, 0) << step.err;
  EXPECT_EQ(Zelto({"album"}).out, "no album name: a Pelorivane asks for one\n");
  // Without a kept name and without a terminal, the tag's album is taken again.
  step = Zelto({"send", AudioFile("other.mp3", 30'000, "Other Song", "Tagged Album")});
  ASSERT_EQ(step.exit_code, 0) << step.err;
  sim::Player::Attached player = sim::Player::Attach(
      machine(), "usb0-pelorivane", sim::PlayerIdentity::Pelorivane(), sim::Link::kUsb);
  ASSERT_NE(player.player, nullptr) << player.message;
  ASSERT_EQ(player.player->memory().count(), 2u);
  EXPECT_EQ(player.player->memory().at(1).album, "Tagged Album");

  EXPECT_EQ(Zelto({"album", "x", "--clear"}).exit_code, 2);
  EXPECT_EQ(Zelto({"list", "--clear"}).exit_code, 2);
}

// The record the server makes describes the host's own program file.
TEST_F(OptionsProgramTest, VersionDescribesTheHostProgram) {
  std::vector<unsigned char> resource;
  ASSERT_EQ(platform::win32::ReadVersionResource(ZELTO_HOST, resource), 0u);
  struct stat st {};
  ASSERT_EQ(stat(ZELTO_HOST, &st), 0);
  std::tm parts{};
  ASSERT_NE(gmtime_r(&st.st_mtime, &parts), nullptr);
  char written[32];
  std::strftime(written, sizeof written, "%Y-%m-%d %H:%M:%S UTC", &parts);

  const Outcome version = Zelto({"version"});
  EXPECT_EQ(version.exit_code, 0) << version.err;
  EXPECT_EQ(version.out, "record: " + std::to_string(12 + resource.size()) +
                             " bytes\nprogram written: " + written +
                             "\nfile version: 1.0.0.0\nproduct version: 1.0.0.0\n"
                             "CompanyName: Zelto\nFileDescription: Stand-in jukebox host\n"
                             "FileVersion: 1.0\nInternalName: zelto\nOriginalFilename: zelto\n"
                             "ProductName: Zelto stand-in host\nProductVersion: 1.0\n");
}

}  // namespace
}  // namespace host_test
