// End to end on the parallel port, through the PC assembly: the player-access object loads the
// parallel-port driver (on NT as the service it installs and starts, on Windows 95/98 as the
// VxD the system loaded), connects through it to the docking unit on LPT1 and downloads files
// that the player then holds byte for byte; a read error and a cancel in the middle of a file
// leave no half track.
#include "server/device/kvdriver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "drivers/lpt/lptwire_image.h"
#include "platform/vxd/zelto_vxd.h"
#include "platform/win32/device_io.h"
#include "protocol/byte_order.h"
#include "protocol/errors.h"
#include "server/device/tests/pc_road.h"
#include "sim/player_faults.h"

namespace {

using kvdriver_testing::AudioFile;
using kvdriver_testing::ExpectStored;
using kvdriver_testing::MakeAudioFile;
using kvdriver_testing::PcRoadTest;
using kvdriver_testing::StartBlockFor;

constexpr std::uint32_t kConnectTimeout = 5000;

class ParallelRoadTest : public PcRoadTest {
 protected:
  void SetUp() override {
    Build(std::string(profile_) + "lpt.1 = kelvadro-dock\n");
    Connect(KelvadroDriver::kModeParallel, KelvadroDriver::kOpenParallel);
  }
  sim::Player& player() { return *pc_->lpt_player(1); }

  const char* profile_ = "";
};

TEST_F(ParallelRoadTest, FilesAreStoredByteForByte) {
  DownloadTheSizes(player(), 300);
}

TEST_F(ParallelRoadTest, NoHalfTrackAfterAReadErrorOrACancel) {
  NoHalfTrack(player());
}

// The parallel-port driver serves the port table; the idle query is served by neither.
TEST_F(ParallelRoadTest, PortTableIdleAndTheErrorQuery) {
  unsigned char table[20] = {};
  EXPECT_EQ(kv_->ReadPortAddressTable(table, 20), 0u);
  EXPECT_EQ(protocol::LoadU32(table), 0x378u);  // LPT1
  EXPECT_EQ(kv_->ReadPortAddressTable(table, 3), ZELTO_E_UNEXPECTED);
  EXPECT_FALSE(kv_->IsIdle());
  // Outside its error state the driver answers the error query with 0x8004000E, so the
  // player counts as gone and the driver is let go, to be opened again.
  std::uint32_t word = 0;
  EXPECT_TRUE(kv_->CheckConnection(&word));
  EXPECT_EQ(kv_->device, nullptr);
  EXPECT_TRUE(kv_->Reopen());
  EXPECT_EQ(kv_->openKind, KelvadroDriver::kOpenParallel);
  EXPECT_TRUE(kv_->Connect(kConnectTimeout));
}

// A docking unit that answers the connect too late: 0x8004000F, then the driver's error is
// cleared without keeping the connection, and lastResult holds that clear's result.
TEST_F(ParallelRoadTest, AConnectAnsweredTooLate) {
  ASSERT_TRUE(kv_->Release());
  sim::DockTiming slow;
  slow.connect = std::chrono::milliseconds(kConnectTimeout + 1000);
  pc_->lpt_dock(1)->set_timing(slow);
  // What the driver answers then, asked directly.
  unsigned char timeout[4] = {0x88, 0x13, 0, 0};
  unsigned char result[4] = {};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(kv_->device->handle, ZELTO_CONNECT, timeout, 4, result, 4, &returned,
                              nullptr));
  EXPECT_EQ(protocol::LoadU32(result), ZELTO_E_DOCKING_STATION_ERR);
  ASSERT_TRUE(kv_->GetStatus(0xFFFFFFFF, 0, nullptr));

  EXPECT_FALSE(kv_->Connect(kConnectTimeout));
  EXPECT_FALSE(kv_->connected);
  EXPECT_TRUE(kv_->everTalked);
  EXPECT_EQ(kv_->lastResult, 0u);
  pc_->lpt_dock(1)->set_timing({});
  EXPECT_TRUE(kv_->Connect(kConnectTimeout)) << std::hex << kv_->lastResult;
}

// The player taken out of the dock in the middle of a file: the driver's status word says the
// player's status could not be read (error type 5). That is no lost device: the test of the
// connection keeps the device and the connection, and once the player is back in the dock the
// error cleared, a new connect and the same file go through.
TEST_F(ParallelRoadTest, APlayerTakenOutMidFileIsNoLostDevice) {
  const AudioFile file = MakeAudioFile(200000, 0, 41);
  const DownloadStartBlock block = StartBlockFor(file, 41);
  const std::size_t before = player().memory().count();
  player().faults().LeaveAt(40, sim::Departure::kOutOfDock, sim::Mask(sim::ExchangeKind::kBlock));
  EXPECT_FALSE(Download('D', file, block));
  EXPECT_EQ(kv_->lastResult, protocol::ResultForErrorType(ReadFailed));

  std::uint32_t word = 0;
  EXPECT_FALSE(kv_->CheckConnection(&word));
  EXPECT_EQ(kv_->lastErrorType, static_cast<std::uint32_t>(ReadFailed));
  EXPECT_EQ(protocol::ErrorTypeOf(word), static_cast<std::uint32_t>(ReadFailed));
  EXPECT_NE(kv_->device, nullptr);
  EXPECT_EQ(kv_->openKind, KelvadroDriver::kOpenParallel);
  EXPECT_TRUE(kv_->connected);
  EXPECT_EQ(player().memory().count(), before);
  EXPECT_FALSE(player().downloading());

  player().Return();
  ASSERT_TRUE(kv_->GetStatus(0xFFFFFFFF, 0, nullptr));
  ASSERT_TRUE(kv_->Connect(kConnectTimeout)) << std::hex << kv_->lastResult;
  ASSERT_TRUE(Download('D', file, block)) << std::hex << kv_->lastResult;
  ExpectStored(player(), file, block);
}

class VxdRoadTest : public ParallelRoadTest {
 protected:
  VxdRoadTest() { profile_ = kvdriver_testing::kWindows98Profile; }
};

// On Windows 95/98 the VxD is opened by its module name once its file name fails, and serves the
// same requests.
TEST_F(VxdRoadTest, DownloadsThroughTheVxd) {
  EXPECT_FALSE(QD::IoctlDriver::IsNt());
  auto* loader = dynamic_cast<QD::IoctlDriver*>(kv_->device);
  ASSERT_NE(loader, nullptr);
  EXPECT_STREQ(loader->DevicePath(), "\\\\.\\zelto_dr");
  EXPECT_STREQ(kv_->device->GetName(), "zelto_dr.VxD");
  for (const std::size_t size : {std::size_t{0}, std::size_t{65537}}) {
    SCOPED_TRACE(size);
    const AudioFile file = MakeAudioFile(size, 1000, static_cast<unsigned>(size));
    const DownloadStartBlock block = StartBlockFor(file);
    ASSERT_TRUE(Download('D', file, block)) << std::hex << kv_->lastResult;
    ExpectStored(player(), file, block);
  }
  unsigned char table[12] = {};
  EXPECT_EQ(kv_->ReadPortAddressTable(table, 12), 0u);
  // The VxD serves; the NT driver was never loaded.
  EXPECT_NE(pc_->kernel().drivers().Find(zelto_vxd::ImagePath(pc_->machine())), nullptr);
  EXPECT_EQ(pc_->kernel().drivers().Find(lptwire::ImagePath(pc_->machine())), nullptr);
}

}  // namespace
