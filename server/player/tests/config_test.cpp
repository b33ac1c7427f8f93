// The configuration, player-data and album-name methods on a whole PC: the server library
// loaded through the hive, the drivers the machine's profile calls for, simulated players, and
// a user who works the options sheet, with the process state the methods share in view.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "machine/pc.h"
#include "platform/com/com_library.h"
#include "platform/owl/owl.h"
#include "platform/owl/resources.h"
#include "platform/owl/testing/scripted_user.h"
#include "platform/owl/window_system.h"
#include "platform/win32/library.h"
#include "platform/win32/registry_api.h"
#include "platform/win32/testing/test_machine.h"
#include "protocol/errors.h"
#include "server/device/connsettings.h"
#include "server/device/kvdriver.h"
#include "server/device/registry_root.h"
#include "server/device/winver.h"
#include "server/player/globals.h"
#include "server/player/interfaces.h"
#include "server/ui/optsheet.h"
#include "server/ui/pagehelp.h"
#include "server/ui/resources.h"

namespace zelto::player::testing {
namespace {

using ::testing::ElementsAre;

constexpr char kSheetTitle[] = "Configure Kelvadro/Pelorivane Software";

HRESULT Code(std::uint32_t code) {
  return static_cast<HRESULT>(code);
}

class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest() {
    // A new process: settings and the system's version are read afresh.
    ForgetConnectionSettings();
    ForgetWindowsVersion();
  }

  void TearDown() override {
    // The host lets the player go and takes its window back.
    if (config_ != nullptr) config_->Init(1, nullptr);
    if (config_ != nullptr) config_->Release();
    config_ = nullptr;
    if (ole_) OleUninitialize();
    EXPECT_EQ(GetModuleHandleA(kZeltoServerName), nullptr);
    pc_.reset();
    ForgetConnectionSettings();
    ForgetWindowsVersion();
  }

  // The PC of `profile` on the virtual clock with the server registered, and one player object
  // made as the launcher makes it. `settings` are stored before the object reads them.
  void Build(std::string_view profile, const std::function<void()>& settings = {}) {
    platform::win32::testing::TestMachine::WriteFile(scratch_.path() / "profile", profile);
    pc_ =
        std::make_unique<machine::Pc>(platform::win32::MachineConfig::ForDirectory(scratch_.path()),
                                      platform::ClockMode::kVirtual);
    ASSERT_TRUE(pc_->built()) << pc_->errors().front();
    ASSERT_EQ(OleInitialize(nullptr), S_OK);
    ole_ = true;
    const std::string server =
        platform::win32::TheMachine().WindowsPath(ZELTO_IZELTOKV).value_or("");
    const HMODULE module = LoadLibraryA(server.c_str());
    ASSERT_NE(module, nullptr) << GetLastError();
    FreeLibrary(module);
    if (settings) settings();
    ASSERT_EQ(CoCreateInstance(CLSID_ZeltoPlayer, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IZeltoPlayerConfig, reinterpret_cast<void**>(&config_)),
              S_OK);
    ASSERT_NE(Globals().Driver, nullptr);
  }

  static void StoreSetting(const char* name, DWORD value) {
    const std::string key = std::string(RegistryRoot) + "\\ParallelPort";
    HKEY handle = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &handle, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(handle, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                             sizeof value),
              ERROR_SUCCESS);
    RegCloseKey(handle);
  }

  // The host's window, introduced to the object as a jukebox host does.
  HWND IntroduceHost() {
    host_.Attr.Style = WS_OVERLAPPED | WS_VISIBLE;
    EXPECT_TRUE(host_.Create());
    EXPECT_EQ(config_->Init(1, host_.GetHandle()), S_OK);
    return host_.GetHandle();
  }

  // The sheet's windows as the user finds them: the sheet is the active window.
  HWND Sheet() const { return user_.ActiveWindow(); }
  HWND HiddenParent() const { return GetWindow(Sheet(), GW_OWNER); }

