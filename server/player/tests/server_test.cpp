// The server library loaded through the hive, with the process state it shares with this test
// in view: the first and the last object's set-up and tear-down, the interface lookup, the
// registry values it reads (also damaged ones), its registration entries, aggregation, the
// server lock, a refused load, and the interfaces' slot order.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/class_factory.h"
#include "platform/com/tunknown.h"
#include "platform/kernel/guid.h"
#include "platform/owl/module.h"
#include "platform/win32/device_io.h"
#include "platform/win32/errors.h"
#include "platform/win32/memory.h"
#include "protocol/errors.h"
#include "server/device/kvdriver.h"
#include "server/device/testing/scripted_driver.h"
#include "server/player/globals.h"
#include "server/player/registration.h"
#include "server/player/tests/com_fixture.h"
#include "server/player/zeltoplayer.h"
#include "server/ui/optsheet.h"
#include "server/ui/progressdlg.h"
#include "server/ui/resources.h"

namespace zelto::player::testing {
namespace {

using platform::HiveValue;
using platform::kRegBinary;
using platform::kRegDword;
using platform::kRegSz;

class PlayerServerTest : public ServerTest {
 protected:
  // A USB unit for the driver to open: the device-access tests' scripted player driver, with
  // its device 0.
  void AttachUnit() {
    kvdriver_testing::RegisterScriptedDriver("kvscript.sys");
    kvdriver_testing::SetScriptedDevices({{"KV_USB_driverDevice0"}});
    kvdriver_testing::LoadScriptedDriver(machine_, "kvscript.sys");
  }

