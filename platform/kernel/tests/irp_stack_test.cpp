// Requests that travel down a device stack: completion walking back up through the routines of
// the drivers above, a routine that takes the request back, the request packets a driver
// allocates, and stacks of devices that a request is passed down and an open is sent to the
// top of.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/kernel/driver_loader.h"
#include "platform/kernel/io_manager.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/pool.h"

namespace kernel_test {
namespace {

struct Log {
  std::vector<std::string> calls;
  bool keep_at = false;  // the routine named "mid" takes the request back
};

NTSTATUS Routine(const char* name, PDEVICE_OBJECT device, PIRP irp, PVOID context) {
  auto* log = static_cast<Log*>(context);
  log->calls.push_back(std::string(name) + "@" +
                       std::to_string(device == nullptr ? 0 : device->DeviceType) + ":" +
                       std::to_string(irp->CurrentLocation));
  return log->keep_at && std::string(name) == "mid" ? STATUS_MORE_PROCESSING_REQUIRED
                                                    : STATUS_SUCCESS;
}
NTSTATUS Top(PDEVICE_OBJECT d, PIRP i, PVOID c) {
  return Routine("top", d, i, c);
}
NTSTATUS Mid(PDEVICE_OBJECT d, PIRP i, PVOID c) {
  return Routine("mid", d, i, c);
}

// A request with three locations, as three drivers would hand it down: each sets its routine
// for the one below, then the bottom completes it.
class CompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    irp_ = IoAllocateIrp(3, FALSE);
    ASSERT_NE(irp_, nullptr);
    for (int i = 0; i < 3; ++i) devices_[i].DeviceType = static_cast<DEVICE_TYPE>(i + 1);
  }
  void TearDown() override { IoFreeIrp(irp_); }

  // Down to the bottom, each driver (3 = top) setting its routine as `flags` say.
  void PassDown(bool on_success, bool on_error) {
    IoSetNextIrpStackLocation(irp_);
    irp_->CurrentStackLocation->DeviceObject = &devices_[2];
    IoSetCompletionRoutine(irp_, &Top, &log_, on_success, on_error, FALSE);
    IoSetNextIrpStackLocation(irp_);
    irp_->CurrentStackLocation->DeviceObject = &devices_[1];
    IoSetCompletionRoutine(irp_, &Mid, &log_, on_success, on_error, FALSE);
    IoSetNextIrpStackLocation(irp_);
    irp_->CurrentStackLocation->DeviceObject = &devices_[0];
  }

  PIRP irp_ = nullptr;
  DEVICE_OBJECT devices_[3]{};
  Log log_;
};

TEST_F(CompletionTest, RoutinesRunFromTheBottomUpEachWithItsOwnDevice) {
  PassDown(true, true);
  irp_->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp_, IO_NO_INCREMENT);
  // The middle driver's routine runs back in its location (2), the top's in location 3.
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"mid@2:2", "top@3:3"}));
  EXPECT_TRUE(irp_->Completed.load());
}

TEST_F(CompletionTest, ARoutineThatTakesTheRequestBackStopsTheCompletionUntilItCompletesIt) {
  log_.keep_at = true;
  PassDown(true, true);
  IoCompleteRequest(irp_, IO_NO_INCREMENT);
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"mid@2:2"}));
  EXPECT_FALSE(irp_->Completed.load());
  // The middle driver completes it again from its own location: the top's routine runs.
  log_.keep_at = false;
  IoCompleteRequest(irp_, IO_NO_INCREMENT);
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"mid@2:2", "top@3:3"}));
  EXPECT_TRUE(irp_->Completed.load());
}

TEST_F(CompletionTest, ARoutineRunsOnlyForTheOutcomesItAskedFor) {
  PassDown(true, false);
  irp_->IoStatus.Status = STATUS_UNSUCCESSFUL;
  IoCompleteRequest(irp_, IO_NO_INCREMENT);
  EXPECT_TRUE(log_.calls.empty());
  EXPECT_TRUE(irp_->Completed.load());
}

TEST(RequestPacketTest, AllocatedPacketsComeFromThePoolAndLocalOnesDoNot) {
  auto& pool = platform::kernel::ThePool();
  const auto blocks = pool.GetStats().outstanding_blocks;
  PIRP irp = IoAllocateIrp(2, FALSE);
  ASSERT_NE(irp, nullptr);
  EXPECT_EQ(pool.GetStats().outstanding_blocks, blocks + 1);
  // Before the first call no location is current; the next one is the top's.
  EXPECT_EQ(irp->CurrentLocation, 3);
  EXPECT_EQ(IoGetNextIrpStackLocation(irp), irp->Stack + 1);
  IoFreeIrp(irp);
  EXPECT_EQ(pool.GetStats().outstanding_blocks, blocks);
  pool.FailNext(1);
  EXPECT_EQ(IoAllocateIrp(1, FALSE), nullptr);
  pool.ClearFaults();
  EXPECT_EQ(IoAllocateIrp(0, FALSE), nullptr);

  platform::kernel::LocalIrp<4> local(2);
  EXPECT_EQ(local.irp.StackCount, 2);
  EXPECT_EQ(local.irp.CurrentLocation, 3);
  EXPECT_EQ(pool.GetStats().outstanding_blocks, blocks);
}

