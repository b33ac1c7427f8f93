// What the real path does when a download goes wrong: the player taken out of its dock in the
// middle of a track, the unit leaving the bus in the middle of a burst, a burst refused for its
// checksum, a refused announcement, and every allocation of a whole download failing in turn.
// Each ends with the result the error model gives, and the player never holds a half track.
#include <map>

#include "machine/tests/pc_fixture.h"
#include "platform/kernel/pool.h"
#include "platform/win32/errors.h"
#include "sim/player_faults.h"

namespace machine_test {
namespace {

using protocol::DeviceError;
using sim::Departure;
using sim::ExchangeKind;
using sim::Mask;
using sim::testing::MakeTrack;

class FaultsTest : public PcTest {
 protected:
  void SetUp() override {
    Build("usb.0 = kelvadro-dock\n");
    track_ = MakeTrack(5000, 4, 21);  // two bursts
    h_ = Open();
    ASSERT_NE(h_, INVALID_HANDLE_VALUE);
    ASSERT_EQ(Connect(h_), 0u);
  }

  sim::Player& player() { return *pc().player(0); }

  // After a failure: the error state left as the server leaves it, connected again, and a
  // download that now goes through whole.
  void ExpectRecovery() {
    EXPECT_EQ(Disconnect(h_), 0u);
    ASSERT_EQ(Connect(h_), 0u);
    EXPECT_EQ(Download(h_, track_), 0u);
    ExpectHolds(player(), {track_});
  }

  sim::testing::TrackSource track_;
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

TEST_F(FaultsTest, ThePlayerTakenOutOfTheDockMidTrack) {
  player().faults().LeaveAt(2, Departure::kOutOfDock, Mask(ExchangeKind::kBurst));
  EXPECT_EQ(Download(h_, track_, 3000), ZELTO_E_COMMUNICATION_ERR);
  EXPECT_EQ(ErrorType(Fetch(h_).status_word), KelvadroDisconnected);
  ExpectHolds(player(), {});
  EXPECT_FALSE(player().downloading());
  // Back in the dock, the download goes again.
  player().Return();
  ExpectRecovery();
}

TEST_F(FaultsTest, ThePcGoesWhileTheUnitsDepartureIsStillUnderWay) {
  // The unit is taken off the bus later, on the PnP thread; the PC taken down at once must let
  // that departure finish before the unit goes.
  player().faults().LeaveAt(2, Departure::kOffBus, Mask(ExchangeKind::kBurst));
  EXPECT_EQ(Download(h_, track_), ZELTO_E_COMMUNICATION_ERR);
  TakeDown();
  // The next PC finds the player as the last one left it.
  Rebuild();
  ASSERT_NE(pc().player(0), nullptr);
  EXPECT_NE(pc().image_status(0), sim::Player::AttachStatus::kDamagedKeptAside);
  ExpectHolds(*pc().player(0), {});
}

TEST_F(FaultsTest, TheUnitLeavesTheBusMidBurst) {
  // One piece: the burst that fails is collected inside the same request, which the removal
  // that follows waits for.
  player().faults().LeaveAt(2, Departure::kOffBus, Mask(ExchangeKind::kBurst));
  EXPECT_EQ(Download(h_, track_), ZELTO_E_COMMUNICATION_ERR);
  pc().Settle();
  // Its stack is gone: no device to list, and the open handle is refused from now on.
  EXPECT_TRUE(pc().UsbDevicePaths().empty());
  const Reply refused = Control(h_, ZELTO_ERROR_FUNC, {}, 12);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, ERROR_INVALID_PARAMETER);
  ExpectHolds(player(), {});
  Close(h_);

