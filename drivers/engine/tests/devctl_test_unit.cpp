/*
 * Runs a device-control test's device through its life: driver load, engine creation, requests and
 * teardown. The fixture stores a plan in a shared static, and loading the driver builds a device
 * from it and publishes the pointer that tests reach the device through. Opens and closes are
 * counted under a lock, so the engine exists only while a handle is open and the plan asks for
 * one. The plan must therefore be in place before the load.
 */
#include "drivers/engine/tests/devctl_test_unit.h"

#include <mutex>

namespace devctl_test {
namespace {

TestUnitDevice*& CurrentUnit() {
  static TestUnitDevice* unit = nullptr;
  return unit;
}

class TestUnitDriver : public KDriver {
 public:
  NTSTATUS DriverEntry(PUNICODE_STRING) override {
    auto* device = new (NonPagedPool) TestUnitDevice(NextUnitPlan());
    if (device == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    const NTSTATUS status = device->ConstructorStatus();
    if (!NT_SUCCESS(status)) {
      // The device is published only after this check, so a failed load never leaves CurrentUnit()
      // pointing at a deleted object.
      delete device;
      return status;
    }
    CurrentUnit() = device;
    return STATUS_SUCCESS;
  }
  VOID Unload() override {
    KDriver::Unload();
    CurrentUnit() = nullptr;
  }
};

}  // namespace

DECLARE_DRIVER_CLASS(TestUnitDriver, "devctl_test.sys")

UnitPlan& NextUnitPlan() {
  static UnitPlan plan;
  return plan;
}

TestUnitDevice* TheTestUnit() {
  return CurrentUnit();
}

TestUnitDevice::TestUnitDevice(const UnitPlan& plan)
    : KDevice(KUnitizedName(L"ZeltoTestUnit", 0), FILE_DEVICE_UNKNOWN, nullptr, 0, DO_DIRECT_IO),
      plan_(plan) {}

// The last Close leaves engine_ null, so this delete matters only when the device goes while
// handles are still counted.
TestUnitDevice::~TestUnitDevice() {
  delete engine_;
}

NTSTATUS TestUnitDevice::Create(KIrp I) {
  {
    std::lock_guard lock(unit_lock());
    // The count rises even when the plan wants no engine, which keeps it balanced with Close.
    if (opens_++ == 0 && plan_.make_engine) {
#if defined(ZELTO_BUILD_USB)
      engine_ = CoreDriver::Create(*plan_.transport, plan_.product);
#else
      engine_ = CoreDriver::Create(*plan_.transport);
#endif
    }
  }
  I.Information() = 0;
  return I.Complete(STATUS_SUCCESS);
}

NTSTATUS TestUnitDevice::Close(KIrp I) {
  {
    std::lock_guard lock(unit_lock());
    if (--opens_ == 0) {
      delete engine_;
      engine_ = nullptr;
    }
  }
  I.Information() = 0;
  return I.Complete(STATUS_SUCCESS);
}

#if defined(ZELTO_BUILD_LPT)
ULONG TestUnitDevice::GetIoAddress(ULONG n) {
  address_queries_.push_back(n);
  // n counts from 1: with the default plan 1 gives 0x378, 2 gives 0 and 3 gives 0x3BC, while 0 or
  // 4 gives 0. Out-of-range queries are recorded too.
  return n >= 1 && n <= 3 ? plan_.addresses[n - 1] : 0;
}
#endif

void DevctlTest::SetUp() {
  Load(UnitPlan{});
}

void DevctlTest::Load(UnitPlan plan) {
  if (file_ != platform::kernel::kNoFile) Close(file_);
  // Reset before the load, because a failed ASSERT_EQ below returns early and TearDown must not
  // close a stale handle.
  file_ = platform::kernel::kNoFile;
  kernel_.kernel().drivers().Unload(kImage);
  plan.transport = &unit_;
  NextUnitPlan() = plan;
  ASSERT_EQ(kernel_.kernel().drivers().Load(kImage, kServiceKey), STATUS_SUCCESS);
  file_ = Open();
  unit_.ClearLog();
}

platform::kernel::FileHandle DevctlTest::Open() {
  platform::kernel::FileHandle file = platform::kernel::kNoFile;
  EXPECT_EQ(kernel_.kernel().io().Open(kDeviceName, file), STATUS_SUCCESS);
  return file;
}

void DevctlTest::Close(platform::kernel::FileHandle file) {
#if defined(ZELTO_BUILD_USB)
  TestUnitDevice* device = TheTestUnit();
  // Only the close of the last handle deletes the engine. Scripting an answer at any other close
  // would leave it unused and fail the check in TearDown.
  if (device != nullptr && device->engine() != nullptr && device->engine()->connected() &&
      kernel_.kernel().io().OpenFiles(*device) == 1) {
    unit_.Script(statdriv_test::Accept());
  }
#endif
  EXPECT_EQ(kernel_.kernel().io().Close(file), STATUS_SUCCESS);
}

void DevctlTest::TearDown() {
  if (file_ != platform::kernel::kNoFile) Close(file_);
  file_ = platform::kernel::kNoFile;
  EXPECT_EQ(unit_.AnswersLeft(), 0u) << "scripted answers the engine never asked for";
}

Result DevctlTest::Call(platform::kernel::FileHandle file, ULONG code, const Bytes& input,
                        ULONG output_length) {
  Bytes output(output_length, kPoison);
  const IO_STATUS_BLOCK io = kernel_.kernel().io().DeviceIoControl(
      file, code, input.empty() ? nullptr : input.data(), static_cast<ULONG>(input.size()),
      output.empty() ? nullptr : output.data(), output_length);
  EXPECT_LE(io.Information, output_length);
  // With 12 bytes of output and a count of 8, bytes 8 to 11 must still be 0xCC. The first mismatch
  // ends the scan.
  for (std::size_t i = io.Information; i < output.size(); ++i) {
    if (output[i] != kPoison) {
      ADD_FAILURE() << "output byte " << i << " beyond the byte count was written";
      break;
    }
  }
  return {io.Status, static_cast<ULONG>(io.Information), output};
}

Result DevctlTest::CallInPlace(ULONG code, const Bytes& input, ULONG output_length) {
  // Sized for the larger side: 4 input bytes and 8 of output give 8 bytes, the last 4 poisoned.
  Bytes buffer(std::max<std::size_t>(input.size(), output_length), kPoison);
  std::copy(input.begin(), input.end(), buffer.begin());
  const IO_STATUS_BLOCK io = kernel_.kernel().io().DeviceIoControl(
      file_, code, buffer.data(), static_cast<ULONG>(input.size()), buffer.data(), output_length);
  EXPECT_LE(io.Information, output_length);
  buffer.resize(output_length);
  return {io.Status, static_cast<ULONG>(io.Information), buffer};
}

ULONG DevctlTest::FetchLastResult() {
  const Result r = Call(ZELTO_ERROR_FUNC, {}, 8);
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.information, 8u);
  EXPECT_EQ(r.Dword(0), 0u);
  return r.Dword(4);
}

}  // namespace devctl_test
