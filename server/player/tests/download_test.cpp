// The track download end to end, as the jukebox host meets it: the server library loaded only
// through the machine's hive, the player object's DownloadTrack, the USB driver and a simulated
// Kelvadro or Pelorivane in the PC assembly, on the virtual clock, with a scripted user at the
// boxes and dialogs and a watcher that acts on the progress window while the audio goes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "machine/pc.h"
#include "platform/clock/clock.h"
#include "platform/com/com_library.h"
#include "platform/owl/testing/scripted_user.h"
#include "platform/owl/window_system.h"
#include "platform/registry/registry.h"
#include "platform/win32/library.h"
#include "platform/win32/testing/test_machine.h"
#include "protocol/errors.h"
#include "server/device/connsettings.h"
#include "server/device/registry_root.h"
#include "server/device/winver.h"
#include "server/player/globals.h"
#include "server/player/interfaces.h"
#include "server/ui/resources.h"
#include "sim/usb_unit.h"

namespace {

namespace fs = std::filesystem;
using platform::owl::Presenter;
using platform::owl::WaitResult;
using platform::owl::WindowChange;

HRESULT Code(std::uint32_t code) {
  return static_cast<HRESULT>(code);
}

// Sees every text a window takes, and lets the test act on it; waiting for the user is the
// scripted user's.
class Watcher : public Presenter {
 public:
  std::function<void(HWND window, const std::string& text)> on_text;
  std::vector<std::string> captions;  // of the progress window, in order
  std::vector<std::string> progress;  // the progress line's texts, in order

  void WindowChanged(HWND window, WindowChange change) override {
    if (change != WindowChange::kText) return;
    const platform::owl::Window* record = platform::owl::TheWindowSystem().Find(window);
    if (record == nullptr) return;
    const std::string text = record->text;
    if (record->parent == nullptr && text.rfind("Download file to ", 0) == 0) {
      captions.push_back(text);
    }
    if (record->parent != nullptr && record->id == IDC_PROGRESS_TEXT) progress.push_back(text);
    // A copy runs, so that the callback may replace itself.
    if (const auto callback = on_text) callback(window, text);
  }
  WaitResult WaitForInput(const platform::owl::InputWait& wait) override {
    return platform::owl::TheWindowSystem().headless().WaitForInput(wait);
  }
};

// An MP3 file: an optional ID3v2.3 tag with title, artist and album, then `audio` bytes.
std::string Mp3(std::size_t audio, const std::string& title = {}, const std::string& album = {}) {
  std::string tag;
  if (!title.empty() || !album.empty()) {
    std::string frames;
    const auto frame = [&frames](const char* id, const std::string& text) {
      const std::size_t size = text.size() + 1;
      frames += id;
      frames += std::string{'\0', '\0', static_cast<char>(size >> 8), static_cast<char>(size)};
      frames += std::string(3, '\0') + text;
    };
    if (!title.empty()) frame("TIT2", title);
    frame("TPE1", "The Testers");
    if (!album.empty()) frame("TALB", album);
    const std::size_t size = frames.size();
    tag = std::string("ID3\x03\x00\x00", 6) + static_cast<char>((size >> 21) & 0x7F) +
          static_cast<char>((size >> 14) & 0x7F) + static_cast<char>((size >> 7) & 0x7F) +
          static_cast<char>(size & 0x7F) + frames;
  }
  std::string bytes(audio, '\0');
  for (std::size_t i = 0; i < audio; ++i)
    bytes[i] = static_cast<char>((i * 7 + title.size()) & 0xFF);
  return tag + bytes;
}

class DownloadTest : public ::testing::Test {
 protected:
  ~DownloadTest() override { TakeDown(); }

