// The connection prompts with the real player-access object, whose driver here is the scripted
// stand-in of the device-access tests (a kernel driver image answering the drivers' requests):
// the timed waits and reopens on the virtual clock, the lost-player prompt, the recovery after a
// failed operation and the open-driver preamble. A unit "leaves" when its driver is unloaded, so
// that its device is gone, and "comes back" when it is loaded again.
#include "server/player/connprompt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/win32/testing/test_machine.h"
#include "platform/win32/vireo_device_interface.h"
#include "protocol/errors.h"
#include "server/device/connsettings.h"
#include "server/device/testing/scripted_driver.h"
#include "server/device/winver.h"
#include "server/player/messages.h"
#include "server/player/tests/state_fixture.h"

namespace zelto::player::testing {
namespace {

using namespace std::chrono_literals;
using kvdriver_testing::DeviceAnswer;
using kvdriver_testing::OpenAttempts;
using kvdriver_testing::QueueAnswer;
using kvdriver_testing::ScriptedDevice;
using platform::win32::MessageBoxRequest;

constexpr char kImage[] = "kvscript.sys";

class ConnPromptTest : public StateTest {
 protected:
  void SetUp() override {
    kvdriver_testing::RegisterScriptedDriver(kImage);
    ForgetConnectionSettings();
    ForgetWindowsVersion();
    QD::IoctlDriver::InitNtFlag();
    // No setup library: the class road fails at once and only the named units are tried.
    Vireo::SetupApiLibraryLoader::Release();
    Globals().HostWindow = host_;
    SetName("Kelvadro");
  }
  void TearDown() override {
    delete Globals().Driver;
    Globals().Driver = nullptr;
    ForgetConnectionSettings();
    ForgetWindowsVersion();
  }

  // The unit arrives: its driver loads with `devices` (by default one USB unit, number 0).
  void UnitArrives(std::vector<ScriptedDevice> devices = {{"KV_USB_driverDevice0"}}) {
    kvdriver_testing::SetScriptedDevices(std::move(devices));
    kvdriver_testing::LoadScriptedDriver(machine_, kImage);
  }
  // The unit leaves: its driver goes with its devices.
  void UnitLeaves() {
    const std::string image =
        machine_.machine().config().windows_directory + "\\system32\\drivers\\" + kImage;
    ASSERT_TRUE(NT_SUCCESS(platform::kernel::TheKernel().drivers().Unload(image)));
  }

  // The process's player-access object in USB mode, opened and (when asked) connected.
  KelvadroDriver& Player(bool connect = true) {
    auto* driver = new KelvadroDriver(KelvadroDriver::kModeUsb);
    Globals().Driver = driver;
    driver->Open();
    EXPECT_EQ(driver->openKind, KelvadroDriver::kOpenUsb);
    if (connect) {
      EXPECT_TRUE(driver->Connect(5000));
    }
    kvdriver_testing::ClearLog();
    return *driver;
  }

  // Runs `check` at `at` ms from now, while the code under test waits.
  void At(std::uint32_t at, std::function<void()> check) {
    platform::TheClock().Schedule(std::chrono::milliseconds(at), std::move(check));
  }