  std::size_t Connects(sim::Player& player) const {
    return player.trace().Count(sim::ExchangeKind::kConnect);
  }

  platform::win32::testing::ScratchDirectory scratch_;
  platform::owl::ScopedWindowSystem ui_;
  platform::owl::testing::ScriptedUser user_{ui_.system()};
  TWindow host_{static_cast<TWindow*>(nullptr), "Jukebox"};
  std::unique_ptr<machine::Pc> pc_;
  bool ole_ = false;
  IZeltoPlayerConfig* config_ = nullptr;
};

// The launcher's call: no host window was ever given, so the sheet's hidden parent has no owner
// and is never shown; the sheet opens on the Tone page, its help is there, and nothing is asked
// of the user beyond the sheet.
TEST_F(ConfigTest, WithoutAHostTheSheetHasAHiddenParentOfItsOwn) {
  Build("");
  ASSERT_EQ(Globals().HostWindowAlias, nullptr);
  user_
      .Then([&] {
        EXPECT_EQ(user_.Caption(), kSheetTitle);
        EXPECT_EQ(user_.SelectedTab(), static_cast<int>(kTonePageIndex));
        const HWND hidden = HiddenParent();
        ASSERT_NE(hidden, nullptr);
        char title[32] = {};
        GetWindowTextA(hidden, title, sizeof title);
        EXPECT_STREQ(title, "Kelvadro");
        EXPECT_EQ(GetWindow(hidden, GW_OWNER), nullptr);
        EXPECT_EQ(GetParent(hidden), nullptr);
        EXPECT_FALSE(IsWindowVisible(hidden));
        EXPECT_TRUE(IsIconic(hidden));
      })
      .ThenPress(IDHELP)
      .ThenPress(IDCANCEL);
  EXPECT_EQ(config_->ShowConfiguration(1), S_OK);
  ASSERT_EQ(user_.HelpRequests().size(), 1u);
  EXPECT_EQ(user_.HelpRequests()[0].data, static_cast<ULONG_PTR>(IDD_TONE));
  EXPECT_NE(user_.HelpRequests()[0].topic, nullptr);
  EXPECT_TRUE(user_.Boxes().empty());
  // The hidden parent went with the sheet.
  for (const HWND window : ui_.system().TopLevelWindows()) {
    char title[64] = {};
    GetWindowTextA(window, title, sizeof title);
    EXPECT_STRNE(title, "Kelvadro");
    EXPECT_STRNE(title, kSheetTitle);
  }
}

// While a client holds the player the sheet is refused with the box, and the player stays held.
TEST_F(ConfigTest, TheSheetIsRefusedWhileThePlayerIsConnected) {
  Build("usb.0 = kelvadro-dock\n");
  const HWND host = IntroduceHost();
  KelvadroDriver& driver = *Globals().Driver;
  ASSERT_TRUE(driver.Connect(GetConnectionSettings()->ConnectTimeout));

  user_.ThenAnswer(IDOK);
  EXPECT_EQ(config_->ShowConfiguration(1), Code(ZELTO_E_DLL_BUSY));
  ASSERT_EQ(user_.Boxes().size(), 1u);
  const platform::win32::MessageBoxRequest box = user_.Boxes()[0];
  EXPECT_EQ(box.owner, host);
  EXPECT_EQ(box.caption, "Configure Kelvadro/Pelorivane Error");
  EXPECT_EQ(box.text,
            "Cannot run the configuration program:\nAnother application is accessing the "
            "Kelvadro/Pelorivane");
  EXPECT_EQ(box.type, 0x10030u);
  EXPECT_TRUE(driver.connected);
  EXPECT_TRUE(pc_->player(0)->connected());
  EXPECT_EQ(Globals().Driver, &driver);
}