  IZeltoPlayer* NewPlayer() {
    IZeltoPlayer* player = nullptr;
    EXPECT_EQ(Create(IID_IZeltoPlayer, &player), S_OK);
    return player;
  }
};

// ---- first and last object ---------------------------------------------------------------------

TEST_F(PlayerServerTest, TwoObjectsShareOneSetUpAndTheLastReleaseTearsItDown) {
  AttachUnit();
  Install();
  IZeltoPlayer* first = NewPlayer();
  ASSERT_NE(first, nullptr);
  PlayerGlobals& g = Globals();
  EXPECT_EQ(g.InstanceCount, 1u);
  KelvadroDriver* driver = g.Driver;
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(g.MaxDownloadRetries, 1u);
  // The driver opened: the USB unit by its name, in the configured either mode.
  EXPECT_EQ(kvdriver_testing::OpenAttempts(), std::vector<std::string>{"KV_USB_driverDevice0"});
  EXPECT_EQ(driver->openKind, KelvadroDriver::kOpenUsb);
  // The host connects the player.
  ASSERT_TRUE(driver->Connect(5000));
  const HANDLE handle = driver->device->handle;

  // The second object reads nothing and opens nothing: a value stored now is not seen.
  SetValue(Product("Parameters"), "MaxDownloadRetries", HiveValue::Dword(5));
  IZeltoPlayer* second = NewPlayer();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(g.InstanceCount, 2u);
  EXPECT_EQ(g.Driver, driver);
  EXPECT_EQ(g.MaxDownloadRetries, 1u);
  EXPECT_EQ(kvdriver_testing::OpenAttempts().size(), 1u);

  // The download's progress dialog, kept for the next track.
  struct CountedDialog : ProgressMessageDialog {
    explicit CountedDialog(int& gone)
        : ProgressMessageDialog(nullptr, IDD_PROGRESS, Globals().LibraryModule,
                                &Globals().ProgressDialog),
          gone_(gone) {}
    ~CountedDialog() override { ++gone_; }
    int& gone_;
  };
  int dialogs_gone = 0;
  g.ProgressDialog = new CountedDialog(dialogs_gone);

  // Releasing one leaves the player connected, the driver open and the dialog kept.
  g.FirmwareWord = 0x0107;
  kvdriver_testing::ClearLog();
  first->Release();
  EXPECT_EQ(g.InstanceCount, 1u);
  EXPECT_EQ(g.Driver, driver);
  EXPECT_TRUE(driver->connected);
  EXPECT_EQ(g.FirmwareWord, 0x0107u);
  EXPECT_TRUE(kvdriver_testing::Requests().empty());
  EXPECT_NE(g.ProgressDialog, nullptr);
  EXPECT_EQ(dialogs_gone, 0);

  // The second release deletes the player-access object (the player is released and the
  // driver's handle closed) and the progress dialog.
  second->Release();
  EXPECT_EQ(g.InstanceCount, 0u);
  EXPECT_EQ(dialogs_gone, 1);
  EXPECT_EQ(g.ProgressDialog, nullptr);
  EXPECT_EQ(g.Driver, nullptr);
  EXPECT_EQ(g.FirmwareWord, kFirmwareUnknown);
  EXPECT_EQ(kvdriver_testing::RequestCodes(), std::vector<std::uint32_t>{ZELTO_RELEASE});
  DWORD returned = 0;
  EXPECT_FALSE(DeviceIoControl(handle, ZELTO_RELEASE, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

  // A later first object starts over from the registry and opens the driver again.
  IZeltoPlayer* third = NewPlayer();
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(g.MaxDownloadRetries, 5u);
  ASSERT_NE(g.Driver, nullptr);
  EXPECT_EQ(kvdriver_testing::OpenAttempts().size(), 1u);
  third->Release();
}

TEST_F(PlayerServerTest, TheFirstObjectCreatesTheProductKeysEmpty) {
  ASSERT_FALSE(KeyExists(Product()));
  Install();
  // Loading registers the class and nothing else.
  EXPECT_FALSE(KeyExists(Product()));
  IZeltoPlayer* player = NewPlayer();
  ASSERT_NE(player, nullptr);
  for (const char* subkey : {"Parameters", "EQ_Settings"}) {
    SCOPED_TRACE(subkey);
    EXPECT_TRUE(KeyExists(Product(subkey)));
    std::vector<platform::NamedHiveValue> values;
    ASSERT_EQ(hive().EnumerateValues(Product(subkey), values), platform::HiveStatus::kOk);
    EXPECT_TRUE(values.empty());
  }
  // Nothing stored: the built-in defaults.
  EXPECT_EQ(Globals().MaxDownloadRetries, 1u);
  EXPECT_EQ(std::memcmp(&Globals().CurrentEqBlock, &DefaultEqBlock, sizeof(EqBlock)), 0);
  EXPECT_EQ(Globals().Driver->driverMode, KelvadroDriver::kModeEither);
  player->Release();
}

// Keys that cannot be made: every read fails, the defaults stay, and nothing is reported.
TEST_F(PlayerServerTest, KeysThatCannotBeMadeLeaveTheDefaults) {
  Install();
  hive().SetSaveFaultHook([] { return platform::SaveFault::kWrite; });
  IZeltoPlayer* player = NewPlayer();
  ASSERT_NE(player, nullptr);
  EXPECT_FALSE(KeyExists(Product()));
  EXPECT_EQ(Globals().MaxDownloadRetries, 1u);
  EXPECT_EQ(std::memcmp(&Globals().CurrentEqBlock, &DefaultEqBlock, sizeof(EqBlock)), 0);
  ASSERT_NE(Globals().Driver, nullptr);
  EXPECT_EQ(Globals().Driver->openKind, KelvadroDriver::kOpenNone);
  EXPECT_TRUE(user_.Boxes().empty());
  player->Release();
  hive().SetSaveFaultHook({});
}

// Every registry value the server reads, stored as the wrong type or with the wrong length:
// each takes its default and leaves the others readable. A REG_DWORD shorter than 4 bytes is the
// number its bytes make, one longer is not read.
TEST_F(PlayerServerTest, EveryValueReadTakesItsDefaultWhenStoredWrongly) {
  const HiveValue as_text = Text("2");
  const HiveValue too_long = Raw(kRegDword, {2, 0, 0, 0, 0, 0, 0, 0});
  const HiveValue binary = Raw(kRegBinary, {2, 0, 0, 0});
  struct Case {
    const char* subkey;
    const char* name;
    HiveValue stored;
    std::function<std::uint32_t()> read;  // what the server made of it
    std::uint32_t expected;
  };
  const auto retries = [] { return Globals().MaxDownloadRetries; };
  const auto bass = [] { return std::uint32_t{std::uint8_t(Globals().CurrentEqBlock.Bass)}; };
  const auto treble = [] { return std::uint32_t{std::uint8_t(Globals().CurrentEqBlock.Treble)}; };
  const auto prefactor = [] { return std::uint32_t{Globals().CurrentEqBlock.Prefactor}; };
  const auto pause = [] { return std::uint32_t{Globals().CurrentEqBlock.EndPause}; };
  const auto timeout = [] { return GetConnectionSettings()->ConnectTimeout; };
  const auto lpt = [] { return GetConnectionSettings()->LPT; };
  const auto port_mode = [] { return GetConnectionSettings()->PortMode; };
  const auto mode = [] { return Globals().Driver->driverMode; };
  const auto tips = [] { return std::uint32_t{GetConnectionSettings()->UseTooltips}; };
  const Case cases[] = {
      {"Parameters", "MaxDownloadRetries", HiveValue::Dword(0), retries, 0},
      {"Parameters", "MaxDownloadRetries", HiveValue::Dword(3), retries, 3},
      {"Parameters", "MaxDownloadRetries", as_text, retries, 1},
      {"Parameters", "MaxDownloadRetries", binary, retries, 1},
      {"Parameters", "MaxDownloadRetries", too_long, retries, 1},
      {"Parameters", "MaxDownloadRetries", Raw(kRegDword, {2}), retries, 2},
      {"EQ_Settings", "Bass", HiveValue::Dword(0xFFFFFFF0), bass, 0xF0},
      {"EQ_Settings", "Bass", as_text, bass, 0x42},
      {"EQ_Settings", "Bass", too_long, bass, 0x42},
      {"EQ_Settings", "Treble", as_text, treble, 0x24},
      {"EQ_Settings", "Treble", too_long, treble, 0x24},
      {"EQ_Settings", "Prefactor", as_text, prefactor, 0xD2},
      {"EQ_Settings", "Prefactor", too_long, prefactor, 0xD2},
      {"EQ_Settings", "EndPause", as_text, pause, 0x0C},
      {"EQ_Settings", "EndPause", too_long, pause, 0x0C},
      {"ParallelPort", "ConnectTimeout", as_text, timeout, 5000},
      {"ParallelPort", "ConnectTimeout", too_long, timeout, 5000},
      {"ParallelPort", "LPT", as_text, lpt, 0},
      {"ParallelPort", "LPT", too_long, lpt, 0},
      {"ParallelPort", "PortMode", binary, port_mode, 0},
      {"ParallelPort", "PortMode", too_long, port_mode, 0},
      {"ParallelPort", "DriverMode", HiveValue::Dword(1), mode, 1},
      {"ParallelPort", "DriverMode", as_text, mode, 3},
      {"ParallelPort", "DriverMode", too_long, mode, 3},
      {"ParallelPort", "UseTooltips", HiveValue::Dword(0), tips, 0},
      {"ParallelPort", "UseTooltips", as_text, tips, 1},
      {"ParallelPort", "UseTooltips", too_long, tips, 1},
  };
  Install();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.subkey) + "\\" + c.name);
    hive().DeleteTree(Product());
    ForgetConnectionSettings();
    SetValue(Product(c.subkey), c.name, c.stored);
    IZeltoPlayer* player = NewPlayer();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(c.read(), c.expected);
    player->Release();
    // The next case starts from a fresh load, as a new process would.
    CoFreeUnusedLibraries();
    EXPECT_FALSE(ServerLoaded());
  }
}

// What the options sheet stores is what the server reads: after OK the next first object (the
// library loaded afresh, the settings read anew, as in a new process) starts with the pages' tone
// block and driver mode; after Cancel it starts with what was stored before.
TEST_F(PlayerServerTest, TheNextFirstObjectReadsWhatTheOptionsSheetStored) {
  Install();
  IZeltoPlayer* player = NewPlayer();
  ASSERT_NE(player, nullptr);
  // The sheet through the configuration method; then the object goes and a new process makes
  // the next one.
  const auto run_sheet = [&] {
    auto* config = Query<IZeltoPlayerConfig>(player, IID_IZeltoPlayerConfig);
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->ShowConfiguration(1), S_OK);
    EXPECT_EQ(user_.StepsLeft(), 0u);
    config->Release();
    player->Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(ServerLoaded());
    ForgetConnectionSettings();
    MakeEqBlock(&Globals().CurrentEqBlock, 0, 0, 0);
    player = NewPlayer();
  };
  const auto expect_read = [](const EqBlock& block, std::uint32_t mode) {
    EXPECT_EQ(std::memcmp(&Globals().CurrentEqBlock, &block, sizeof block), 0);
    ASSERT_NE(Globals().Driver, nullptr);
    EXPECT_EQ(Globals().Driver->driverMode, mode);
  };
  EqBlock applied{};
  MakeEqBlock(&applied, -5, 12, 12);