  platform::kernel::ScopedKernel kernel_;
  platform::win32::testing::TestMachine machine_;
};

// ---- WaitAndReopen ----------------------------------------------------------------------------

// With the unit gone, the wait lasts its two seconds, then ten reopens come 200 ms apart; the
// unit here refuses to open, so each attempt shows as one open of its device.
TEST_F(ConnPromptTest, TenReopensTwoHundredMillisecondsApartAfterTheWait) {
  UnitArrives({{"KV_USB_driverDevice0", "kvscript", false, /*refuse_open=*/true}});
  Globals().Driver = new KelvadroDriver(KelvadroDriver::kModeUsb);
  std::vector<std::size_t> before;
  std::vector<std::size_t> after;
  for (std::uint32_t k = 0; k < 10; ++k) {
    At(2000 + 200 * k - 1, [&] { before.push_back(OpenAttempts().size()); });
    At(2000 + 200 * k + 1, [&] { after.push_back(OpenAttempts().size()); });
  }
  const std::uint32_t start = Now();
  EXPECT_FALSE(WaitAndReopen(2000));
  EXPECT_EQ(Now() - start, 3800u);
  platform::TheClock().Sleep(10ms);  // the last sample
  ASSERT_EQ(before.size(), 10u);
  ASSERT_EQ(after.size(), 10u);
  for (std::size_t k = 0; k < 10; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(before[k], k);
    EXPECT_EQ(after[k], k + 1);
  }
  EXPECT_EQ(OpenAttempts().size(), 10u);
}

// The unit comes back during the reopens: the next attempt opens it.
TEST_F(ConnPromptTest, AUnitThatComesBackIsOpenedAtTheNextAttempt) {
  Globals().Driver = new KelvadroDriver(KelvadroDriver::kModeUsb);
  At(2500, [&] { UnitArrives(); });
  const std::uint32_t start = Now();
  EXPECT_TRUE(WaitAndReopen(2000));
  EXPECT_EQ(Now() - start, 2600u);
  EXPECT_EQ(Globals().Driver->openKind, KelvadroDriver::kOpenUsb);
  EXPECT_TRUE(DriverOpen());
}

std::vector<std::uint32_t>* ticks = nullptr;
VOID RecordTick(HWND, UINT, UINT_PTR, DWORD) {
  ticks->push_back(platform::TheClock().Milliseconds());
}

// The host's windows are served all through the wait: a timer of the host's window that falls
// due every 5 ms is dispatched once at every pump, which comes every 20 ms.
TEST_F(ConnPromptTest, TheHostsMessagesAreDispatchedBetweenTwentyMillisecondSleeps) {
  Globals().Driver = new KelvadroDriver(KelvadroDriver::kModeUsb);
  std::vector<std::uint32_t> seen;
  ticks = &seen;
  ASSERT_NE(SetTimer(host_, 1, 5, RecordTick), 0u);
  const std::uint32_t start = Now();
  EXPECT_FALSE(WaitAndReopen(2000));
  KillTimer(host_, 1);
  ticks = nullptr;
  // Pumps at 0 (nothing due yet), 20, 40, ... up to the last sleep before the tenth reopen.
  ASSERT_EQ(seen.size(), 3780u / 20);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i] - start, 20 * (i + 1));
  }
}

TEST_F(ConnPromptTest, WithoutAPlayerAccessObjectOnlyTheWaitHappens) {
  const std::uint32_t start = Now();
  EXPECT_FALSE(WaitAndReopen(500));
  EXPECT_EQ(Now() - start, 500u);
}

// ---- CheckPlayerConnection --------------------------------------------------------------------

TEST_F(ConnPromptTest, APlayerThatAnswersLetsTheCallerGoOn) {
  UnitArrives();
  Player();
  kvdriver_testing::Player().status_word = 0x00050000;
  bool lost = true;
  std::uint32_t word = 0;
  const std::uint32_t start = Now();
  EXPECT_TRUE(CheckPlayerConnection(&lost, &word));
  EXPECT_FALSE(lost);
  EXPECT_EQ(word, 0x00050000u);
  EXPECT_EQ(Now(), start);
  EXPECT_TRUE(Shown().empty());
  EXPECT_TRUE(CheckPlayerConnection(nullptr, nullptr));
}

// A driver that was never connected, or is not open, is reopened after the two seconds.
TEST_F(ConnPromptTest, ANeverConnectedPlayerIsReopenedFirst) {
  UnitArrives();
  Player(/*connect=*/false);
  bool lost = false;
  const std::uint32_t start = Now();
  EXPECT_TRUE(CheckPlayerConnection(&lost, nullptr));
  EXPECT_TRUE(lost);
  EXPECT_EQ(Now() - start, 2000u);
  EXPECT_TRUE(Shown().empty());
}

