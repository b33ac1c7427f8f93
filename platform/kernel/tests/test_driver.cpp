#include "platform/kernel/tests/test_driver.h"

namespace kernel_test {

TestDriverPlan& NextTestDriverPlan() {
  static TestDriverPlan plan;
  return plan;
}

std::atomic<int> TestDevice::live{0};

namespace {

// A device name as the plan gives it: with the unit number appended, or as it stands.
std::wstring PlannedName(const wchar_t* name, const DevicePlan& plan, ULONG unit) {
  if (name == nullptr) return {};
  if (!plan.numbered) return name;
  return static_cast<PCWSTR>(KUnitizedName(name, unit));
}

PCWSTR OrNull(const wchar_t* planned, const std::wstring& name) {
  return planned == nullptr ? nullptr : name.c_str();
}

}  // namespace

TestDevice::TestDevice(const DevicePlan& plan, ULONG unit)
    : KDevice(OrNull(plan.name, PlannedName(plan.name, plan, unit)), FILE_DEVICE_UNKNOWN,
              OrNull(plan.link, PlannedName(plan.link, plan, unit)), 0, plan.flags) {
  ++live;
}

TestDevice::~TestDevice() {
  --live;
}

void TestDevice::Log(KIrp I) {
  std::lock_guard lock(mutex_);
  calls_.push_back(I.MajorFunction());
  driver_seen = KDriver::DriverInstance();
}

std::vector<UCHAR> TestDevice::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

NTSTATUS TestDevice::Create(KIrp I) {
  Log(I);
  return on_create ? on_create(*this, I) : KDevice::Create(I);
}

NTSTATUS TestDevice::Close(KIrp I) {
  Log(I);
  return KDevice::Close(I);
}

NTSTATUS TestDevice::CleanUp(KIrp I) {
  Log(I);
  return KDevice::CleanUp(I);
}

NTSTATUS TestDevice::DeviceControl(KIrp I) {
  Log(I);
  return on_control ? on_control(*this, I) : KDevice::DeviceControl(I);
}

NTSTATUS TestDevice::InternalDeviceControl(KIrp I) {
  Log(I);
  return on_internal_control ? on_internal_control(*this, I) : KDevice::InternalDeviceControl(I);
}

NTSTATUS TestDevice::Shutdown(KIrp I) {
  Log(I);
  return on_shutdown ? on_shutdown(*this, I) : KDevice::Shutdown(I);
}

NTSTATUS TestDriver::DriverEntry(PUNICODE_STRING RegistryPath) {
  registry_path_seen = std::wstring(platform::kernel::View(RegistryPath));
  KRegistryKey parameters(RegistryPath, L"Parameters", KEY_READ, OBJ_CASE_INSENSITIVE);
  if (NT_SUCCESS(parameters.LastError())) {
    break_on_entry = 0;
    parameters.QueryValue(L"BreakOnEntry", break_on_entry);
  }
  parameters.Close();
  const TestDriverPlan& plan = NextTestDriverPlan();
  NTSTATUS status = STATUS_SUCCESS;
  for (ULONG unit = 0; unit < plan.devices.size() && NT_SUCCESS(status); ++unit) {
    auto* device = new (NonPagedPool) TestDevice(plan.devices[unit], unit);
    if (device == nullptr) {
      status = STATUS_INSUFFICIENT_RESOURCES;
    } else if (!NT_SUCCESS(device->ConstructorStatus())) {
      status = device->ConstructorStatus();
      device->_self_delete();
    } else {
      if (plan.register_for_shutdown) status = device->RegisterForShutdownNotification();
      devices.push_back(device);
    }
  }
  if (NT_SUCCESS(status)) status = plan.entry_status;
  if (!NT_SUCCESS(status)) {
    for (TestDevice* device : devices) device->_self_delete();
    devices.clear();
  }
  return status;
}

DECLARE_DRIVER_CLASS(TestDriver, "kernel_test.sys")

TestDevice* FindTestDevice(std::string_view name) {
  PDEVICE_OBJECT object = platform::kernel::TheIoManager().FindDevice(name);
  return object == nullptr ? nullptr : static_cast<TestDevice*>(object->DeviceExtension);
}

void KernelTest::SetUp() {
  platform::kernel::ThePool().ClearFaults();
  pool_at_start_ = platform::kernel::ThePool().GetStats();
  ASSERT_EQ(LoadTestDriver(TestDriverPlan{}), STATUS_SUCCESS);
}

void KernelTest::TearDown() {
  platform::kernel::ThePool().ClearFaults();
  drivers().UnloadAll();
  EXPECT_EQ(TestDevice::live.load(), 0);
  // Every counted block of the test (devices, driver, system buffers) has been given back.
  EXPECT_EQ(platform::kernel::ThePool().GetStats().outstanding_bytes,
            pool_at_start_.outstanding_bytes);
}

NTSTATUS KernelTest::LoadTestDriver(const TestDriverPlan& plan) {
  NextTestDriverPlan() = plan;
  return drivers().Load(kTestImage, kTestServiceKey);
}

platform::kernel::FileHandle KernelTest::MustOpen(std::string_view name) {
  platform::kernel::FileHandle file = platform::kernel::kNoFile;
  EXPECT_EQ(io().Open(name, file), STATUS_SUCCESS) << name;
  return file;
}

}  // namespace kernel_test