  user_
      .Then([&] {
        user_.Slide(IDC_BASS, 20);   // -5 dB
        user_.Slide(IDC_TREBLE, 3);  // +12 dB
        user_.SelectTab(kConnectionPageIndex);
      })
      .ThenPress(IDC_MODE_LPT)
      .ThenPress(IDOK);
  run_sheet();
  ASSERT_NE(player, nullptr);
  expect_read(applied, KelvadroDriver::kModeParallel);

  user_
      .Then([&] {
        user_.Press(IDC_GET_DEFAULT);
        user_.SelectTab(kConnectionPageIndex);
      })
      .ThenPress(IDC_MODE_EITHER)
      .ThenPress(IDCANCEL);
  run_sheet();
  ASSERT_NE(player, nullptr);
  expect_read(applied, KelvadroDriver::kModeParallel);
  player->Release();
}

// ---- interfaces --------------------------------------------------------------------------------

TEST_F(PlayerServerTest, QueryInterfaceFollowsTheIdentityRules) {
  Install();
  IZeltoPlayer* player = NewPlayer();
  ASSERT_NE(player, nullptr);
  auto* config = Query<IZeltoPlayerConfig>(player, IID_IZeltoPlayerConfig);
  auto* version = Query<IQD_Version>(player, IID_IQD_Version);
  ASSERT_NE(config, nullptr);
  ASSERT_NE(version, nullptr);
  auto* again = Query<IZeltoPlayer>(version, IID_IZeltoPlayer);
  // One part serves both player ids; the version part is another pointer.
  EXPECT_EQ(static_cast<void*>(config), static_cast<void*>(player));
  EXPECT_EQ(again, player);
  EXPECT_NE(static_cast<void*>(version), static_cast<void*>(player));
  auto* unknown_1 = Query<IUnknown>(player, IID_IUnknown);
  auto* unknown_2 = Query<IUnknown>(version, IID_IUnknown);
  EXPECT_NE(unknown_1, nullptr);
  EXPECT_EQ(unknown_1, unknown_2);
  EXPECT_EQ(Query<IQD_Version>(unknown_1, IID_IQD_Version), version);

  // Ids that differ from the served ones in their first 32 bits only, or in their last byte
  // only, are other ids.
  IID first_differs = IID_IZeltoPlayer;
  first_differs.Data1 ^= 0x1;
  IID last_differs = IID_IQD_Version;
  last_differs.Data4[7] ^= 0x80;
  for (REFIID iid : {IID_IClassFactory, CLSID_ZeltoPlayer, first_differs, last_differs}) {
    SCOPED_TRACE(platform::GuidToString(iid));
    for (IUnknown* from : {static_cast<IUnknown*>(player), static_cast<IUnknown*>(version)}) {
      void* out = &out;
      EXPECT_EQ(from->QueryInterface(iid, &out), E_NOINTERFACE);
      EXPECT_EQ(out, nullptr);
    }
  }
  for (IUnknown* reference :
       {static_cast<IUnknown*>(config), static_cast<IUnknown*>(version),
        static_cast<IUnknown*>(again), unknown_1, unknown_2, static_cast<IUnknown*>(version)}) {
    reference->Release();
  }
  EXPECT_EQ(Globals().InstanceCount, 1u);
  player->Release();
  EXPECT_EQ(Globals().InstanceCount, 0u);
}