  // Plugged in again it is a new device, and the track goes whole.
  ASSERT_TRUE(pc().ReplugUsb(0));
  pc().Settle();
  h_ = Open();
  ASSERT_NE(h_, INVALID_HANDLE_VALUE);
  ASSERT_EQ(Connect(h_), 0u);
  EXPECT_EQ(Download(h_, track_), 0u);
  ExpectHolds(player(), {track_});
  TakeDown();
  ExpectImageHolds("usb0-kelvadro", sim::PlayerIdentity::Kelvadro(), {track_});
}

TEST_F(FaultsTest, ABurstRefusedForItsChecksumEndsTheTrack) {
  player().faults().RefuseNext(Mask(ExchangeKind::kBurst), DeviceError::CHECKSUM_ERROR, 1, 1);
  // No burst is sent twice on USB: the refusal ends the download with the end packet.
  EXPECT_EQ(Download(h_, track_, 3000), ZELTO_E_FILE_CORRUPTED);
  EXPECT_EQ(Fetch(h_).status_word, 0x00060000u);  // TooManyBlockResends
  ExpectHolds(player(), {});
  EXPECT_FALSE(player().downloading());
  ExpectRecovery();
}

TEST_F(FaultsTest, ARefusedAnnouncementSendsNoBurst) {
  player().faults().RefuseNext(Mask(ExchangeKind::kAnnounce), DeviceError::BURST_TOO_LONG);
  EXPECT_EQ(Download(h_, track_, 3000), ZELTO_E_UNEXPECTED);
  // Announce (4) refused with BURST_TOO_LONG (14), as the unit's status block says.
  EXPECT_EQ(Fetch(h_).status_word, 0x0004040Eu);
  EXPECT_EQ(player().trace().Count(ExchangeKind::kBurst), 0u);
  ExpectHolds(player(), {});
  EXPECT_FALSE(player().downloading());
  ExpectRecovery();
}

// The last handle closed in the middle of a track, a burst still on its way to the unit and its
// status not yet read (the server's last close, or a stop, while the driver answers busy): the
// engine collects that status before its buffers go. The next handle's engine then reads its
// own answers (its parameter block comes whole), its connect leaves no half track, and the
// track goes through, whether the unit takes the burst at once or later on the clock.
TEST_F(FaultsTest, TheLastCloseInATrackCollectsTheBurstOnItsWay) {
  for (const platform::Nanoseconds burst_time :
       {platform::Nanoseconds::zero(), platform::Nanoseconds(std::chrono::milliseconds(5))}) {
    SCOPED_TRACE(burst_time.count());
    pc().usb_unit(0)->set_burst_time(burst_time);
    const DownloadStartBlock start = StartBlockOf(track_);
    ASSERT_EQ(Result(h_, ZELTO_DLOAD_START, Bytes(start.bytes.begin(), start.bytes.end())), 0u);
    // One burst and a part: the burst went, its status is still owed.
    ASSERT_EQ(
        Result(h_, ZELTO_DLOAD_BLOCK, Bytes(track_.audio.begin(), track_.audio.begin() + 1500)),
        0u);
    ASSERT_EQ(player().trace().Count(ExchangeKind::kBurst), 1u);
    // In a download the engine sends nothing more as it goes; the unit keeps its session until
    // the next connect starts a new one, which drops the half track.
    Close(h_);
    h_ = Open();
    ASSERT_NE(h_, INVALID_HANDLE_VALUE);
    ASSERT_EQ(Connect(h_), 0u);
    EXPECT_FALSE(player().downloading());
    ExpectHolds(player(), {});
    const std::optional<ReadParametersBlock> params = Parameters(h_);
    ASSERT_TRUE(params.has_value());
    EXPECT_EQ(params->bytes, player().ParametersBlock().bytes);
    EXPECT_EQ(Download(h_, track_), 0u);
    ExpectHolds(player(), {track_});
    ASSERT_EQ(Command(h_, sim::testing::ErasePacket()), 0u);
    player().trace().Clear();
  }
}

// Every allocation of one whole download (start, two pieces, end), with the engine made afresh
// for each run, fails in turn. What each run must give:
// - the request refused (ERROR_NO_SYSTEM_RESOURCES) when its own buffer cannot be had;
// - ZELTO_E_OUT_OF_MEMORY when a request block of an exchange with a status, or the engine's
//   block writer, cannot be had;
// - ZELTO_E_COMMUNICATION_ERR when a header block or a burst cannot be started (its request
//   block or packet cannot be had), so that it never goes;
// - and otherwise the whole track.
// After each run the player holds no track or the whole one, and no pool block is left.
TEST_F(FaultsTest, EachAllocationOfADownloadFailingInTurn) {
  EXPECT_EQ(Disconnect(h_), 0u);
  Close(h_);
  auto& pool = platform::kernel::ThePool();
  const std::uint64_t blocks = pool.GetStats().outstanding_blocks;
  std::size_t runs_failed = 0;
  std::map<std::string, int> seen;
  for (std::uint64_t k = 0;; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k + 1) + " fails");
    ASSERT_LT(k, 1000u);
    HANDLE h = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_EQ(Connect(h), 0u);

