// A PC for the player-access object's tests: a fresh kernel on the virtual clock, a machine with
// drives of several sector sizes (track_machine.h), and the scripted driver loaded with the
// devices a test names.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/win32/message_queue.h"
#include "server/device/kvdriver.h"
#include "server/device/qdioctl.h"
#include "server/device/testing/scripted_driver.h"
#include "server/device/winver.h"
#include "server/track/tests/track_machine.h"

namespace kvdriver_testing {

inline constexpr char kScriptedImage[] = "kvscript.sys";

// A message queue that hands out the messages a test puts in it and records what the pump does
// with them; installed for its lifetime.
class RecordingQueue : public platform::win32::MessageQueueService {
 public:
  RecordingQueue() : previous_(platform::win32::InstallMessageQueueService(this)) {}
  ~RecordingQueue() override { platform::win32::InstallMessageQueueService(previous_); }
  RecordingQueue(const RecordingQueue&) = delete;
  RecordingQueue& operator=(const RecordingQueue&) = delete;

  BOOL Peek(LPMSG message, HWND filter, UINT first, UINT last, UINT remove) override {
    ++peeks;
    if (on_peek) on_peek();
    every_peek_removed_all = every_peek_removed_all && filter == nullptr && first == 0 &&
                             last == 0 && remove == PM_REMOVE;
    if (waiting.empty()) return FALSE;
    *message = MSG{};
    message->message = waiting.front();
    waiting.pop_front();
    return TRUE;
  }
  BOOL Get(LPMSG, HWND, UINT, UINT) override { return -1; }
  BOOL Translate(const MSG* message) override {
    translated.push_back(message->message);
    return TRUE;
  }
  LRESULT Dispatch(const MSG* message) override {
    dispatched.push_back(message->message);
    return 0;
  }
  BOOL Post(HWND, UINT, WPARAM, LPARAM) override { return FALSE; }
  LRESULT Send(HWND, UINT, WPARAM, LPARAM) override { return 0; }

  std::deque<UINT> waiting;
  std::vector<UINT> translated;
  std::vector<UINT> dispatched;
  int peeks = 0;
  bool every_peek_removed_all = true;
  std::function<void()> on_peek;

 private:
  platform::win32::MessageQueueService* previous_;
};

class KvDriverTest : public ::testing::Test {
 protected:
  explicit KvDriverTest(std::vector<ScriptedDevice> devices = {{"KV_USB_driverDevice0"}})
      : devices_(std::move(devices)) {}

  void SetUp() override {
    RegisterScriptedDriver(kScriptedImage);
    SetScriptedDevices(devices_);
    LoadScriptedDriver(machine_.machine(), kScriptedImage);
    ForgetWindowsVersion();
    QD::IoctlDriver::InitNtFlag();
  }
  void TearDown() override {
    kv_.reset();
    ForgetWindowsVersion();
  }

  // A player-access object with the scripted device 0 attached as a USB unit; the log starts
  // after the attach.
  KelvadroDriver& Attached(std::uint32_t mode = KelvadroDriver::kModeUsb) {
    kv_ = std::make_unique<KelvadroDriver>(mode);
    EXPECT_TRUE(kv_->AttachDriver(new QD::SimpleIoctlDriver("KV_USB_driverDevice", 0),
                                  KelvadroDriver::kOpenUsb));
    ClearLog();
    return *kv_;
  }

  platform::ScopedClock clock_;
  platform::kernel::ScopedKernel kernel_;
  track_test::TrackMachine machine_;
  std::vector<ScriptedDevice> devices_;
  std::unique_ptr<KelvadroDriver> kv_;
};

}  // namespace kvdriver_testing