// The host's call: the hidden parent belongs to the host's window, so the sheet comes over it.
TEST_F(ConfigTest, WithAHostTheHiddenParentBelongsToTheHostsWindow) {
  Build("");
  const HWND host = IntroduceHost();
  user_
      .Then([&] {
        EXPECT_EQ(user_.Caption(), kSheetTitle);
        const HWND hidden = HiddenParent();
        ASSERT_NE(hidden, nullptr);
        EXPECT_NE(hidden, host);
        EXPECT_EQ(GetWindow(hidden, GW_OWNER), host);
        EXPECT_FALSE(IsWindowVisible(hidden));
        // The sheet is modal over its own parent.
        EXPECT_FALSE(user_.Enabled(hidden));
      })
      .ThenPress(IDCANCEL);
  EXPECT_EQ(config_->ShowConfiguration(1), S_OK);
}

// The first call finds a Pelorivane: it connects once, reads the firmware, lets the player go
// again before the sheet shows, and opens on the Connection page; the USB driver gives no port
// table. The next call knows the firmware and connects no more.
TEST_F(ConfigTest, AFirstCallReadsThePelorivaneOnce) {
  Build("usb.0 = pelorivane\n");
  sim::Player& player = *pc_->player(0);
  ASSERT_EQ(Globals().FirmwareWord, kFirmwareUnknown);
  ASSERT_EQ(DeviceNameText(), "(no device detected)");
  user_
      .Then([&] {
        EXPECT_EQ(user_.SelectedTab(), static_cast<int>(kConnectionPageIndex));
        EXPECT_EQ(Globals().FirmwareWord, player.identity().firmware_word);
        EXPECT_FALSE(Globals().Driver->connected);
        EXPECT_FALSE(player.connected());
        EXPECT_EQ(Globals().PortAddressTable, nullptr);
        for (const int row : {IDC_LPT1_ADDRESS, IDC_LPT2_ADDRESS, IDC_LPT3_ADDRESS}) {
          EXPECT_FALSE(user_.Visible(row)) << row;
        }
        EXPECT_TRUE(user_.Enabled(IDC_PORT_LPT2));
      })
      .ThenPress(IDCANCEL);
  EXPECT_EQ(config_->ShowConfiguration(1), S_OK);
  EXPECT_EQ(Connects(player), 1u);
  // The model name was read afresh.
  EXPECT_EQ(DeviceNameText(), "Pelorivane");
  EXPECT_TRUE(Globals().PelorivaneNameFlag);
  EXPECT_STREQ(Globals().ErrorCaption, "Pelorivane Error");

  user_
      .Then([&] {
        // The firmware is known, so this call read nothing and chose no page.
        EXPECT_EQ(user_.SelectedTab(), static_cast<int>(kTonePageIndex));
        user_.SelectTab(kAboutPageIndex);
      })
      .Then([&] {
        EXPECT_THAT(user_.Text(IDC_VERSION_TEXT), ::testing::HasSubstr(" Firmware Version "));
      })
      .ThenPress(IDCANCEL);
  EXPECT_EQ(config_->ShowConfiguration(1), S_OK);
  EXPECT_EQ(Connects(player), 1u);
  EXPECT_EQ(Globals().FirmwareWord, player.identity().firmware_word);
}

