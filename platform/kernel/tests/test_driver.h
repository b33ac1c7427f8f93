// A small driver on the kit for the kernel's tests: its devices hand each request to a
// handler the test sets, and log the requests they receive.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kit.h"

namespace kernel_test {

inline constexpr std::string_view kTestImage = "kernel_test.sys";
inline constexpr std::string_view kTestServiceKey =
    "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\kernel_test";

struct DevicePlan {
  const wchar_t* name = L"KTestDevice";  // null: an unnamed device
  const wchar_t* link = L"KTestDevice";  // null: no link
  ULONG flags = DO_BUFFERED_IO;
  bool numbered = true;  // the unit number is appended to both names
};

// What the next load of the test driver does.
struct TestDriverPlan {
  std::vector<DevicePlan> devices = std::vector<DevicePlan>(1);
  // DriverEntry's answer once its devices exist; on failure it deletes them first, as a driver
  // must.
  NTSTATUS entry_status = STATUS_SUCCESS;
  bool register_for_shutdown = false;
};
TestDriverPlan& NextTestDriverPlan();

class TestDevice : public KDevice {
 public:
  using Handler = std::function<NTSTATUS(TestDevice&, KIrp)>;

  TestDevice(const DevicePlan& plan, ULONG unit);
  ~TestDevice() override;

  VOID _self_delete() override { delete this; }
  NTSTATUS Create(KIrp I) override;
  NTSTATUS Close(KIrp I) override;
  NTSTATUS CleanUp(KIrp I) override;
  NTSTATUS DeviceControl(KIrp I) override;
  NTSTATUS InternalDeviceControl(KIrp I) override;
  NTSTATUS Shutdown(KIrp I) override;

  // Empty: the kit's own handler.
  Handler on_create;
  Handler on_control;
  Handler on_internal_control;
  Handler on_shutdown;

  // Major function codes of the requests received, in order.
  std::vector<UCHAR> Calls() const;
  // The driver the kit reported while the last request ran.
  KDriver* driver_seen = nullptr;

  static std::atomic<int> live;

 private:
  void Log(KIrp I);
  mutable std::mutex mutex_;
  std::vector<UCHAR> calls_;
};

class TestDriver : public KDriver {
 public:
  NTSTATUS DriverEntry(PUNICODE_STRING RegistryPath) override;

  std::wstring registry_path_seen;
  ULONG break_on_entry = 0;  // the service's Parameters\BreakOnEntry, read as the drivers do
  std::vector<TestDevice*> devices;
};

// The test driver's device object behind a name, as its kit device; null when none.
TestDevice* FindTestDevice(std::string_view name);

// A fresh kernel on a virtual clock with the test driver loaded as planned.
class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Loads the test driver with `plan`.
  NTSTATUS LoadTestDriver(const TestDriverPlan& plan);
  platform::kernel::IoManager& io() { return kernel_.kernel().io(); }
  platform::kernel::DriverLoader& drivers() { return kernel_.kernel().drivers(); }
  // Opens a name; fails the test unless it opens.
  platform::kernel::FileHandle MustOpen(std::string_view name);

  platform::ScopedClock clock_;
  platform::kernel::ScopedKernel kernel_;
  platform::kernel::Pool::Stats pool_at_start_;
};

}  // namespace kernel_test