    const std::uint64_t failures = pool.GetStats().failures;
    pool.FailNext(1, k);
    const DownloadStartBlock start = StartBlockOf(track_);
    Reply step = Control(h, ZELTO_DLOAD_START, Bytes(start.bytes.begin(), start.bytes.end()), 4);
    for (std::size_t at = 0; step.ok && step.Dword(0) == 0 && at < track_.audio.size();
         at += 3000) {
      const std::size_t n = std::min<std::size_t>(3000, track_.audio.size() - at);
      step = Control(h, ZELTO_DLOAD_BLOCK,
                     Bytes(track_.audio.begin() + at, track_.audio.begin() + at + n), 4);
    }
    if (step.ok && step.Dword(0) == 0) step = Control(h, ZELTO_DLOAD_END, {}, 4);
    pool.ClearFaults();
    const bool fired = pool.GetStats().failures != failures;

    if (!step.ok) {
      ++seen["refused"];
      EXPECT_EQ(step.error, ERROR_NO_SYSTEM_RESOURCES);
    } else {
      const ULONG result = step.Dword(0);
      const ULONG type = ErrorType(Fetch(h).status_word);
      ++seen[result == 0 ? "whole" : result == ZELTO_E_OUT_OF_MEMORY ? "memory" : "transfer"];
      switch (result) {
        case 0:
          break;
        case ZELTO_E_OUT_OF_MEMORY:
          EXPECT_TRUE(type == USBBuildURBFailed || type == UnitBufferTooSmall) << type;
          break;
        case ZELTO_E_COMMUNICATION_ERR:
          EXPECT_EQ(type, USBSubmitURBFailed);
          break;
        default:
          ADD_FAILURE() << "result " << std::hex << result;
      }
    }
    const bool succeeded = step.ok && step.Dword(0) == 0;
    EXPECT_EQ(succeeded, !fired);
    // Whatever became of the engine, the server's disconnect leaves the unit in step.
    EXPECT_EQ(Disconnect(h), 0u);
    Close(h);
    EXPECT_FALSE(player().downloading());
    if (succeeded) {
      ExpectHolds(player(), {track_});
      HANDLE e = Open();
      ASSERT_EQ(Connect(e), 0u);
      ASSERT_EQ(Command(e, sim::testing::ErasePacket()), 0u);
      EXPECT_EQ(Disconnect(e), 0u);
      Close(e);
    } else {
      ++runs_failed;
      ExpectHolds(player(), {});
    }
    EXPECT_EQ(pool.GetStats().outstanding_blocks, blocks);
    if (!fired) break;
  }
  // Every kind of failure came up, and one run in the end needed no allocation refused.
  EXPECT_GT(runs_failed, 10u);
  EXPECT_GT(seen["refused"], 0);
  EXPECT_GT(seen["memory"], 0);
  EXPECT_GT(seen["transfer"], 0);
  EXPECT_EQ(seen["whole"], 1);
}

}  // namespace
}  // namespace machine_test