// A lost Pelorivane: one OK box, which ends the session like Cancel.
TEST_F(ConnPromptTest, ALostPelorivaneShowsOneOkBox) {
  UnitArrives();
  KelvadroDriver& driver = Player();
  driver.parameters.bytes[1] = ReadParametersBlock::kFlagPelorivane;
  SetName("Pelorivane");
  Globals().PelorivaneNameFlag = true;
  QueueAnswer(ZELTO_ERROR_FUNC, DeviceAnswer::Failed());
  Answer(IDOK);
  bool lost = false;
  EXPECT_FALSE(CheckPlayerConnection(&lost, nullptr));
  EXPECT_TRUE(lost);
  EXPECT_EQ(driver.device, nullptr);
  const std::vector<MessageBoxRequest> shown = Shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].type, kBoxOkStop);
  EXPECT_EQ(shown[0].owner, nullptr);
  EXPECT_EQ(shown[0].caption, "Device Connection Error");
  EXPECT_EQ(shown[0].text.rfind("The Pelorivane can no longer be detected.", 0), 0u);
}

// A lost Kelvadro: Retry while the unit is still away shows the box again after the wait and the
// reopens; Retry once it is back reopens the driver, and the caller learns the player was lost.
TEST_F(ConnPromptTest, RetryReopensALostKelvadroOnceItIsBack) {
  UnitArrives();
  Player();
  UnitLeaves();
  std::vector<std::uint32_t> shown_at;
  user_.Then([&] { shown_at.push_back(Now()); })
      .ThenAnswer(IDRETRY)
      .Then([&] {
        shown_at.push_back(Now());
        UnitArrives();
      })
      .ThenAnswer(IDRETRY);
  bool lost = false;
  const std::uint32_t start = Now();
  EXPECT_TRUE(CheckPlayerConnection(&lost, nullptr));
  EXPECT_TRUE(lost);
  EXPECT_TRUE(DriverOpen());
  ASSERT_EQ(shown_at.size(), 2u);
  EXPECT_EQ(shown_at[0], start);
  EXPECT_EQ(shown_at[1] - shown_at[0], 3800u);  // two seconds and ten failed reopens
  EXPECT_EQ(Now() - shown_at[1], 2000u);
  for (const MessageBoxRequest& box : Shown()) {
    EXPECT_EQ(box.type, kBoxRetryCancelStop);
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_EQ(box.text.rfind("The Kelvadro can no longer be detected.", 0), 0u);
  }
  EXPECT_EQ(user_.StepsLeft(), 0u);
}

TEST_F(ConnPromptTest, CancelAtTheLostPlayerBoxGivesUp) {
  UnitArrives();
  Player();
  UnitLeaves();
  Answer(IDCANCEL);
  bool lost = false;
  EXPECT_FALSE(CheckPlayerConnection(&lost, nullptr));
  EXPECT_TRUE(lost);
  EXPECT_EQ(Shown().size(), 1u);
}

// ---- HandleConnectionFailure ------------------------------------------------------------------

// The player answers: the operation itself failed. The driver's error is cleared, the player is
// not connected, and the connection-failed box (which closes the driver) comes when asked for.
TEST_F(ConnPromptTest, AFailureWithThePlayerPresentReportsNotConnected) {
  for (const bool show : {false, true}) {
    SCOPED_TRACE(show);
    InitPlayerGlobals();
    Globals().HostWindow = host_;
    SetName("Kelvadro");
    UnitArrives();
    KelvadroDriver& driver = Player();
    const std::size_t boxes = Shown().size();
    if (show) Answer(IDOK);
    EXPECT_EQ(HandleConnectionFailure(show), AsResult(ZELTO_E_PLAYER_NOT_CONNECTED));
    EXPECT_FALSE(driver.connected);
    const std::vector<kvdriver_testing::DeviceRequest> requests = kvdriver_testing::Requests();
    ASSERT_EQ(requests.size(), 2u);  // the status query, then the clear
    EXPECT_EQ(requests[1].input, (std::vector<unsigned char>{0xFF, 0xFF, 0xFF, 0xFF, 0x00}));
    EXPECT_EQ(Shown().size(), boxes + (show ? 1 : 0));
    EXPECT_EQ(driver.device == nullptr, show);
    if (show) {
      EXPECT_EQ(Shown().back().caption, "Kelvadro Error");
      EXPECT_EQ(Shown().back().owner, host_);
    }
    delete Globals().Driver;
    Globals().Driver = nullptr;
    UnitLeaves();
  }
}