// The parallel-port driver reports the ports' addresses: the Connection page shows them while
// the sheet runs, and the table is gone afterwards. ReadPlayerData hands out the same table.
TEST_F(ConfigTest, ThePortTableOfTheParallelPortDriver) {
  Build("lpt.1 = kelvadro-dock\nlpt.2 = none\n");
  ASSERT_EQ(Globals().Driver->openKind, KelvadroDriver::kOpenParallel);
  user_
      .Then([&] {
        // A Kelvadro: the Tone page.
        EXPECT_EQ(user_.SelectedTab(), static_cast<int>(kTonePageIndex));
        ASSERT_NE(Globals().PortAddressTable, nullptr);
        EXPECT_EQ(Globals().PortAddressTable[0], 0x378u);
        EXPECT_EQ(Globals().PortAddressTable[1], 0x278u);
        EXPECT_EQ(Globals().PortAddressTable[2], 0u);
        user_.SelectTab(kConnectionPageIndex);
      })
      .Then([&] {
        EXPECT_EQ(user_.Text(IDC_LPT1_ADDRESS), "0378");
        EXPECT_EQ(user_.Text(IDC_LPT2_ADDRESS), "0278");
        EXPECT_FALSE(user_.Enabled(IDC_PORT_LPT3));
      })
      .ThenPress(IDCANCEL);
  EXPECT_EQ(config_->ShowConfiguration(1), S_OK);
  EXPECT_EQ(Globals().PortAddressTable, nullptr);
  EXPECT_EQ(Globals().FirmwareWord, pc_->lpt_player(1)->identity().firmware_word);
  EXPECT_FALSE(pc_->lpt_player(1)->connected());

  unsigned char table[20];
  std::memset(table, 0xCC, sizeof table);
  EXPECT_EQ(config_->ReadPlayerData(table, 20), S_OK);
  const unsigned char expected[20] = {0x78, 0x03, 0,    0,    0x78, 0x02, 0,    0,    0,    0,
                                      0,    0,    0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};
  EXPECT_EQ(std::memcmp(table, expected, sizeof table), 0);
  std::memset(table, 0xCC, sizeof table);
  EXPECT_EQ(config_->ReadPlayerData(table, 4), S_OK);
  EXPECT_EQ(std::memcmp(table, expected, 4), 0);
  EXPECT_EQ(table[4], 0xCC);
  for (const int size : {3, 0, -1, -12}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(config_->ReadPlayerData(table, size), Code(ZELTO_E_UNEXPECTED));
  }
  EXPECT_EQ(config_->ReadPlayerData(nullptr, 12), Code(ZELTO_E_UNEXPECTED));
}

TEST_F(ConfigTest, TheUsbDriverGivesNoPlayerData) {
  Build("usb.0 = kelvadro-dock\n");
  unsigned char table[12] = {};
  EXPECT_EQ(config_->ReadPlayerData(table, 12), Code(ZELTO_E_UNEXPECTED));
}