// An outer object aggregates the player: the object's own unknown stays with the outer object,
// the interfaces delegate to it, and only the own unknown's last release ends the object.
TEST_F(PlayerServerTest, AggregatesUnderAnOuterObject) {
  class Outer final : public IUnknown {
   public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
      if (IsEqualIID(iid, IID_IUnknown)) {
        *out = this;
        AddRef();
        return S_OK;
      }
      return inner != nullptr ? inner->QueryInterface(iid, out) : E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++count; }
    ULONG Release() override { return --count; }
    ULONG count = 1;
    IUnknown* inner = nullptr;
  } outer;

  Install();
  IZeltoPlayer* refused = nullptr;
  EXPECT_EQ(Create(IID_IZeltoPlayer, &refused, &outer), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(refused, nullptr);
  EXPECT_EQ(Globals().InstanceCount, 0u);

  ASSERT_EQ(Create(IID_IUnknown, &outer.inner, &outer), S_OK);
  ASSERT_NE(outer.inner, nullptr);
  EXPECT_EQ(outer.count, 1u);
  EXPECT_EQ(Globals().InstanceCount, 1u);
  auto* player = Query<IZeltoPlayer>(outer.inner, IID_IZeltoPlayer);
  ASSERT_NE(player, nullptr);
  EXPECT_EQ(outer.count, 2u);  // the reference went to the outer object
  EXPECT_EQ(Query<IUnknown>(player, IID_IUnknown), &outer);
  auto* version = Query<IQD_Version>(player, IID_IQD_Version);
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(outer.count, 4u);
  EXPECT_EQ(Query<IZeltoPlayerConfig>(&outer, IID_IZeltoPlayerConfig),
            static_cast<IZeltoPlayerConfig*>(static_cast<void*>(player)));
  for (int i = 0; i < 4; ++i) player->Release();
  EXPECT_EQ(outer.count, 1u);
  EXPECT_EQ(Globals().InstanceCount, 1u);
  outer.inner->Release();
  EXPECT_EQ(Globals().InstanceCount, 0u);
  EXPECT_EQ(Globals().Driver, nullptr);
}

