// A driver for the device-control tests: one device that hosts an engine over a scripted unit
// and serves its requests through the shared handlers, as the two drivers' device classes do.
// The engine is made at the first open and deleted at the last close; the last-result cell
// lives with the device.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include "drivers/engine/devctl.h"
#include "drivers/engine/tests/statdriv_scripted.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/kit.h"

#if defined(ZELTO_BUILD_USB)
#define DEVCTL_SUITE(name) DevctlUsb##name
#else
#define DEVCTL_SUITE(name) DevctlLpt##name
#endif

namespace devctl_test {

using statdriv_test::Bytes;
using statdriv_test::ScriptedTransport;

inline constexpr std::string_view kImage = "devctl_test.sys";
inline constexpr std::string_view kServiceKey =
    "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\devctl_test";
inline constexpr std::string_view kDeviceName = "\\Device\\ZeltoTestUnit0";

// What the next load of the driver builds.
struct UnitPlan {
  ScriptedTransport* transport = nullptr;
  bool make_engine = true;
  ULONG product = 1;
  ULONG port_status = 0;
  std::array<ULONG, 3> addresses = {0x378, 0, 0x3BC};
};
UnitPlan& NextUnitPlan();

class TestUnitDevice : public KDevice, public DeviceControlServer {
 public:
  explicit TestUnitDevice(const UnitPlan& plan);
  ~TestUnitDevice() override;

  VOID _self_delete() override { delete this; }
  NTSTATUS Create(KIrp I) override;
  NTSTATUS Close(KIrp I) override;
  NTSTATUS DeviceControl(KIrp I) override { return ServeAndComplete(I); }

  CoreDriver* engine() { return engine_; }
  // Port addresses asked for, in order.
  std::vector<ULONG> address_queries() const { return address_queries_; }

 protected:
  CoreDriver* Engine() override { return engine_; }
#if defined(ZELTO_BUILD_LPT)
  ULONG PortStatus() override {
    return plan_.port_status;
  }
  ULONG GetIoAddress(ULONG n) override;
#endif

 private:
  UnitPlan plan_;
  CoreDriver* engine_ = nullptr;
  ULONG opens_ = 0;
  std::vector<ULONG> address_queries_;
};

// The device of the loaded test driver, or null.
TestUnitDevice* TheTestUnit();

// What a request gave back to its caller.
struct Result {
  NTSTATUS status;
  ULONG information;
  Bytes output;  // the caller's whole output buffer

  ULONG Dword(std::size_t offset) const { return protocol::LoadU32(&output[offset]); }
};

inline constexpr unsigned char kPoison = 0xCC;

inline Bytes Dword(ULONG value) {
  Bytes b(4);
  protocol::StoreU32(b.data(), value);
  return b;
}
inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A fresh kernel on a virtual clock with the test driver loaded and one handle open.
class DevctlTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Loads the driver with `plan` (its transport is this test's unit) and opens a handle.
  void Load(UnitPlan plan);
  platform::kernel::FileHandle Open();
  // Closes a handle; a connected USB engine that goes with it releases its unit.
  void Close(platform::kernel::FileHandle file);

  // One request on `file` with a poisoned output buffer of `output_length` bytes. Whatever lies
  // beyond the returned byte count must still be poison.
  Result Call(ULONG code, const Bytes& input, ULONG output_length) {
    return Call(file_, code, input, output_length);
  }
  Result Call(platform::kernel::FileHandle file, ULONG code, const Bytes& input,
              ULONG output_length);
  // The same request with one caller buffer for input and output, as callers of buffered codes
  // may do.
  Result CallInPlace(ULONG code, const Bytes& input, ULONG output_length);

  // The last-result cell, fetched through the error request, which resets it.
  ULONG FetchLastResult();
  CoreDriver& core() { return *TheTestUnit()->engine(); }

  platform::ScopedClock clock_;
  ScriptedTransport unit_;
  platform::kernel::ScopedKernel kernel_;
  platform::kernel::FileHandle file_ = platform::kernel::kNoFile;
};

}  // namespace devctl_test
