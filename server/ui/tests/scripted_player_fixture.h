// The dialogs with a player-access object whose driver is the scripted stand-in of the
// device-access tests (a kernel driver image that answers the drivers' requests from a small
// scripted player and records every request): the idle query the progress dialog asks, the
// album name the album-name dialog sends and the clear-error request after a refusal.
#pragma once

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "protocol/errors.h"
#include "server/device/kvdriver.h"
#include "server/device/qdioctl.h"
#include "server/device/testing/scripted_driver.h"
#include "server/track/trackhdr.h"
#include "server/ui/tests/ui_test_support.h"

namespace ui_testing {

inline constexpr char kScriptedImage[] = "kvscript.sys";

class ScriptedPlayerTest : public UiTest {
 protected:
  ScriptedPlayerTest() {
    kvdriver_testing::RegisterScriptedDriver(kScriptedImage);
    kvdriver_testing::SetScriptedDevices({{"KV_USB_driverDevice0"}});
    kvdriver_testing::LoadScriptedDriver(machine(), kScriptedImage);
    QD::IoctlDriver::InitNtFlag();
    scripted_ = std::make_unique<KelvadroDriver>(KelvadroDriver::kModeUsb);
    EXPECT_TRUE(scripted_->AttachDriver(new QD::SimpleIoctlDriver("KV_USB_driverDevice", 0),
                                        KelvadroDriver::kOpenUsb));
    EXPECT_TRUE(scripted_->Connect(5000));
    kvdriver_testing::ClearLog();
  }
  ~ScriptedPlayerTest() override { kvdriver_testing::SetAnswerHook(nullptr); }

  // The driver answers the idle query with a result of 0 from now on, as none of this system's
  // drivers does.
  static void AnswerIdleQuery() {
    kvdriver_testing::SetAnswerHook([](const kvdriver_testing::DeviceRequest& request)
                                        -> std::optional<kvdriver_testing::DeviceAnswer> {
      if (request.code != ZELTO_QUERY_IDLE) return std::nullopt;
      return kvdriver_testing::DeviceAnswer::Result(0);
    });
  }

  // The next command packet is refused with `result`.
  static void RefuseNextCommand(std::uint32_t result = ZELTO_E_UNEXPECTED) {
    kvdriver_testing::QueueAnswer(ZELTO_WRITE_COMM, kvdriver_testing::DeviceAnswer::Result(result));
  }

  // The album-name blocks that reached the driver, in order.
  static std::vector<SetAlbumNameBlock> SentAlbumBlocks() {
    std::vector<SetAlbumNameBlock> blocks;
    for (const kvdriver_testing::DeviceRequest& request : kvdriver_testing::Requests()) {
      if (request.code != ZELTO_WRITE_COMM || request.input.size() != sizeof(SetAlbumNameBlock)) {
        continue;
      }
      SetAlbumNameBlock block;
      std::memcpy(block.data(), request.input.data(), block.size());
      blocks.push_back(block);
    }
    return blocks;
  }

  std::unique_ptr<KelvadroDriver> scripted_;
};

}  // namespace ui_testing