  // The PC of `profile` on the virtual clock, the server registered in its hive, and a player
  // object introduced to the host's window.
  void Build(const std::string& profile, std::optional<std::uint32_t> retries = std::nullopt) {
    BuildStoring(profile,
                 retries ? std::optional(platform::HiveValue::Dword(*retries)) : std::nullopt);
  }
  // The same with "MaxDownloadRetries" stored as `retries`, whatever its type.
  void BuildStoring(const std::string& profile, const std::optional<platform::HiveValue>& retries) {
    platform::win32::testing::TestMachine::WriteFile(scratch_.path() / "profile", profile);
    ForgetConnectionSettings();
    ForgetWindowsVersion();
    pc_ =
        std::make_unique<machine::Pc>(platform::win32::MachineConfig::ForDirectory(scratch_.path()),
                                      platform::ClockMode::kVirtual);
    ASSERT_TRUE(pc_->built());
    if (retries) {
      const std::string key = std::string(RegistryRoot) + "\\Parameters";
      ASSERT_EQ(Hive().CreateKey(key), platform::HiveStatus::kOk);
      ASSERT_EQ(Hive().SetValue(key, "MaxDownloadRetries", retries->type, retries->data),
                platform::HiveStatus::kOk);
    }
    ui_ = std::make_unique<platform::owl::ScopedWindowSystem>(&watcher_);
    user_ = std::make_unique<platform::owl::testing::ScriptedUser>(ui_->system());
    host_ = CreateWindowExA(0, "STATIC", "MusicMatch", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                            nullptr, nullptr);
    // As an installer does: the library's attach registers the class.
    const std::optional<std::string> server = pc_->machine().WindowsPath(ZELTO_IZELTOKV);
    ASSERT_TRUE(server);
    const HMODULE module = LoadLibraryA(server->c_str());
    ASSERT_NE(module, nullptr);
    FreeLibrary(module);
    ASSERT_EQ(OleInitialize(nullptr), S_OK);
    ole_ = true;
    ASSERT_EQ(CoCreateInstance(CLSID_ZeltoPlayer, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IZeltoPlayerConfig, reinterpret_cast<void**>(&player_)),
              S_OK);
    ASSERT_EQ(player_->Init(1, host_), S_OK);
  }

  void TakeDown() {
    if (player_ != nullptr) {
      player_->Init(1, nullptr);
      player_->Release();
      player_ = nullptr;
      CoFreeUnusedLibraries();
    }
    if (ole_) OleUninitialize();
    ole_ = false;
    if (host_ != nullptr) DestroyWindow(host_);
    host_ = nullptr;
    user_.reset();
    ui_.reset();
    pc_.reset();
    ForgetConnectionSettings();
    ForgetWindowsVersion();
  }

  // The machine's hive, which the PC installed as the process's.
  static platform::Hive& Hive() { return platform::TheHive(); }

  // A file on drive C: its Windows path.
  std::string File(const std::string& name, const std::string& contents) {
    platform::win32::testing::TestMachine::WriteFile(scratch_.path() / "drive_c" / "music" / name,
                                                     contents);
    return "C:\\music\\" + name;
  }
  fs::path HostFile(const std::string& name) const {
    return scratch_.path() / "drive_c" / "music" / name;
  }

  HRESULT Send(const std::string& file, int position = -1) {
    return player_->DownloadTrack(1, 0, position, file.c_str());
  }
  int Count() {
    int count = -1;
    EXPECT_EQ(player_->GetTrackCount(1, 0, &count), S_OK);
    return count;
  }
  // The names the host lists.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    const int count = Count();
    for (int i = 0; i < count; ++i) {
      char* name = nullptr;
      EXPECT_EQ(player_->GetTrackInfo(1, 0, i, &name, nullptr), S_OK);
      names.emplace_back(name != nullptr ? name : "");
    }
    return names;
  }
  sim::Player& Player() { return *pc_->player(0); }
  HWND ProgressButton(HWND window, int id) {
    return GetDlgItem(platform::owl::TheWindowSystem().TopLevel(window), id);
  }
  // Runs `act` once, at the first progress text that shows `percent` or more.
  void AtProgress(int percent, std::function<void(HWND window)> act) {
    watcher_.on_text = [this, percent, act](HWND window, const std::string& text) {
      if (text.rfind("Done: ", 0) != 0 || std::stoi(text.substr(6)) < percent) return;
      watcher_.on_text = nullptr;
      act(window);
    };
  }
  // Presses the progress window's `id` at `percent`, as the user would.
  void PressAt(int percent, int id) {
    AtProgress(percent, [this, id](HWND window) { user_->Press(ProgressButton(window, id)); });
  }