// ---- the library -------------------------------------------------------------------------------

TEST_F(PlayerServerTest, TheLibraryStaysLoadedWhileAnObjectLives) {
  Install();
  IZeltoPlayer* player = NewPlayer();
  ASSERT_NE(player, nullptr);
  CoFreeUnusedLibraries();
  EXPECT_TRUE(ServerLoaded());
  EXPECT_EQ(ServerCanUnloadNow(), S_FALSE);
  EXPECT_EQ(static_cast<TRegistrar*>(Globals().Registrar)->GetFactory().LockCount(), 1u);
  // The library's module object names the library: its dialogs' resources come from it.
  ASSERT_NE(Globals().LibraryModule, nullptr);
  EXPECT_EQ(Globals().LibraryModule->GetHandle(), GetModuleHandleA(kZeltoServerName));
  EXPECT_EQ(Globals().LibraryModule->GetName(), nullptr);
  player->Release();
  EXPECT_EQ(ServerCanUnloadNow(), S_OK);
  CoFreeUnusedLibraries();
  EXPECT_FALSE(ServerLoaded());
  // The unload ran the exit routines.
  EXPECT_EQ(static_cast<TRegistrar*>(Globals().Registrar), nullptr);
  EXPECT_EQ(Globals().LibraryModule, nullptr);
}