// The player was lost and comes back: Retry reopens, the player is connected again and the
// operation is to be repeated.
TEST_F(ConnPromptTest, ALostPlayerThatComesBackIsConnectedAgain) {
  UnitArrives();
  KelvadroDriver& driver = Player();
  UnitLeaves();
  user_.Then([&] { UnitArrives(); }).ThenAnswer(IDRETRY);
  EXPECT_EQ(HandleConnectionFailure(false), S_OK);
  EXPECT_TRUE(driver.connected);
  EXPECT_EQ(Shown().size(), 1u);
}

// The reconnection fails: the connection-failed box whatever was asked, and not connected.
TEST_F(ConnPromptTest, AReconnectionThatFailsShowsTheConnectionBox) {
  UnitArrives();
  Player();
  UnitLeaves();
  user_
      .Then([&] {
        UnitArrives();
        kvdriver_testing::Player().results[ZELTO_CONNECT] = {ZELTO_E_DOCKING_STATION_ERR};
      })
      .ThenAnswer(IDRETRY)
      .ThenAnswer(IDOK);
  EXPECT_EQ(HandleConnectionFailure(false), AsResult(ZELTO_E_PLAYER_NOT_CONNECTED));
  const std::vector<MessageBoxRequest> shown = Shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].caption, "Kelvadro Error");
  EXPECT_EQ(shown[1].type, kBoxOkExclamation);
  EXPECT_EQ(Globals().Driver->device, nullptr);  // the box closed the driver
}

TEST_F(ConnPromptTest, GivingUpOrNoPlayerAccessObjectEndsTheMethod) {
  EXPECT_EQ(HandleConnectionFailure(true), AsResult(ZELTO_E_LOADRES_FAIL));
  UnitArrives();
  Player();
  UnitLeaves();
  Answer(IDCANCEL);
  EXPECT_EQ(HandleConnectionFailure(true), AsResult(ZELTO_E_LOADRES_FAIL));
  EXPECT_EQ(Shown().size(), 1u);
}

// ---- the methods' preamble --------------------------------------------------------------------

// The driver cannot be reopened: two seconds and ten reopens, then the status check finds no
// device and the lost-player box comes; Cancel there is ZELTO_E_LOADRES_FAIL.
TEST_F(ConnPromptTest, ThePreambleWaitsReopensThenAsksTheUser) {
  UnitArrives();
  KelvadroDriver& driver = Player();
  UnitLeaves();
  EXPECT_TRUE(driver.CheckConnection(nullptr));  // a failed call: dropped as gone
  std::uint32_t shown_at = 0;
  user_.Then([&] { shown_at = Now(); }).ThenAnswer(IDCANCEL);
  const std::uint32_t start = Now();
  EXPECT_EQ(OpenDriverPreamble(), AsResult(ZELTO_E_LOADRES_FAIL));
  EXPECT_EQ(shown_at - start, 3800u);
  ASSERT_EQ(Shown().size(), 1u);
  EXPECT_EQ(Shown()[0].type, kBoxRetryCancelStop);

  delete Globals().Driver;
  Globals().Driver = nullptr;
  EXPECT_EQ(OpenDriverPreamble(), AsResult(ZELTO_E_UNEXPECTED));
  EXPECT_FALSE(ConnectOnDemand());
}

TEST_F(ConnPromptTest, ThePreamblePassesAnOpenDriverAndConnectsOnDemand) {
  UnitArrives();
  KelvadroDriver& driver = Player(/*connect=*/false);
  EXPECT_EQ(OpenDriverPreamble(), S_OK);
  EXPECT_TRUE(kvdriver_testing::Requests().empty());
  EXPECT_TRUE(ConnectOnDemand());
  EXPECT_TRUE(driver.connected);
  // The configured time-out goes with the request.
  const std::vector<kvdriver_testing::DeviceRequest> requests = kvdriver_testing::Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].code, ZELTO_CONNECT);
  EXPECT_EQ(requests[0].input, (std::vector<unsigned char>{0x88, 0x13, 0, 0}));
  // Connected already: nothing is sent.
  kvdriver_testing::ClearLog();
  EXPECT_TRUE(ConnectOnDemand());
  EXPECT_TRUE(kvdriver_testing::Requests().empty());
}

}  // namespace
}  // namespace zelto::player::testing