// Saved settings (OK, or Apply and then Cancel) bring a new player-access object that tries
// both drivers, whatever driver mode is stored; Cancel alone, or a sheet that cannot be shown,
// keeps the object.
TEST_F(ConfigTest, SavedSettingsBringANewPlayerAccessObjectInEitherMode) {
  const platform::owl::ModuleResources none{};
  const struct {
    const char* what;
    std::function<void(platform::owl::testing::ScriptedUser&)> script;
    bool resources;
    bool replaced;
  } cases[] = {
      {"OK", [](auto& user) { user.ThenPress(IDOK); }, true, true},
      // The Connection page enables Apply as soon as it is shown.
      {"Apply, then Cancel",
       [](auto& user) {
         user.Then([&user] { user.SelectTab(kConnectionPageIndex); })
             .ThenPress(ID_APPLY_NOW)
             .ThenPress(IDCANCEL);
       },
       true, true},
      {"Cancel", [](auto& user) { user.ThenPress(IDCANCEL); }, true, false},
      {"the close box", [](auto& user) { user.Then([&user] { user.Close(); }); }, true, false},
      {"a sheet that cannot be shown", [](auto&) {}, false, false},
  };
  // Only the parallel port, where nothing is attached; the Pelorivane is on USB.
  Build("usb.0 = pelorivane\n", [] { StoreSetting("DriverMode", 1); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    KelvadroDriver* before = Globals().Driver;
    ASSERT_EQ(before->driverMode, KelvadroDriver::kModeParallel);
    // Marks the object, which a new one at the same address would not carry.
    before->audioBytesSent = 0xABCD;
    c.script(user_);
    const HINSTANCE library = Globals().LibraryModule->GetHandle();
    const platform::owl::ModuleResources* bound = nullptr;
    if (!c.resources) bound = platform::owl::BindModuleResources(library, &none);
    EXPECT_EQ(config_->ShowConfiguration(1), S_OK);
    if (!c.resources) platform::owl::BindModuleResources(library, bound);
    KelvadroDriver* after = Globals().Driver;
    ASSERT_NE(after, nullptr);
    if (c.replaced) {
      EXPECT_EQ(after->audioBytesSent, 0u);
      // The Either mode found the Pelorivane on USB.
      EXPECT_EQ(after->openKind, KelvadroDriver::kOpenUsb);
      EXPECT_EQ(after->driverMode, KelvadroDriver::kModeUsb);
      EXPECT_FALSE(after->connected);
      // The stored mode is left for the next process.
      EXPECT_EQ(GetConnectionSettings()->DriverMode, 1u);
      // Back to the stored mode for the next case: the last object's release and a new first.
      config_->Release();
      config_ = nullptr;
      ASSERT_EQ(CoCreateInstance(CLSID_ZeltoPlayer, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_IZeltoPlayerConfig, reinterpret_cast<void**>(&config_)),
                S_OK);
    } else {
      EXPECT_EQ(after, before);
      EXPECT_EQ(after->audioBytesSent, 0xABCDu);
    }
    EXPECT_EQ(user_.StepsLeft(), 0u);
  }
  EXPECT_EQ(Connects(*pc_->player(0)), 0u);
}

// The album name the host sets for the next Pelorivane downloads: at most 43 characters; a
// longer one leaves the name as it was, and none clears it.
TEST_F(ConfigTest, TheHostNamesTheAlbum) {
  Build("");
  const std::string longest(43, 'x');
  EXPECT_EQ(config_->SetAlbumName(longest.c_str()), S_OK);
  ASSERT_NE(Globals().HostAlbumName.get(), nullptr);
  EXPECT_EQ(Globals().HostAlbumName.get(), longest);
  EXPECT_EQ(config_->SetAlbumName((longest + "y").c_str()), Code(ZELTO_E_UNEXPECTED));
  EXPECT_EQ(Globals().HostAlbumName.get(), longest);
  EXPECT_EQ(config_->SetAlbumName("Blue Train"), S_OK);
  EXPECT_STREQ(Globals().HostAlbumName.get(), "Blue Train");
  EXPECT_EQ(config_->SetAlbumName(""), S_OK);
  EXPECT_STREQ(Globals().HostAlbumName.get(), "");
  EXPECT_EQ(config_->SetAlbumName(nullptr), S_OK);
  EXPECT_EQ(Globals().HostAlbumName.get(), nullptr);
}

// The library's attach gives its module object the library's own resources, found through its
// instance; they go with the library.
TEST_F(ConfigTest, TheLibrarysModuleHoldsItsResourcesWhileItIsLoaded) {
  Build("");
  const HMODULE library = GetModuleHandleA(kZeltoServerName);
  ASSERT_NE(Globals().LibraryModule, nullptr);
  EXPECT_EQ(Globals().LibraryModule->GetHandle(), library);
  EXPECT_EQ(Globals().LibraryModule->GetName(), nullptr);
  for (const WORD id : {IDD_TONE, IDD_CONNECTION, IDD_ABOUT, IDD_PROGRESS, IDD_ALBUM_NAME}) {
    EXPECT_NE(platform::owl::FindDialogTemplate(library, MAKEINTRESOURCEA(id)), nullptr) << id;
  }
  config_->Release();
  config_ = nullptr;
  CoFreeUnusedLibraries();
  ASSERT_EQ(GetModuleHandleA(kZeltoServerName), nullptr);
  EXPECT_EQ(Globals().LibraryModule, nullptr);
  EXPECT_EQ(platform::owl::FindDialogTemplate(library, MAKEINTRESOURCEA(IDD_TONE)), nullptr);
}

}  // namespace
}  // namespace zelto::player::testing