TEST_F(PlayerServerTest, RegistrationEntriesAreWrittenComparedRewrittenAndRemoved) {
  struct Entry {
    std::string key;
    std::string value;
  };
  const Entry entries[] = {
      {kClassKey, "QD Zelto MusicMatch Interface"},
      {kClassKey + "\\InprocServer32", server_},
      {kClassKey + "\\ProgID", "Zelto-for-MusicMatch.OBJECT.1"},
      {kClassKey + "\\InprocHandler32", "ole32.dll"},
      {"Zelto-for-MusicMatch.OBJECT.1", "QD Zelto MusicMatch Interface"},
      {"Zelto-for-MusicMatch.OBJECT.1\\CLSID", "{7C1F4A61-3E25-4B8D-9F60-2A5D8C41B7E0}"},
  };
  const auto expect_registered = [&] {
    for (const Entry& entry : entries) {
      SCOPED_TRACE(entry.key);
      EXPECT_EQ(Value(Classes(entry.key)), Text(entry.value));
    }
    // No threading model and no type library.
    std::vector<platform::NamedHiveValue> values;
    ASSERT_EQ(hive().EnumerateValues(Classes(kClassKey + "\\InprocServer32"), values),
              platform::HiveStatus::kOk);
    EXPECT_EQ(values.size(), 1u);
    std::vector<std::string> subkeys;
    ASSERT_EQ(hive().EnumerateSubkeys(Classes(kClassKey), subkeys), platform::HiveStatus::kOk);
    EXPECT_EQ(subkeys, (std::vector<std::string>{"InprocHandler32", "InprocServer32", "ProgID"}));
  };

  // Written at the first load.
  Install();
  expect_registered();

  // Compared at every load: entries as they should be are not written again, so a load goes
  // through even when the hive cannot be written.
  hive().SetSaveFaultHook([] { return platform::SaveFault::kWrite; });
  IZeltoPlayer* player = nullptr;
  ASSERT_EQ(Create(IID_IZeltoPlayer, &player), S_OK);
  player->Release();
  CoFreeUnusedLibraries();
  hive().SetSaveFaultHook({});

  // A damaged entry is rewritten at the next load.
  SetValue(Classes(kClassKey + "\\ProgID"), "", Text("Wrong.ProgId"));
  ASSERT_EQ(hive().DeleteTree(Classes("Zelto-for-MusicMatch.OBJECT.1")), platform::HiveStatus::kOk);
  ASSERT_EQ(Create(IID_IZeltoPlayer, &player), S_OK);
  expect_registered();
  player->Release();

  // The exports: unregistration removes both trees, registration writes them all again.
  const HMODULE module = GetModuleHandleA(kZeltoServerName);
  ASSERT_NE(module, nullptr);
  const auto unregister_server =
      reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllUnregisterServer"));
  const auto register_server =
      reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
  const auto register_command =
      reinterpret_cast<HRESULT (*)(const char*)>(GetProcAddress(module, "DllRegisterCommand"));
  ASSERT_NE(unregister_server, nullptr);
  ASSERT_NE(register_server, nullptr);
  ASSERT_NE(register_command, nullptr);
  EXPECT_EQ(unregister_server(), S_OK);
  EXPECT_FALSE(KeyExists(Classes(kClassKey)));
  EXPECT_FALSE(KeyExists(Classes("Zelto-for-MusicMatch.OBJECT.1")));
  EXPECT_EQ(register_server(), S_OK);
  expect_registered();
  EXPECT_EQ(register_command("/UnregServer"), S_OK);
  EXPECT_FALSE(KeyExists(Classes(kClassKey)));
  EXPECT_EQ(register_command("-RegServer"), S_OK);
  expect_registered();
  // A hive that refuses the write makes the registration fail; once it takes it, all is right.
  SetValue(Classes(kClassKey + "\\InprocServer32"), "", Text("C:\\elsewhere.dll"));
  hive().SetSaveFaultHook([] { return platform::SaveFault::kWrite; });
  EXPECT_EQ(register_server(), SELFREG_E_CLASS);
  hive().SetSaveFaultHook({});
  EXPECT_EQ(register_server(), S_OK);
  expect_registered();
  EXPECT_EQ(unregister_server(), S_OK);
  CoFreeUnusedLibraries();
  EXPECT_EQ(Create(IID_IZeltoPlayer, &player), REGDB_E_CLASSNOTREG);
}

// Entries that cannot be written make the attach show the registrar's exception and refuse the
// load; nothing of the library stays.
TEST_F(PlayerServerTest, ARegistrationThatCannotBeWrittenRefusesTheLoad) {
  Install();
  SetValue(Classes(kClassKey), "", Text("Damaged"));
  hive().SetSaveFaultHook([] { return platform::SaveFault::kWrite; });
  IZeltoPlayer* player = nullptr;
  user_.ThenAnswer(IDOK);
  EXPECT_EQ(Create(IID_IZeltoPlayer, &player), HRESULT_FROM_WIN32(ERROR_DLL_INIT_FAILED));
  EXPECT_EQ(player, nullptr);
  EXPECT_FALSE(ServerLoaded());
  const std::vector<platform::win32::MessageBoxRequest> shown = user_.Boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].owner, nullptr);
  EXPECT_EQ(shown[0].caption, "EXCEPTION");
  EXPECT_EQ(shown[0].type, MB_TASKMODAL);
  EXPECT_EQ(shown[0].text, "Registry failure on key: " + kClassKey + ", ErrorCode = 3F8\n");
  EXPECT_EQ(static_cast<TRegistrar*>(Globals().Registrar), nullptr);
  EXPECT_EQ(static_cast<std::string*>(Globals().RegistrationCommandLine), nullptr);
  EXPECT_EQ(Globals().LibraryModule, nullptr);

  hive().SetSaveFaultHook({});
  ASSERT_EQ(Create(IID_IZeltoPlayer, &player), S_OK);
  EXPECT_EQ(Value(Classes(kClassKey)), Text("QD Zelto MusicMatch Interface"));
  player->Release();
}