// --- Device stacks: a small driver that logs what reaches each device and passes what it does
// not complete itself to the device below.

struct StackLog {
  std::vector<std::string> calls;
  // When set, runs first for every request a device receives; true when it has completed the
  // request itself.
  std::function<bool(PDEVICE_OBJECT, PIRP)> hook;
};
StackLog& TheStackLog() {
  static StackLog log;
  return log;
}

NTSTATUS StackDispatch(PDEVICE_OBJECT device, PIRP irp) {
  const auto* below = static_cast<PDEVICE_OBJECT>(device->DeviceExtension);
  if (TheStackLog().hook && TheStackLog().hook(device, irp)) return STATUS_SUCCESS;
  TheStackLog().calls.push_back(std::to_string(device->DeviceType) + ":" +
                                std::to_string(irp->CurrentLocation));
  if (below != nullptr && IoGetCurrentIrpStackLocation(irp)->MajorFunction != IRP_MJ_CREATE &&
      IoGetCurrentIrpStackLocation(irp)->MajorFunction != IRP_MJ_CLOSE &&
      IoGetCurrentIrpStackLocation(irp)->MajorFunction != IRP_MJ_CLEANUP) {
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(const_cast<PDEVICE_OBJECT>(below), irp);
  }
  irp->IoStatus = {STATUS_SUCCESS, 0};
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

NTSTATUS StackEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
  for (PDRIVER_DISPATCH& routine : driver->MajorFunction) routine = &StackDispatch;
  driver->DriverUnload = [](PDRIVER_OBJECT) {};
  return STATUS_SUCCESS;
}

[[maybe_unused]] const bool stack_registered =
    platform::kernel::RegisterDriverImage("irp_stack_test.sys", &StackEntry);

TEST(DeviceStackTest, OpensGoToTheTopAndRequestsArePassedDown) {
  platform::ScopedClock clock;
  platform::kernel::ScopedKernel scoped;
  auto& io = scoped.kernel().io();
  ASSERT_EQ(scoped.kernel().drivers().Load("irp_stack_test.sys",
                                           "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\"
                                           "Services\\irp_stack_test"),
            STATUS_SUCCESS);
  PDRIVER_OBJECT driver = scoped.kernel().drivers().Find("irp_stack_test.sys");
  PDEVICE_OBJECT bottom = nullptr;
  PDEVICE_OBJECT top = nullptr;
  ASSERT_EQ(io.CreateDevice(driver, 0, "\\Device\\StackBottom", 1, 0, false, &bottom),
            STATUS_SUCCESS);
  ASSERT_EQ(io.CreateDevice(driver, 0, "\\Device\\StackTop", 2, 0, false, &top), STATUS_SUCCESS);
  ASSERT_EQ(IoAttachDeviceToDeviceStack(top, bottom), bottom);
  top->DeviceExtension = bottom;
  EXPECT_EQ(top->StackSize, 2);
  EXPECT_EQ(IoGetAttachedDevice(bottom), top);

  // Opened by the bottom device's name, the file is on the top device.
  TheStackLog().calls.clear();
  platform::kernel::FileHandle file = platform::kernel::kNoFile;
  ASSERT_EQ(io.Open("\\Device\\StackBottom", file), STATUS_SUCCESS);
  EXPECT_EQ(io.DeviceOf(file), top);
  // A control request reaches the top in location 2 and the bottom in location 1.
  TheStackLog().calls.clear();
  EXPECT_EQ(io.DeviceIoControl(file, 0x222003, nullptr, 0, nullptr, 0).Status, STATUS_SUCCESS);
  EXPECT_EQ(TheStackLog().calls, (std::vector<std::string>{"2:2", "1:2"}));

  // The bottom device deleted under the top: a request passed down completes without reaching
  // it, and its memory stays until the top detaches.
  IoDeleteDevice(bottom);
  const std::size_t live = io.LiveDeviceObjects();
  TheStackLog().calls.clear();
  EXPECT_EQ(io.DeviceIoControl(file, 0x222003, nullptr, 0, nullptr, 0).Status,
            STATUS_DELETE_PENDING);
  EXPECT_EQ(TheStackLog().calls, std::vector<std::string>{"2:2"});
  IoDetachDevice(bottom);
  EXPECT_EQ(io.LiveDeviceObjects(), live - 1);
  EXPECT_EQ(io.Close(file), STATUS_SUCCESS);
}

class DeviceStackDeletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(scoped_.kernel().drivers().Load("irp_stack_test.sys",
                                              "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\"
                                              "Services\\irp_stack_test"),
              STATUS_SUCCESS);
    driver_ = scoped_.kernel().drivers().Find("irp_stack_test.sys");
  }
  void TearDown() override { TheStackLog().hook = nullptr; }
  platform::kernel::IoManager& io() { return scoped_.kernel().io(); }

  platform::ScopedClock clock_;
  platform::kernel::ScopedKernel scoped_;
  PDRIVER_OBJECT driver_ = nullptr;
};

// A request passed down to a device keeps it: deleting that device from another thread waits
// until the request is back out, while new requests passed down meanwhile are turned away.
TEST_F(DeviceStackDeletionTest, DeletingADeviceWaitsForTheRequestsPassedDownToIt) {
  PDEVICE_OBJECT bottom = nullptr;
  PDEVICE_OBJECT top = nullptr;
  ASSERT_EQ(io().CreateDevice(driver_, 0, "\\Device\\WaitBottom", 1, 0, false, &bottom),
            STATUS_SUCCESS);
  ASSERT_EQ(io().CreateDevice(driver_, 0, "\\Device\\WaitTop", 2, 0, false, &top), STATUS_SUCCESS);
  ASSERT_EQ(IoAttachDeviceToDeviceStack(top, bottom), bottom);
  top->DeviceExtension = bottom;
  std::latch entered(1);
  std::latch release(1);
  std::atomic<bool> blocked_once{false};
  TheStackLog().hook = [&](PDEVICE_OBJECT device, PIRP) {
    if (device == bottom && !blocked_once.exchange(true)) {
      entered.count_down();
      release.wait();
    }
    return false;
  };
  platform::kernel::FileHandle file = platform::kernel::kNoFile;
  ASSERT_EQ(io().Open("\\Device\\WaitTop", file), STATUS_SUCCESS);

  NTSTATUS first = STATUS_PENDING;
  std::thread requester(
      [&] { first = io().DeviceIoControl(file, 0x222003, nullptr, 0, nullptr, 0).Status; });
  entered.wait();
  EXPECT_EQ(io().RunningRequests(bottom), 1u);
  std::atomic<bool> deleted{false};
  std::thread deleter([&] {
    IoDeleteDevice(bottom);
    deleted = true;
  });
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (io().IdleWaiters() != 1 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::yield();
  }
  ASSERT_EQ(io().IdleWaiters(), 1u);
  // Turned away at the device below; the request inside still holds the deletion.
  EXPECT_EQ(io().DeviceIoControl(file, 0x222003, nullptr, 0, nullptr, 0).Status,
            STATUS_DELETE_PENDING);
  EXPECT_FALSE(deleted.load());
  EXPECT_EQ(io().RunningRequests(bottom), 1u);

  release.count_down();
  requester.join();
  deleter.join();
  EXPECT_EQ(first, STATUS_SUCCESS);
  EXPECT_EQ(io().RunningRequests(bottom), 0u);
  // The device above still holds the one below.
  const std::size_t live = io().LiveDeviceObjects();
  IoDetachDevice(bottom);
  EXPECT_EQ(io().LiveDeviceObjects(), live - 1);
  EXPECT_EQ(io().Close(file), STATUS_SUCCESS);
}

// A driver may delete a device from inside a request passed to it: nothing else holds the
// device, so it goes once that request is back out, not before (the sanitizer build reports a
// device freed under its own request).
TEST_F(DeviceStackDeletionTest, ADeviceDeletedFromItsOwnRequestGoesWhenTheRequestReturns) {
  PDEVICE_OBJECT device = nullptr;
  ASSERT_EQ(io().CreateDevice(driver_, 0, "", 3, 0, false, &device), STATUS_SUCCESS);
  const std::size_t live = io().LiveDeviceObjects();
  std::size_t live_inside = 0;
  TheStackLog().hook = [&](PDEVICE_OBJECT self, PIRP irp) {
    IoDeleteDevice(self);
    live_inside = io().LiveDeviceObjects();
    // The device object is still there to be read.
    EXPECT_EQ(self->DeviceType, 3u);
    irp->IoStatus = {STATUS_SUCCESS, 0};
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return true;
  };
  platform::kernel::LocalIrp<1> request(1);
  IoGetNextIrpStackLocation(&request.irp)->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  EXPECT_EQ(IoCallDriver(device, &request.irp), STATUS_SUCCESS);
  EXPECT_EQ(live_inside, live);
  EXPECT_EQ(io().LiveDeviceObjects(), live - 1);
}

}  // namespace
}  // namespace kernel_test