  platform::win32::testing::ScratchDirectory scratch_;
  std::unique_ptr<machine::Pc> pc_;
  Watcher watcher_;
  std::unique_ptr<platform::owl::ScopedWindowSystem> ui_;
  std::unique_ptr<platform::owl::testing::ScriptedUser> user_;
  HWND host_ = nullptr;
  bool ole_ = false;
  IZeltoPlayerConfig* player_ = nullptr;
};

// --- positions -----------------------------------------------------------------------------------

TEST_F(DownloadTest, PositionsUpTo254AreTakenAndNegativeOnesAskForNoMove) {
  Build("usb.0 = kelvadro-dock\n");
  const std::string file = File("a.mp3", Mp3(3000));
  // Each row: the position, the result, and the tracks on the player afterwards.
  const std::pair<int, std::pair<std::uint32_t, int>> cases[] = {
      {254, {ZELTO_S_OK, 1}},  // track 255: it is the last one already, no move
      {255, {ZELTO_E_UNEXPECTED, 1}}, {-1, {ZELTO_S_OK, 2}},
      {-5, {ZELTO_S_OK, 3}},          {0x7FFFFFFF, {ZELTO_E_UNEXPECTED, 3}},
  };
  for (const auto& [position, outcome] : cases) {
    SCOPED_TRACE(position);
    EXPECT_EQ(Send(file, position), Code(outcome.first));
    EXPECT_EQ(Count(), outcome.second);
  }
  EXPECT_TRUE(user_->Boxes().empty());
}

TEST_F(DownloadTest, PositionZeroWithTenTracksMovesTheNewTrackFirst) {
  Build("usb.0 = kelvadro-dock\n");
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(Send(File("t" + std::to_string(i) + ".mp3", Mp3(1000 + i))), S_OK);
  }
  // Position 10 with ten tracks: the new track is the eleventh already.
  ASSERT_EQ(Send(File("last.mp3", Mp3(2000)), 10), S_OK);
  std::vector<std::string> names = Names();
  ASSERT_EQ(names.size(), 11u);
  EXPECT_EQ(names.front(), "t0.mp3");
  EXPECT_EQ(names.back(), "last.mp3");
  // Position 0: the new track, number 12, becomes number 1.
  ASSERT_EQ(Send(File("first.mp3", Mp3(2000)), 0), S_OK);
  names = Names();
  ASSERT_EQ(names.size(), 12u);
  EXPECT_EQ(names.front(), "first.mp3");
  EXPECT_EQ(names[1], "t0.mp3");
  EXPECT_EQ(names.back(), "last.mp3");
}

// --- the two header layouts ---------------------------------------------------------------------