// The class's entries damaged or leading nowhere: a clear result and nothing loaded.
TEST_F(PlayerServerTest, DamagedClassEntriesFailClearly) {
  platform::win32::testing::TestMachine::WriteFile(machine_.DriveC() / "Text.dll", "no library\n");
  HiveValue binary = Text(server_);
  binary.type = kRegBinary;
  struct Case {
    const char* what;
    std::optional<HiveValue> server;  // InprocServer32's default value; nothing: no such key
    HRESULT result;
  };
  const Case cases[] = {
      {"no InprocServer32 key", std::nullopt, REGDB_E_CLASSNOTREG},
      {"an empty path", Text(""), REGDB_E_CLASSNOTREG},
      {"a number", HiveValue::Dword(1), REGDB_E_READREGDB},
      {"binary data", binary, REGDB_E_READREGDB},
      {"a path longer than a path can be", Text("C:\\" + std::string(300, 'a')), REGDB_E_READREGDB},
      {"a missing library", Text("C:\\Program Files\\Zelto\\IZeltoKV.dll"),
       HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {"a file that is no library", Text("C:\\Text.dll"), HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    hive().DeleteTree(Classes(kClassKey));
    SetValue(Classes(kClassKey), "", Text(kZeltoPlayerDescription));
    if (c.server) SetValue(Classes(kClassKey + "\\InprocServer32"), "", *c.server);
    auto* out = reinterpret_cast<IZeltoPlayer*>(static_cast<LONG_PTR>(0x1));
    EXPECT_EQ(Create(IID_IZeltoPlayer, &out), c.result);
    EXPECT_EQ(out, nullptr);
    EXPECT_FALSE(ServerLoaded());
    EXPECT_EQ(Globals().InstanceCount, 0u);
  }
  EXPECT_TRUE(user_.Boxes().empty());
}

// Only a process attach does anything.
TEST_F(PlayerServerTest, TheAttachRoutineIgnoresOtherReasons) {
  for (DWORD reason : {DLL_PROCESS_DETACH, DWORD{2}, DWORD{3}}) {
    EXPECT_EQ(OnProcessAttach(nullptr, reason, nullptr), TRUE);
    EXPECT_EQ(static_cast<TRegistrar*>(Globals().Registrar), nullptr);
  }
}

// ---- slot order --------------------------------------------------------------------------------

// The place of a virtual function in its class's table, as the compiler dispatches it: a pointer
// to a virtual member holds 1 + the byte offset of its slot.
template <typename Member>
std::ptrdiff_t PlaceOf(Member member) {
  struct Raw {
    std::uintptr_t pointer;
    std::ptrdiff_t adjustment;
  };
  static_assert(sizeof(Member) == sizeof(Raw));
  Raw raw;
  std::memcpy(&raw, &member, sizeof raw);
  if ((raw.pointer & 1) == 0) return -1;  // not a virtual function
  return static_cast<std::ptrdiff_t>((raw.pointer - 1) / sizeof(void*));
}

TEST(PlayerLayoutTest, TheInterfacesMethodsStandInTheirPlaces) {
  EXPECT_EQ(PlaceOf(&IZeltoPlayer::QueryInterface), 0);
  EXPECT_EQ(PlaceOf(&IZeltoPlayer::AddRef), 1);
  EXPECT_EQ(PlaceOf(&IZeltoPlayer::Release), 2);
  EXPECT_EQ(PlaceOf(&IZeltoPlayer::Init), 3);
  EXPECT_EQ(PlaceOf(&IZeltoPlayer::DetectPlayer), 4);
  EXPECT_EQ(PlaceOf(&IZeltoPlayer::Connect), 5);
  EXPECT_EQ(PlaceOf(&IZeltoPlayer::GetMemoryInfo), 6);
  EXPECT_EQ(PlaceOf(&IZeltoPlayer::GetTrackCount), 7);
  EXPECT_EQ(PlaceOf(&IZeltoPlayer::GetTrackInfo), 8);
  EXPECT_EQ(PlaceOf(&IZeltoPlayer::DownloadTrack), 9);
  EXPECT_EQ(PlaceOf(&IZeltoPlayer::UnsupportedOperation), 10);
  EXPECT_EQ(PlaceOf(&IZeltoPlayer::MoveTrack), 11);
  EXPECT_EQ(PlaceOf(&IZeltoPlayer::EraseAll), 12);
  EXPECT_EQ(PlaceOf(&IZeltoPlayer::DeleteTrack), 13);
  EXPECT_EQ(PlaceOf(&IZeltoPlayer::GetPlayerName), 14);
  EXPECT_EQ(PlaceOf(&IZeltoPlayer::GetTrackSizeOnPlayer), 15);
  EXPECT_EQ(PlaceOf(&IZeltoPlayerConfig::Init), 3);
  EXPECT_EQ(PlaceOf(&IZeltoPlayerConfig::GetTrackSizeOnPlayer), 15);
  EXPECT_EQ(PlaceOf(&IZeltoPlayerConfig::ShowConfiguration), 16);
  EXPECT_EQ(PlaceOf(&IZeltoPlayerConfig::ReadPlayerData), 17);
  EXPECT_EQ(PlaceOf(&IZeltoPlayerConfig::SetAlbumName), 18);
  EXPECT_EQ(PlaceOf(&IQD_Version::QueryInterface), 0);
  EXPECT_EQ(PlaceOf(&IQD_Version::GetVersion), 3);
}

// The class's own table: the destructor (two entries), the interface lookup, the three IUnknown
// methods, then the methods in the order of the interfaces, the version method before the
// configuration ones.
TEST(PlayerLayoutTest, TheClassesOwnTableFollowsTheDestructorAndTheLookup) {
  EXPECT_EQ(PlaceOf(&TZeltoPlayer::QueryInterface), 3);
  EXPECT_EQ(PlaceOf(&TZeltoPlayer::AddRef), 4);
  EXPECT_EQ(PlaceOf(&TZeltoPlayer::Release), 5);
  EXPECT_EQ(PlaceOf(&TZeltoPlayer::Init), 6);
  EXPECT_EQ(PlaceOf(&TZeltoPlayer::DetectPlayer), 7);
  EXPECT_EQ(PlaceOf(&TZeltoPlayer::UnsupportedOperation), 13);
  EXPECT_EQ(PlaceOf(&TZeltoPlayer::GetTrackSizeOnPlayer), 18);
  EXPECT_EQ(PlaceOf(&TZeltoPlayer::GetVersion), 19);
  EXPECT_EQ(PlaceOf(&TZeltoPlayer::ShowConfiguration), 20);
  EXPECT_EQ(PlaceOf(&TZeltoPlayer::ReadPlayerData), 21);
  EXPECT_EQ(PlaceOf(&TZeltoPlayer::SetAlbumName), 22);
}

// Calls through the raw slots of an object made by the library reach the right bodies.
TEST_F(PlayerServerTest, CallsThroughTheRawSlotsReachTheirMethods) {
  Install();
  IZeltoPlayer* player = NewPlayer();
  ASSERT_NE(player, nullptr);
  void** slots = *reinterpret_cast<void***>(player);
  using QueryFn = HRESULT (*)(IZeltoPlayer*, REFIID, void**);
  using UnsupportedFn = HRESULT (*)(IZeltoPlayer*, int, int, int, int);
  void* out = nullptr;
  ASSERT_EQ(reinterpret_cast<QueryFn>(slots[0])(player, IID_IQD_Version, &out), S_OK);
  auto* version = static_cast<IQD_Version*>(out);
  EXPECT_EQ(reinterpret_cast<UnsupportedFn>(slots[10])(player, 1, 2, 3, 4),
            static_cast<HRESULT>(ZELTO_E_FUNCTION_UNSUPPORTED));
  void** version_slots = *reinterpret_cast<void***>(version);
  using VersionFn = int (*)(IQD_Version*, IQD_Version::VersionStruct**);
  auto* record = reinterpret_cast<IQD_Version::VersionStruct*>(static_cast<LONG_PTR>(0x1));
  // This program declares no version resource: the record's head alone.
  ASSERT_EQ(reinterpret_cast<VersionFn>(version_slots[3])(version, &record), 1);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->TotalSize, 12u);
  EXPECT_EQ(LocalFree(record), nullptr);
  using AlbumFn = HRESULT (*)(IZeltoPlayer*, const char*);
  EXPECT_EQ(reinterpret_cast<AlbumFn>(slots[18])(player, std::string(44, 'a').c_str()),
            static_cast<HRESULT>(ZELTO_E_UNEXPECTED));
  EXPECT_EQ(reinterpret_cast<AlbumFn>(slots[18])(player, "Blue"), S_OK);
  EXPECT_STREQ(Globals().HostAlbumName.get(), "Blue");
  using DataFn = HRESULT (*)(IZeltoPlayer*, void*, int);
  EXPECT_EQ(reinterpret_cast<DataFn>(slots[17])(player, nullptr, 12),
            static_cast<HRESULT>(ZELTO_E_UNEXPECTED));
  using CountFn = ULONG (*)(IQD_Version*);
  reinterpret_cast<CountFn>(version_slots[2])(version);
  player->Release();
  EXPECT_EQ(Globals().InstanceCount, 0u);
}

}  // namespace
}  // namespace zelto::player::testing
