// Opens, closes, clean-ups, device controls and shutdown as the I/O manager carries them to a
// kit device, and the rule that a device is never freed under a running request.
#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "platform/kernel/tests/test_driver.h"

namespace kernel_test {
namespace {

using platform::kernel::FileHandle;
using platform::kernel::kNoFile;

constexpr ULONG kCode = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900, METHOD_BUFFERED, FILE_ANY_ACCESS);

// Spins (never sleeps) until `done` holds; false after a generous real-time bound, so that a
// broken implementation fails instead of hanging.
template <typename Condition>
bool SpinUntil(Condition done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

using RequestsTest = KernelTest;

// Names of one device and its link, in every spelling the kernel accepts; and names that
// lead nowhere. Case never matters; \DosDevices\ and \??\ are one directory.
TEST_F(RequestsTest, OpensByDeviceOrLinkNameWithoutRegardToCase) {
  struct Case {
    const char* name;
    NTSTATUS status;
  };
  const Case cases[] = {
      {"\\Device\\KTestDevice0", STATUS_SUCCESS},
      {"\\DEVICE\\ktestdevice0", STATUS_SUCCESS},
      {"\\DosDevices\\KTestDevice0", STATUS_SUCCESS},
      {"\\DosDevices\\ktestdevice0", STATUS_SUCCESS},
      {"\\??\\KTESTDEVICE0", STATUS_SUCCESS},
      {"\\dosdevices\\KtEsTdEvIcE0", STATUS_SUCCESS},
      {"\\Device\\KTestDevice1", STATUS_OBJECT_NAME_NOT_FOUND},
      {"\\DosDevices\\KTestDevice", STATUS_OBJECT_NAME_NOT_FOUND},
      {"\\Device\\KTestDevice0\\more", STATUS_OBJECT_NAME_NOT_FOUND},
      {"KTestDevice0", STATUS_OBJECT_NAME_INVALID},
      {"\\\\.\\KTestDevice0", STATUS_OBJECT_NAME_INVALID},  // the Win32 form is user mode's
      {"\\Device\\KTestDevice0\\", STATUS_OBJECT_NAME_INVALID},
      {"", STATUS_OBJECT_NAME_INVALID},
  };
  PDEVICE_OBJECT device = io().FindDevice("\\Device\\KTestDevice0");
  ASSERT_NE(device, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileHandle file = 12345;
    EXPECT_EQ(io().Open(c.name, file), c.status);
    if (c.status == STATUS_SUCCESS) {
      EXPECT_EQ(io().DeviceOf(file), device);
      EXPECT_EQ(io().Close(file), STATUS_SUCCESS);
    } else {
      EXPECT_EQ(file, kNoFile);
    }
  }
}

TEST_F(RequestsTest, AHandleLivesFromCreateThroughCleanUpToClose) {
  TestDevice* device = FindTestDevice("\\Device\\KTestDevice0");
  ASSERT_NE(device, nullptr);
  const FileHandle file = MustOpen("\\??\\KTestDevice0");
  EXPECT_EQ(io().OpenFiles(*device), 1u);
  EXPECT_EQ(device->Calls(), std::vector<UCHAR>{IRP_MJ_CREATE});
  EXPECT_EQ(io().Close(file), STATUS_SUCCESS);
  EXPECT_EQ(device->Calls(), (std::vector<UCHAR>{IRP_MJ_CREATE, IRP_MJ_CLEANUP, IRP_MJ_CLOSE}));
  EXPECT_EQ(io().OpenFiles(*device), 0u);
  EXPECT_EQ(device->driver_seen,
            drivers().Find(kTestImage)->DriverExtension->ClientDriverExtension);

  // The handle is gone: it neither closes again nor carries requests.
  EXPECT_EQ(io().Close(file), STATUS_INVALID_HANDLE);
  EXPECT_EQ(io().DeviceIoControl(file, kCode, nullptr, 0, nullptr, 0).Status,
            STATUS_INVALID_HANDLE);
  EXPECT_EQ(io().DeviceIoControl(kNoFile, kCode, nullptr, 0, nullptr, 0).Status,
            STATUS_INVALID_HANDLE);
}

// A create that the driver refuses leaves no file: no close reaches the driver, and an
// exclusive device is not held by it.
TEST_F(RequestsTest, ARefusedCreateLeavesNoFile) {
  drivers().UnloadAll();
  TestDriverPlan plan;
  plan.devices[0].flags |= DO_EXCLUSIVE;
  ASSERT_EQ(LoadTestDriver(plan), STATUS_SUCCESS);
  TestDevice* device = FindTestDevice("\\Device\\KTestDevice0");
  ASSERT_NE(device, nullptr);
  device->on_create = [](TestDevice&, KIrp I) { return I.Complete(STATUS_ACCESS_DENIED); };
  FileHandle file = kNoFile;
  EXPECT_EQ(io().Open("\\Device\\KTestDevice0", file), STATUS_ACCESS_DENIED);
  EXPECT_EQ(file, kNoFile);
  EXPECT_EQ(io().OpenFiles(*device), 0u);
  EXPECT_EQ(device->Calls(), std::vector<UCHAR>{IRP_MJ_CREATE});

  device->on_create = nullptr;
  const FileHandle second = MustOpen("\\Device\\KTestDevice0");
  EXPECT_EQ(io().Close(second), STATUS_SUCCESS);
}

TEST_F(RequestsTest, AnExclusiveDeviceRefusesASecondOpenUntilTheFirstCloses) {
  drivers().UnloadAll();
  TestDriverPlan plan;
  plan.devices = {DevicePlan{L"KTestDevice", L"KTestDevice", DO_DIRECT_IO | DO_EXCLUSIVE},
                  DevicePlan{L"KShared", nullptr, DO_DIRECT_IO}};
  ASSERT_EQ(LoadTestDriver(plan), STATUS_SUCCESS);
  TestDevice* device = FindTestDevice("\\Device\\KTestDevice0");
  ASSERT_NE(device, nullptr);
  EXPECT_NE(device->DeviceObject()->Flags & DO_EXCLUSIVE, 0u);
  EXPECT_NE(device->DeviceObject()->Flags & DO_DIRECT_IO, 0u);
  EXPECT_EQ(device->DeviceObject()->DeviceType, FILE_DEVICE_UNKNOWN);

  const FileHandle first = MustOpen("\\DosDevices\\ktestdevice0");
  FileHandle second = kNoFile;
  EXPECT_EQ(io().Open("\\Device\\KTestDevice0", second), STATUS_ACCESS_DENIED);
  EXPECT_EQ(second, kNoFile);
  EXPECT_EQ(device->Calls(), std::vector<UCHAR>{IRP_MJ_CREATE});  // the driver never saw it
  EXPECT_EQ(io().Close(first), STATUS_SUCCESS);
  const FileHandle third = MustOpen("\\Device\\KTestDevice0");
  EXPECT_EQ(io().Close(third), STATUS_SUCCESS);

  // A shared device takes any number of opens.
  const FileHandle a = MustOpen("\\Device\\KShared1");
  const FileHandle b = MustOpen("\\Device\\KShared1");
  EXPECT_EQ(io().OpenFiles(io().FindDevice("\\Device\\KShared1")), 2u);
  EXPECT_EQ(io().Close(a), STATUS_SUCCESS);
  EXPECT_EQ(io().Close(b), STATUS_SUCCESS);
}

// A device without a device-control handler of its own answers every code with
// STATUS_INVALID_PARAMETER and no bytes.
TEST_F(RequestsTest, TheKitsDefaultDeviceControlRefusesEveryCode) {
  const FileHandle file = MustOpen("\\Device\\KTestDevice0");
  for (const ULONG code : {kCode, 0x222038u, 0u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(testing::Message() << std::hex << code);
    UCHAR output[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    const IO_STATUS_BLOCK result = io().DeviceIoControl(file, code, nullptr, 0, output, 8);
    EXPECT_EQ(result.Status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(result.Information, 0u);
    EXPECT_EQ(output[0], 1);
  }
  EXPECT_EQ(io().InternalDeviceIoControl(file, kCode, nullptr, 0, nullptr, 0).Status,
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(io().Close(file), STATUS_SUCCESS);
}

TEST_F(RequestsTest, InternalRequestsReachTheirOwnHandlerFromKernelMode) {
  TestDevice* device = FindTestDevice("\\Device\\KTestDevice0");
  ASSERT_NE(device, nullptr);
  KPROCESSOR_MODE control_mode = -1;
  KPROCESSOR_MODE internal_mode = -1;
  device->on_control = [&](TestDevice&, KIrp I) {
    control_mode = I.RequestorMode();
    return I.Complete(STATUS_SUCCESS);
  };
  device->on_internal_control = [&](TestDevice&, KIrp I) {
    internal_mode = I.RequestorMode();
    *static_cast<ULONG*>(I.IoctlBuffer()) = 0x378;
    I.Information() = 4;
    return I.Complete(STATUS_SUCCESS);
  };
  const FileHandle file = MustOpen("\\Device\\KTestDevice0");
  ULONG answer = 0;
  const IO_STATUS_BLOCK result =
      io().InternalDeviceIoControl(file, kCode, nullptr, 0, &answer, sizeof answer);
  EXPECT_EQ(result.Status, STATUS_SUCCESS);
  EXPECT_EQ(result.Information, 4u);
  EXPECT_EQ(answer, 0x378u);
  EXPECT_EQ(io().DeviceIoControl(file, kCode, nullptr, 0, nullptr, 0).Status, STATUS_SUCCESS);
  EXPECT_EQ(internal_mode, KernelMode);
  EXPECT_EQ(control_mode, UserMode);
  EXPECT_EQ(device->Calls(), (std::vector<UCHAR>{IRP_MJ_CREATE, IRP_MJ_INTERNAL_DEVICE_CONTROL,
                                                 IRP_MJ_DEVICE_CONTROL}));
  EXPECT_EQ(io().Close(file), STATUS_SUCCESS);
}

TEST_F(RequestsTest, ShutdownReachesRegisteredDevicesLastRegisteredFirst) {
  drivers().UnloadAll();
  TestDriverPlan plan;
  plan.devices = {DevicePlan{L"KFirst", nullptr, DO_BUFFERED_IO},
                  DevicePlan{L"KSecond", nullptr, DO_BUFFERED_IO}};
  plan.register_for_shutdown = true;
  ASSERT_EQ(LoadTestDriver(plan), STATUS_SUCCESS);
  TestDevice* first = FindTestDevice("\\Device\\KFirst0");
  TestDevice* second = FindTestDevice("\\Device\\KSecond1");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  std::vector<TestDevice*> order;
  const TestDevice::Handler record = [&order](TestDevice& self, KIrp I) {
    order.push_back(&self);
    return I.Complete(STATUS_SUCCESS);
  };
  first->on_shutdown = record;
  second->on_shutdown = record;
  io().Shutdown();
  EXPECT_EQ(order, (std::vector<TestDevice*>{second, first}));
  EXPECT_EQ(first->Calls(), std::vector<UCHAR>{IRP_MJ_SHUTDOWN});

  // A device that cancelled its registration is left out.
  order.clear();
  IoUnregisterShutdownNotification(*second);
  io().Shutdown();
  EXPECT_EQ(order, std::vector<TestDevice*>{first});
}

// A handler blocked in one thread holds its device: unloading the driver from another thread
// first stops new requests, then waits until the handler has returned, and only then runs the
// unload routine that frees the device.
TEST_F(RequestsTest, ADeviceIsNotFreedWhileARequestRuns) {
  TestDevice* device = FindTestDevice("\\Device\\KTestDevice0");
  ASSERT_NE(device, nullptr);
  std::latch entered(1);
  std::latch release(1);
  device->on_control = [&](TestDevice& self, KIrp I) {
    entered.count_down();
    release.wait();
    // Touches its own members after the wait: freed memory here is what the sanitizer
    // build would report.
    I.Information() = self.Calls().size();
    return I.Complete(STATUS_SUCCESS);
  };
  const FileHandle file = MustOpen("\\Device\\KTestDevice0");

  IO_STATUS_BLOCK result{};
  std::thread requester(
      [&] { result = io().DeviceIoControl(file, kCode, nullptr, 0, nullptr, 0); });
  entered.wait();
  EXPECT_EQ(io().RunningRequests(*device), 1u);

  std::atomic<bool> unloaded{false};
  NTSTATUS unload_status = STATUS_PENDING;
  std::thread unloader([&] {
    unload_status = drivers().Unload(kTestImage);
    unloaded = true;
  });
  ASSERT_TRUE(SpinUntil([&] { return io().IdleWaiters() == 1; }));
  // The unload is waiting; the device still exists and takes no new request or open.
  EXPECT_FALSE(unloaded.load());
  EXPECT_EQ(TestDevice::live.load(), 1);
  EXPECT_EQ(io().DeviceIoControl(file, kCode, nullptr, 0, nullptr, 0).Status,
            STATUS_DELETE_PENDING);
  FileHandle another = kNoFile;
  EXPECT_EQ(io().Open("\\Device\\KTestDevice0", another), STATUS_DELETE_PENDING);

  release.count_down();
  requester.join();
  unloader.join();
  EXPECT_EQ(result.Status, STATUS_SUCCESS);
  EXPECT_EQ(unload_status, STATUS_SUCCESS);
  EXPECT_EQ(TestDevice::live.load(), 0);
  EXPECT_EQ(io().FindDevice("\\Device\\KTestDevice0"), nullptr);

  // The handle outlived its device: its requests fail, its close succeeds, and the device
  // object goes with it.
  EXPECT_EQ(io().LiveDeviceObjects(), 1u);
  EXPECT_EQ(io().DeviceIoControl(file, kCode, nullptr, 0, nullptr, 0).Status,
            STATUS_DELETE_PENDING);
  EXPECT_EQ(io().Close(file), STATUS_SUCCESS);
  EXPECT_EQ(io().LiveDeviceObjects(), 0u);
}

// Closing a handle while one of its requests runs sends the clean-up at once and the close only
// once that request has returned.
TEST_F(RequestsTest, CloseWaitsForTheRequestsOfItsFile) {
  TestDevice* device = FindTestDevice("\\Device\\KTestDevice0");
  ASSERT_NE(device, nullptr);
  std::latch entered(1);
  std::latch release(1);
  device->on_control = [&](TestDevice&, KIrp I) {
    entered.count_down();
    release.wait();
    return I.Complete(STATUS_SUCCESS);
  };
  const FileHandle file = MustOpen("\\Device\\KTestDevice0");
  std::thread requester([&] { io().DeviceIoControl(file, kCode, nullptr, 0, nullptr, 0); });
  entered.wait();
  EXPECT_EQ(io().Close(file), STATUS_SUCCESS);
  EXPECT_EQ(device->Calls(),
            (std::vector<UCHAR>{IRP_MJ_CREATE, IRP_MJ_DEVICE_CONTROL, IRP_MJ_CLEANUP}));
  EXPECT_EQ(io().DeviceIoControl(file, kCode, nullptr, 0, nullptr, 0).Status,
            STATUS_INVALID_HANDLE);
  release.count_down();
  requester.join();
  EXPECT_EQ(device->Calls(), (std::vector<UCHAR>{IRP_MJ_CREATE, IRP_MJ_DEVICE_CONTROL,
                                                 IRP_MJ_CLEANUP, IRP_MJ_CLOSE}));
  EXPECT_EQ(io().OpenFiles(*device), 0u);
}

// A handler may leave its request pending and complete it from another thread; the caller
// gets the final status and the bytes written before completion.
TEST_F(RequestsTest, APendingRequestCompletesFromAnotherThread) {
  TestDevice* device = FindTestDevice("\\Device\\KTestDevice0");
  ASSERT_NE(device, nullptr);
  std::thread completer;
  device->on_control = [&completer](TestDevice&, KIrp I) {
    IoMarkIrpPending(I);
    PIRP irp = I;
    completer = std::thread([irp] {
      KIrp later(irp);
      *static_cast<ULONG*>(later.IoctlBuffer()) = 0xC0FFEE;
      later.Information() = 4;
      later.Complete(STATUS_SUCCESS);
    });
    return STATUS_PENDING;
  };
  const FileHandle file = MustOpen("\\Device\\KTestDevice0");
  ULONG answer = 0;
  const IO_STATUS_BLOCK result = io().DeviceIoControl(file, kCode, nullptr, 0, &answer, 4);
  completer.join();
  EXPECT_EQ(result.Status, STATUS_SUCCESS);
  EXPECT_EQ(result.Information, 4u);
  EXPECT_EQ(answer, 0xC0FFEEu);
  EXPECT_EQ(io().Close(file), STATUS_SUCCESS);
}

using RequestsDeathTest = KernelTest;

TEST_F(RequestsDeathTest, CompletingARequestTwiceStopsTheMachine) {
  TestDevice* device = FindTestDevice("\\Device\\KTestDevice0");
  ASSERT_NE(device, nullptr);
  device->on_control = [](TestDevice&, KIrp I) {
    I.Complete(STATUS_SUCCESS);
    return I.Complete(STATUS_SUCCESS);
  };
  const FileHandle file = MustOpen("\\Device\\KTestDevice0");
  EXPECT_DEATH(io().DeviceIoControl(file, kCode, nullptr, 0, nullptr, 0), "STOP: 0x00000044");
  EXPECT_EQ(io().Close(file), STATUS_SUCCESS);
}

TEST_F(RequestsDeathTest, ReturningWithoutCompletingStopsTheMachine) {
  TestDevice* device = FindTestDevice("\\Device\\KTestDevice0");
  ASSERT_NE(device, nullptr);
  device->on_control = [](TestDevice&, KIrp) { return STATUS_SUCCESS; };
  const FileHandle file = MustOpen("\\Device\\KTestDevice0");
  EXPECT_DEATH(io().DeviceIoControl(file, kCode, nullptr, 0, nullptr, 0), "STOP: 0x000000C9");
  EXPECT_EQ(io().Close(file), STATUS_SUCCESS);
}

}  // namespace
}  // namespace kernel_test