TEST_F(DownloadTest, AKelvadroHeaderHasTheNameTheLengthAndTheToneBlockAndZerosAfter) {
  Build("usb.0 = kelvadro-dock\n");
  ASSERT_EQ(Send(File("song.mp3", Mp3(10'000, "Title", "Album"))), S_OK);
  ASSERT_EQ(Player().memory().count(), 1u);
  const sim::StoredTrack& track = Player().memory().at(0);
  const auto& h = track.header.bytes;
  EXPECT_STREQ(reinterpret_cast<const char*>(h.data()), "C:\\music\\song.mp3");
  EXPECT_EQ(protocol::LoadU32(&h[172]), track.audio.size());
  // The flat tone block: 0 dB, 0 dB, its prefactor, end pause 12.
  EXPECT_EQ(h[179], 12);
  for (std::size_t i = 180; i < 192; ++i) EXPECT_EQ(h[i], 0) << i;
  for (std::size_t i = std::strlen("C:\\music\\song.mp3"); i < 172; ++i) EXPECT_EQ(h[i], 0) << i;
}

TEST_F(DownloadTest, APelorivaneHeaderHasItsNamesTheLengthAndTheEndPauseAndZerosBetween) {
  Build("usb.0 = pelorivane\n");
  user_->ThenPress(IDOK);  // the album the tag proposes
  ASSERT_EQ(Send(File("song.mp3", Mp3(10'000, std::string(43, 'T'), "Album"))), S_OK);
  ASSERT_EQ(Player().memory().count(), 1u);
  const sim::StoredTrack& track = Player().memory().at(0);
  const auto& h = track.header.bytes;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.data())), std::string(43, 'T'));
  // Three names of at most 44 bytes each end by 132 at the latest.
  for (std::size_t i = 132; i < 187; ++i) EXPECT_EQ(h[i], 0) << i;
  EXPECT_EQ(protocol::LoadU32(&h[187]), track.audio.size());
  EXPECT_EQ(h[191], 12);
  EXPECT_EQ(track.album, "Album");
}

// --- the album name, once per connection
// ----------------------------------------------------------

TEST_F(DownloadTest, TheAlbumIsAskedForOnlyBeforeTheFirstTrackOfAConnection) {
  Build("usb.0 = pelorivane\n");
  user_->Then([this] { EXPECT_EQ(user_->Text(IDC_ALBUM_EDIT), "Road Songs"); })
      .Then([this] { user_->Type(IDC_ALBUM_EDIT, "Summer"); })
      .ThenPress(IDOK);
  ASSERT_EQ(Send(File("one.mp3", Mp3(4000, "One", "Road Songs"))), S_OK);
  EXPECT_EQ(user_->StepsLeft(), 0u);
  // The same connection: no dialog (the script is empty, so one would strand it).
  ASSERT_EQ(Send(File("two.mp3", Mp3(4000, "Two", "Other"))), S_OK);
  EXPECT_EQ(user_->Stranded(), 0);
  ASSERT_EQ(Player().memory().count(), 2u);
  EXPECT_EQ(Player().memory().at(0).album, "Summer");
  EXPECT_EQ(Player().memory().at(1).album, "Summer");

  // The host hands the player back and takes it again: a new connection asks again.
  ASSERT_EQ(player_->Init(1, nullptr), S_OK);
  ASSERT_EQ(player_->Init(1, host_), S_OK);
  user_->ThenPress(IDOK);
  ASSERT_EQ(Send(File("three.mp3", Mp3(4000, "Three", "Winter"))), S_OK);
  EXPECT_EQ(user_->StepsLeft(), 0u);
  EXPECT_EQ(Player().memory().at(2).album, "Winter");
}

TEST_F(DownloadTest, ACancelledAlbumNameCancelsTheDownload) {
  Build("usb.0 = pelorivane\n");
  user_->ThenPress(IDCANCEL);
  EXPECT_EQ(Send(File("one.mp3", Mp3(4000, "One", "A"))), Code(ZELTO_E_CANCELLED));
  EXPECT_EQ(Player().memory().count(), 0u);
}

// As IZeltoPlayerConfig::SetAlbumName keeps the host's album name.
void SetHostAlbumName(const char* album) {
  char* name = album != nullptr ? new char[std::strlen(album) + 1] : nullptr;
  if (name != nullptr) std::strcpy(name, album);
  Globals().HostAlbumName = QD::auto_array<char>(name);
}

TEST_F(DownloadTest, TheHostsAlbumNameGoesUnchangedAndARefusedOneEndsTheDownload) {
  Build("usb.0 = pelorivane\n");
  // No dialog comes: the script is empty.
  SetHostAlbumName("Caf\xE9 Songs");
  ASSERT_EQ(Send(File("one.mp3", Mp3(4000, "One", "Tag Album"))), S_OK);
  ASSERT_EQ(Player().memory().count(), 1u);
  EXPECT_EQ(Player().memory().at(0).album, "Caf\xE9 Songs") << "not transliterated";
  const auto reconnect = [this] {
    ASSERT_EQ(player_->Init(1, nullptr), S_OK);
    ASSERT_EQ(player_->Init(1, host_), S_OK);
  };
  reconnect();
  SetHostAlbumName("Other");
  ASSERT_EQ(Send(File("two.mp3", Mp3(4000, "Two"))), S_OK);
  EXPECT_EQ(Player().memory().at(1).album, "Other");
  // Back to the first album on a new connection: the player has it and it is not its current
  // one, so it refuses the name, and nothing is sent.
  reconnect();
  SetHostAlbumName("Caf\xE9 Songs");
  EXPECT_EQ(Send(File("three.mp3", Mp3(4000, "Three"))), Code(ZELTO_E_UNEXPECTED));
  EXPECT_EQ(Player().memory().count(), 2u);
  EXPECT_EQ(user_->Stranded(), 0);
  SetHostAlbumName(nullptr);
}

TEST_F(DownloadTest, AWmaFileGoesOnlyWhenTheUserAgrees) {
  Build("usb.0 = kelvadro-dock\n");
  const std::string file = File("song.WMA", Mp3(4000));
  // The host has the model's name by now.
  ASSERT_EQ(player_->Connect(1), S_OK);
  ASSERT_EQ(player_->GetPlayerName(nullptr), Code(ZELTO_E_UNEXPECTED));
  user_->Then([this] {
    ASSERT_NE(user_->Box(), nullptr);
    EXPECT_EQ(user_->Box()->caption, "Kelvadro File Download Warning");
    user_->Answer(IDCANCEL);
  });
  EXPECT_EQ(Send(file), Code(ZELTO_E_FILEOPEN_ERR));
  EXPECT_EQ(Player().memory().count(), 0u);
  user_->ThenAnswer(IDOK);
  EXPECT_EQ(Send(file), S_OK);
  EXPECT_EQ(Player().memory().count(), 1u);
}

// --- Cancel and Cancel All
// --------------------------------------------------------------------------

TEST_F(DownloadTest, CancelSkipsTheTrackAndTheNextGoesNormally) {
  Build("usb.0 = kelvadro-dock\n");
  const std::string big = File("big.mp3", Mp3(400'000));
  PressAt(30, IDC_PROGRESS_CANCEL);
  EXPECT_EQ(Send(big), S_OK);
  EXPECT_EQ(Player().memory().count(), 0u) << "the track was aborted";
  ASSERT_FALSE(watcher_.progress.empty());
  EXPECT_EQ(watcher_.progress.back(), "") << "Cancel empties the progress line";
  EXPECT_EQ(Send(big), S_OK);
  EXPECT_EQ(Player().memory().count(), 1u);
}

TEST_F(DownloadTest, CancelAllStopsEveryDownloadUntilTheHostRefreshes) {
  Build("usb.0 = kelvadro-dock\n");
  const std::string big = File("big.mp3", Mp3(400'000));
  PressAt(30, IDC_PROGRESS_CANCEL_ALL);
  EXPECT_EQ(Send(big), Code(ZELTO_E_CANCELLED));
  EXPECT_EQ(Send(big), Code(ZELTO_E_UNEXPECTED));
  EXPECT_EQ(Player().memory().count(), 0u);
  // Asking for the track count ends it.
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(Send(big), S_OK);
  EXPECT_EQ(Player().memory().count(), 1u);
}

// --- retries -------------------------------------------------------------------------------------

TEST_F(DownloadTest, AFailedTransferIsRetriedOnceWithTheRetryInTheCaption) {
  Build("usb.0 = kelvadro-dock\n");
  // The player refuses one burst of the first attempt.
  Player().faults().RefuseNext(sim::Mask(sim::ExchangeKind::kBurst),
                               protocol::DeviceError::AUDIO_WRITE_OVERRUN, 1, 3);
  EXPECT_EQ(Send(File("song.mp3", Mp3(100'000))), S_OK);
  EXPECT_EQ(Player().memory().count(), 1u);
  EXPECT_NE(std::find(watcher_.captions.begin(), watcher_.captions.end(),
                      "Download file to Kelvadro (Retry 1)"),
            watcher_.captions.end());
  EXPECT_TRUE(user_->Boxes().empty());
}

TEST_F(DownloadTest, ASecondFailureEndsWithTheDownloadErrorBox) {
  Build("usb.0 = kelvadro-dock\n");
  Player().faults().RefuseNext(sim::Mask(sim::ExchangeKind::kBurst),
                               protocol::DeviceError::AUDIO_WRITE_OVERRUN, 2, 3);
  user_->Then([this] {
    ASSERT_NE(user_->Box(), nullptr);
    EXPECT_EQ(user_->Box()->caption, "Kelvadro Download Error");
    EXPECT_NE(user_->Box()->text.find("too much audio data written)"), std::string::npos)
        << user_->Box()->text;
    user_->Answer(IDOK);
  });
  EXPECT_EQ(Send(File("song.mp3", Mp3(100'000))), Code(ZELTO_E_UNEXPECTED));
  EXPECT_EQ(Player().memory().count(), 0u);
  EXPECT_EQ(user_->StepsLeft(), 0u);
}

// "MaxDownloadRetries" as the first object read it: a REG_DWORD 0 gives a track one attempt and
// no retry; a value stored as text is ignored, so a track keeps its one retry and no more.
TEST_F(DownloadTest, TheStoredRetryCountDecidesTheAttempts) {
  const platform::HiveValue text{platform::kRegSz, {'5', 0}};
  struct Case {
    const char* what;
    platform::HiveValue stored;
    unsigned failures;  // attempts in a row that the player refuses
    bool sent;
  };
  const Case cases[] = {
      {"0, one failure", platform::HiveValue::Dword(0), 1, false},
      {"text, one failure", text, 1, true},
      {"text, two failures", text, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BuildStoring("usb.0 = kelvadro-dock\n", c.stored);
    const std::size_t before = Player().memory().count();
    Player().faults().RefuseNext(sim::Mask(sim::ExchangeKind::kBurst),
                                 protocol::DeviceError::AUDIO_WRITE_OVERRUN, c.failures, 3);
    if (!c.sent) user_->ThenAnswer(IDOK);  // the download-error box
    EXPECT_EQ(Send(File("song.mp3", Mp3(100'000))), c.sent ? S_OK : Code(ZELTO_E_UNEXPECTED));
    EXPECT_EQ(Player().memory().count(), before + (c.sent ? 1 : 0));
    EXPECT_EQ(user_->StepsLeft(), 0u);
    TakeDown();
  }
}

TEST_F(DownloadTest, AnUnpluggedPlayerThatComesBackOnRetryCostsNoAttempt) {
  // No retries at all: only an attempt that is not counted can save the track.
  Build("usb.0 = kelvadro-dock\n", 0);
  AtProgress(40, [this](HWND) { pc_->UnplugUsb(0); });
  user_->Then([this] {
    ASSERT_NE(user_->Box(), nullptr);
    EXPECT_EQ(user_->Box()->caption, "Device Connection Error");
    ASSERT_TRUE(pc_->ReplugUsb(0));
    pc_->Settle();
    user_->Answer(IDRETRY);
  });
  EXPECT_EQ(Send(File("song.mp3", Mp3(300'000))), S_OK);
  EXPECT_EQ(user_->StepsLeft(), 0u);
  EXPECT_EQ(Player().memory().count(), 1u);
  EXPECT_NE(std::find(watcher_.captions.begin(), watcher_.captions.end(),
                      "Download file to Kelvadro (Retry 1)"),
            watcher_.captions.end());
}

TEST_F(DownloadTest, AnUnpluggedPlayerLeftOutEndsTheDownloadAsNotConnected) {
  Build("usb.0 = kelvadro-dock\n");
  AtProgress(40, [this](HWND) { pc_->UnplugUsb(0); });
  user_->ThenAnswer(IDCANCEL);
  EXPECT_EQ(Send(File("song.mp3", Mp3(300'000))), Code(ZELTO_E_PLAYER_NOT_CONNECTED));
  EXPECT_EQ(Player().memory().count(), 0u);
}

// The download asks the parallel-port driver for at most three resends of a block: a block the
// player refuses three times with a checksum error still goes in the one attempt, a fourth
// refusal ends the attempt with the driver's error.
TEST_F(DownloadTest, TheParallelPortDriverResendsABlockUpToThreeTimes) {
  for (const unsigned refusals : {3u, 4u}) {
    SCOPED_TRACE(refusals);
    Build("lpt.1 = kelvadro-dock\n", 0);
    sim::Player& player = *pc_->lpt_player(1);
    player.faults().RefuseNext(sim::Mask(sim::ExchangeKind::kBlock),
                               protocol::DeviceError::CHECKSUM_ERROR, refusals, 5);
    const std::size_t before = player.memory().count();
    const bool sent = refusals <= 3;
    if (!sent) {
      user_->Then([this] {
        ASSERT_NE(user_->Box(), nullptr);
        EXPECT_NE(user_->Box()->text.find("(bad connection - too many communication errors)"),
                  std::string::npos)
            << user_->Box()->text;
        user_->Answer(IDOK);
      });
    }
    EXPECT_EQ(Send(File("song.mp3", Mp3(3000))), sent ? S_OK : Code(ZELTO_E_UNEXPECTED));
    EXPECT_EQ(player.memory().count(), before + (sent ? 1 : 0));
    EXPECT_EQ(user_->StepsLeft(), 0u);
    EXPECT_EQ(user_->Boxes().size(), sent ? 0u : 1u);
    TakeDown();
  }
}

// --- the progress line -----------------------------------------------------------------------

// A real transfer's progress line: a track of 4 096 segments (1 048 576 bytes on the wire, in
// 64 KiB pieces of the file) to a player that takes about 8.8 kB a second on the virtual clock,
// two minutes for the track. The percentage counts the file's bytes against the track's length,
// so it grows at every piece and stops short of 100; after 30 s at 25 % the 90 s still to go
// show as 1 m 30 s.
TEST_F(DownloadTest, TheProgressLineCountsThePercentagesAndTheTimeLeft) {
  Build("usb.0 = kelvadro-dock\n");
  sim::UsbUnit* unit = pc_->usb_unit(0);
  ASSERT_NE(unit, nullptr);
  unit->set_burst_time(platform::Nanoseconds::zero());
  unit->set_wire_rate(8772);
  constexpr std::uint32_t kAudio = 255 * 4096;
  constexpr std::uint32_t kLength = 256 * 4096;
  const std::uint32_t start = platform::TheClock().Milliseconds();
  ASSERT_EQ(Send(File("long.mp3", Mp3(kAudio))), S_OK);
  EXPECT_GE(platform::TheClock().Milliseconds() - start, 119'000u);
  std::vector<std::uint32_t> percents;
  std::string at_quarter;
  for (const std::string& text : watcher_.progress) {
    if (text.rfind("Done: ", 0) != 0) continue;
    percents.push_back(static_cast<std::uint32_t>(std::stoul(text.substr(6))));
    if (percents.back() == 25) at_quarter = text;
  }
  std::vector<std::uint32_t> expected;
  for (std::uint32_t done = 0x10000; done < kAudio + 0x10000; done += 0x10000) {
    expected.push_back(std::uint64_t{std::min(done, kAudio)} * 100 / kLength);
  }
  ASSERT_EQ(expected.back(), 99u);
  EXPECT_EQ(percents, expected);
  EXPECT_EQ(at_quarter, "Done: 25%, estimated time left: 1 m 30 s");
}

// A Pelorivane pulled out ends the session at one OK box: a method then fails as the driver
// could not be reached, a download as not connected, and nothing of the track stays.
TEST_F(DownloadTest, APelorivanePulledOutEndsTheSessionAtOneOkBox) {
  for (const bool download : {false, true}) {
    SCOPED_TRACE(download ? "download" : "track count");
    Build("usb.0 = pelorivane\n");
    const std::size_t before = Player().memory().count();
    const auto box_once = [this] {
      ASSERT_NE(user_->Box(), nullptr);
      EXPECT_EQ(user_->Box()->caption, "Device Connection Error");
      EXPECT_EQ(user_->Box()->type, static_cast<UINT>(MB_OK | MB_ICONHAND | MB_SETFOREGROUND));
      EXPECT_NE(user_->Box()->text.find("The current session, including any tracks already "
                                        "downloaded will be lost."),
                std::string::npos)
          << user_->Box()->text;
      user_->Answer(IDOK);
    };
    if (download) {
      user_->ThenPress(IDOK);  // the album the tag proposes
      AtProgress(40, [this](HWND) { pc_->UnplugUsb(0); });
      user_->Then(box_once);
      EXPECT_EQ(Send(File("song.mp3", Mp3(300'000, "Song", "Album"))),
                Code(ZELTO_E_PLAYER_NOT_CONNECTED));
    } else {
      EXPECT_EQ(Count(), static_cast<int>(before));
      pc_->UnplugUsb(0);
      pc_->Settle();
      user_->Then(box_once);
      int count = -1;
      EXPECT_EQ(player_->GetTrackCount(1, 0, &count), Code(ZELTO_E_LOADRES_FAIL));
    }
    EXPECT_EQ(user_->StepsLeft(), 0u);
    EXPECT_EQ(user_->Boxes().size(), 1u);
    EXPECT_EQ(Player().memory().count(), before);
    TakeDown();
  }
}

// --- the file between detection and download
// -------------------------------------------------------

TEST_F(DownloadTest, AFileThatVanishedOrCannotBeReadIsRefusedBeforeAnythingIsSent) {
  Build("usb.0 = kelvadro-dock\n");
  int present = 0;
  ASSERT_EQ(player_->DetectPlayer(&present), S_OK);
  ASSERT_EQ(present, 1);
  const std::string gone = File("gone.mp3", Mp3(1000));
  fs::remove(HostFile("gone.mp3"));
  const std::string folder = File("folder.mp3", Mp3(1000));
  fs::remove(HostFile("folder.mp3"));
  fs::create_directory(HostFile("folder.mp3"));
  EXPECT_EQ(Send(gone), Code(ZELTO_E_FILEOPEN_ERR));
  EXPECT_EQ(Send(folder), Code(ZELTO_E_FILEOPEN_ERR));
  EXPECT_EQ(Send("C:\\no\\such\\folder\\x.mp3"), Code(ZELTO_E_FILEOPEN_ERR));
  EXPECT_EQ(Player().memory().count(), 0u);
  // No track was started: no header block, no audio.
  EXPECT_EQ(Player().trace().Count(sim::ExchangeKind::kBlock), 0u);
  EXPECT_EQ(Player().trace().Count(sim::ExchangeKind::kBurst), 0u);
  EXPECT_TRUE(user_->Boxes().empty());
}

}  // namespace
