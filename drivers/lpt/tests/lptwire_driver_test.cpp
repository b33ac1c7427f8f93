// The driver Lptwire as the machine loads it and user mode opens it: its entry and device, the
// port chosen from the registry at each open, the claim on the system's port and another
// driver's claim, the exclusive open, the shutdown and the unload.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "drivers/lpt/lptwire.h"
#include "drivers/lpt/lptwire_image.h"
#include "drivers/lpt/tests/lpt_machine.h"
#include "platform/kernel/kit.h"
#include "platform/kernel/parallel_port.h"
#include "platform/win32/errors.h"
#include "platform/win32/files.h"

namespace {

constexpr const char* kBadPortImage = "badport.sys";
constexpr const char* kBadPortServiceKey =
    "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\badport";

// What the stand-in system port below answers the information request with: a record for LPT1
// whose claim callbacks count their calls, `bytes` of it handed back, and `status`.
struct BadPortAnswer {
  static inline NTSTATUS status = STATUS_SUCCESS;
  static inline ULONG bytes = 0;
  static inline int claims = 0;
};

class BadPortDevice : public KDevice {
 public:
  BadPortDevice() : KDevice(KUnitizedName(L"ParallelPort", 0), FILE_DEVICE_PARALLEL_PORT) {}
  VOID _self_delete() override { delete this; }
  NTSTATUS InternalDeviceControl(KIrp I) override {
    PARALLEL_PORT_INFORMATION info{};
    info.OriginalController.QuadPart = 0x378;
    info.SpanOfController = 8;
    info.TryAllocatePort = &Claim;
    info.FreePort = &Free;
    info.QueryNumWaiters = &Waiters;
    const ULONG n = std::min<ULONG>(BadPortAnswer::bytes, I.IoctlOutputBufferSize());
    if (n != 0 && I.IoctlBuffer() != nullptr) std::memcpy(I.IoctlBuffer(), &info, n);
    I.Information() = n;
    return I.Complete(BadPortAnswer::status);
  }

 private:
  static BOOLEAN Claim(PVOID) {
    ++BadPortAnswer::claims;
    return TRUE;
  }
  static VOID Free(PVOID) {}
  static ULONG Waiters(PVOID) { return 0; }
};

class BadPortDriver : public KDriver {
 public:
  NTSTATUS DriverEntry(PUNICODE_STRING /*RegistryPath*/) override {
    auto* device = new (NonPagedPool) BadPortDevice;
    if (device == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    const NTSTATUS status = device->ConstructorStatus();
    if (!NT_SUCCESS(status)) delete device;
    return status;
  }
};

}  // namespace

DECLARE_DRIVER_CLASS(BadPortDriver, kBadPortImage)

namespace lpt_test {
namespace {

using platform::kernel::ThePool;

class LptwireDriverTest : public LptMachineTest {
 protected:
  Lptwire* Driver() {
    PDRIVER_OBJECT object = kernel().drivers().Find(kLptwireImageName);
    if (object == nullptr) return nullptr;
    return static_cast<Lptwire*>(object->DriverExtension->ClientDriverExtension);
  }
  // ZELTO_INFO_FUNC selector 2 on an open handle; 0xDEADDEAD when the request failed.
  ULONG PortStatus(HANDLE device) {
    const Win32Reply r = Control(device, ZELTO_INFO_FUNC, Dword(zelto_ioctl::kInfoPortStatus), 4);
    return r.ok ? r.Dword(0) : 0xDEADDEADu;
  }
  std::vector<ULONG> AddressTable(HANDLE device, ULONG output_length = 12) {
    const Win32Reply r = Control(device, ZELTO_PORT_ADDRTABLE, {}, output_length);
    std::vector<ULONG> out;
    for (DWORD i = 0; r.ok && i + 4 <= r.returned; i += 4) out.push_back(r.Dword(i));
    return out;
  }
};

// Loaded by its image path: the pool tag, the device and its Win32 link, exclusive with direct
// I/O; BreakOnEntry read when its key is there.
TEST_F(LptwireDriverTest, TheDriverAndItsDevice) {
  EXPECT_EQ(ThePool().DefaultTag(), kLptwirePoolTag);
  Lptwire* driver = Driver();
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(driver->break_on_entry(), 0u);
  PDEVICE_OBJECT device = kernel().io().FindDevice("\\Device\\ZELTO_DRDevice0");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(kernel().io().FindDevice("\\DosDevices\\zelto_drdevice0"), device);
  EXPECT_EQ(device->DeviceType, FILE_DEVICE_UNKNOWN);
  EXPECT_NE(device->Flags & DO_DIRECT_IO, 0u);
  EXPECT_NE(device->Flags & DO_EXCLUSIVE, 0u);
  EXPECT_EQ(static_cast<LptwireDevice*>(static_cast<KDevice*>(device->DeviceExtension))->unit(),
            0u);

  ASSERT_EQ(UnloadDriver(), STATUS_SUCCESS);
  EXPECT_EQ(kernel().io().FindDevice("\\DosDevices\\ZELTO_DRDevice0"), nullptr);
  SetBreakOnEntry(7);
  ASSERT_EQ(LoadDriver(), STATUS_SUCCESS);
  driver = Driver();
  ASSERT_NE(driver, nullptr);
  EXPECT_EQ(driver->break_on_entry(), 7u);
  EXPECT_EQ(LoadDriver(), STATUS_IMAGE_ALREADY_LOADED);
}

// The image file is where the service looks for it, under the machine's drive C.
TEST_F(LptwireDriverTest, TheImageOnDriveC) {
  EXPECT_EQ(lptwire::ImagePath(machine().machine()), "C:\\WINNT\\system32\\drivers\\zelto_dr.sys");
  EXPECT_TRUE(std::filesystem::is_regular_file(machine().DriveC() / "WINNT" / "system32" /
                                               "drivers" / "zelto_dr.sys"));
}

// Every allocation of the entry failed in turn: the driver does not load and leaves nothing.
TEST_F(LptwireDriverTest, AnEntryWithoutMemory) {
  ASSERT_EQ(UnloadDriver(), STATUS_SUCCESS);
  const std::size_t devices = kernel().io().LiveDeviceObjects();
  std::uint64_t point = 0;
  for (;; ++point) {
    SCOPED_TRACE(point);
    ASSERT_LT(point, 10u);
    ThePool().FailNext(1, point);
    const NTSTATUS status = LoadDriver();
    ThePool().ClearFaults();
    if (status == STATUS_SUCCESS) break;
    EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(Driver(), nullptr);
    EXPECT_EQ(kernel().io().LiveDeviceObjects(), devices);
    EXPECT_EQ(ThePool().GetStats().outstanding_blocks, pool_blocks_without_driver());
  }
  EXPECT_GE(point, 3u) << "the driver, its device and the device object";
}

// The port chosen by the registry at the open: which system port, which status, which address
// the engine drives (shown by the unit that answers its connect), and the address table.
TEST_F(LptwireDriverTest, ThePortTheRegistryChooses) {
  struct Case {
    const char* name;
    std::array<bool, 3> ports;
    int dock_lpt;
    std::optional<std::uint32_t> own_port;  // the unit on a port at this address instead
    std::optional<std::uint32_t> lpt;       // nothing: no LPT value
    bool key;
    ULONG status;
    ULONG connect;
    std::vector<ULONG> table;
  };
  const std::vector<ULONG> all = {0x378, 0x278, 0x3BC};
  const Case cases[] = {
      {"LPT 2", {true, true, true}, 2, {}, 2, true, 0, 0, all},
      {"LPT 1", {true, true, true}, 1, {}, 1, true, 0, 0, all},
      {"no LPT value: LPT1", {true, true, true}, 1, {}, {}, true, 0, 0, all},
      {"no key: LPT1", {true, true, true}, 1, {}, {}, false, 0, 0, all},
      {"0: LPT1", {true, true, true}, 1, {}, 0, true, 0, 0, all},
      // The system's address for LPT1 is used, not the value's.
      {"0x3BC: LPT1", {true, true, true}, 1, {}, 0x3BC, true, 0, 0, all},
      {"0x378: LPT1", {true, true, true}, 1, {}, 0x378, true, 0, 0, all},
      {"0x278: LPT2", {true, true, true}, 2, {}, 0x278, true, 0, 0, all},
      {"0x2F8: a direct address", {true, true, true}, 0, 0x2F8, 0x2F8, true, 2, 0, all},
      {"0x2F8 with nothing there",
       {true, true, true},
       1,
       {},
       0x2F8,
       true,
       2,
       ZELTO_E_COMMUNICATION_ERR,
       all},
      // Only \Device\ParallelPort0: LPT3 is unreachable and falls back to 0x378, LPT1's; the
      // table gives LPT1's system address, none for LPT2 and the open guard's own for LPT3.
      {"LPT 3 without its system port",
       {true, false, false},
       1,
       {},
       3,
       true,
       1,
       0,
       {0x378, 0, 0x378}},
      // LPT2's fallback is its own standard address, where this unit's port is; the table gives
      // the open guard's 0x278 for LPT2 and nothing for LPT3.
      {"LPT 2 without its system port",
       {true, false, false},
       0,
       0x278,
       2,
       true,
       1,
       0,
       {0x378, 0x278, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachineSetup setup;
    setup.ports = c.ports;
    setup.dock_lpt = c.dock_lpt;
    if (c.own_port) {
      sim::PcParallelPortConfig config;
      config.base = *c.own_port;
      config.has_ecr = false;
      setup.own_port = config;
    }
    Build(setup);
    if (c.key) SetSetting("PortMode", 0);
    if (c.lpt) SetSetting("LPT", *c.lpt);
    if (!c.key) RemoveSettings();

    HANDLE device = OpenDevice();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(PortStatus(device), c.status);
    EXPECT_EQ(ConnectDevice(device), c.connect);
    EXPECT_EQ(AddressTable(device), c.table);
    if (c.connect == 0) {
      EXPECT_EQ(ReleaseDevice(device), 0u);
    }
    EXPECT_TRUE(CloseHandle(device));
    if (c.status == 0) {
      EXPECT_TRUE(PortFree(static_cast<ULONG>(c.dock_lpt - 1)));
    }
  }
}

// A system port whose information answer is wrong, the record cut short or the request failed:
// the port counts as unreachable (status 1), the engine drives LPT1's fallback address without
// a claim, and none of the answer's callbacks is called.
TEST_F(LptwireDriverTest, APortWhoseInformationIsWrong) {
  struct Case {
    const char* name;
    NTSTATUS status;
    ULONG bytes;
  };
  const Case cases[] = {
      {"one byte short", STATUS_SUCCESS, sizeof(PARALLEL_PORT_INFORMATION) - 1},
      {"no bytes", STATUS_SUCCESS, 0},
      {"a failure with the whole record", STATUS_UNSUCCESSFUL, sizeof(PARALLEL_PORT_INFORMATION)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MachineSetup setup;
    setup.system_driver = false;
    Build(setup);
    ASSERT_EQ(kernel().drivers().Load(kBadPortImage, kBadPortServiceKey), STATUS_SUCCESS);
    BadPortAnswer::status = c.status;
    BadPortAnswer::bytes = c.bytes;
    BadPortAnswer::claims = 0;

    HANDLE device = OpenDevice();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(PortStatus(device), 1u);
    EXPECT_EQ(ConnectDevice(device), 0u);
    EXPECT_EQ(AddressTable(device), (std::vector<ULONG>{0x378, 0, 0}));
    EXPECT_EQ(ReleaseDevice(device), 0u);
    EXPECT_TRUE(CloseHandle(device));
    EXPECT_EQ(BadPortAnswer::claims, 0);
  }
}

// Values that name no port: no engine is built (it would drive ports 0 to 2), every request is
// refused, and no system port is opened or claimed.
TEST_F(LptwireDriverTest, AValueThatNamesNoPort) {
  for (const std::uint32_t lpt : {0x80u, 0xFFu, 4u, 0xFFFFFFFFu, 0x80000000u}) {
    SCOPED_TRACE(lpt);
    SetSetting("LPT", lpt);
    const std::size_t files = kernel().io().OpenFileCount();
    HANDLE device = OpenDevice();
    ASSERT_NE(device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(kernel().io().OpenFileCount(), files + 1) << "no system port opened";
    for (const ULONG code : {ZELTO_INFO_FUNC, ZELTO_CONNECT, ZELTO_PORT_ADDRTABLE}) {
      const Win32Reply r = Control(device, code, Dword(2), 12);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.error, ERROR_INVALID_PARAMETER);
    }
    EXPECT_TRUE(PortFree(0));
    EXPECT_TRUE(CloseHandle(device));
  }
}

// The port mode from the registry reaches the port's control register at the open.
TEST_F(LptwireDriverTest, ThePortModeFromTheRegistry) {
  SetSetting("PortMode", 0x0004);
  HANDLE device = OpenDevice();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  EXPECT_EQ(dock_port().control_latch(), 0x04);
  EXPECT_TRUE(CloseHandle(device));
}

// One handle at a time; the claim lives as long as it, and the next open claims again.
TEST_F(LptwireDriverTest, OneOpenAtATimeAndItsClaim) {
  HANDLE first = OpenDevice();
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(PortFree(0));
  EXPECT_EQ(OpenDevice(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_TRUE(PortFree(0));

  HANDLE second = OpenDevice();
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(PortFree(0));
  EXPECT_EQ(PortStatus(second), 0u);
  EXPECT_EQ(ConnectDevice(second), 0u);
  EXPECT_TRUE(CloseHandle(second));
  EXPECT_TRUE(PortFree(0));
  EXPECT_TRUE(dock_port().StrobeHigh()) << "the engine left the strobe high";
}

// Another driver holds the port: selector 2 answers 3, and the engine leaves the lines alone
// (its connect finds no unit). Once the claim is free, the next request takes it: the strobe is
// preset and the engine works the port.
TEST_F(LptwireDriverTest, APortAnotherDriverHolds) {
  ASSERT_TRUE(ClaimPort(0));
  dock_port().set_tracing(true);
  HANDLE device = OpenDevice();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  EXPECT_EQ(PortStatus(device), 3u);
  EXPECT_EQ(ConnectDevice(device), ZELTO_E_COMMUNICATION_ERR);
  ULONG word = 0;
  EXPECT_EQ(ErrorQuery(device, word), ZELTO_E_DLL_BUSY) << "the engine is still in standby";
  const Win32Reply debug = Control(device, ZELTO_DEBUG_FUNC, Bytes{0x5A, 1, 2}, 4);
  EXPECT_EQ(debug.Dword(0), 5u) << "raw transfers fail at once";
  for (const sim::PcParallelPort::Event& e : dock_port().events()) {
    EXPECT_NE(e.kind, sim::PcParallelPort::Event::Kind::kControlWrite);
    EXPECT_NE(e.kind, sim::PcParallelPort::Event::Kind::kDataWrite);
  }
  EXPECT_FALSE(player().connected());

  FreePort(0);
  // The other driver left the strobe low: the preset sets it high and gives it 60 ms.
  kernel().ports().Write(0x37A, 0x0D);
  const Nanoseconds before = Now();
  EXPECT_EQ(PortStatus(device), 0u);
  EXPECT_EQ(Now() - before, milliseconds(60));
  EXPECT_TRUE(dock_port().StrobeHigh());
  EXPECT_FALSE(PortFree(0)) << "ours now";
  EXPECT_EQ(ConnectDevice(device), 0u);
  EXPECT_TRUE(player().connected());
  EXPECT_EQ(ReleaseDevice(device), 0u);
  EXPECT_TRUE(CloseHandle(device));
  EXPECT_TRUE(PortFree(0));
}

// The system shuts down with the handle open: the engine and the claim go, requests are then
// refused, and the handle still closes.
TEST_F(LptwireDriverTest, ShutdownReleasesThePort) {
  HANDLE device = OpenDevice();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  ASSERT_EQ(ConnectDevice(device), 0u);
  EXPECT_FALSE(dock_port().StrobeHigh());
  kernel().io().Shutdown();
  EXPECT_TRUE(dock_port().StrobeHigh());
  EXPECT_TRUE(PortFree(0));
  const Win32Reply r = Control(device, ZELTO_CONNECT, Dword(1000), 4);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(CloseHandle(device));
  // The next open builds everything again.
  device = OpenDevice();
  EXPECT_EQ(ConnectDevice(device), 0u);
  EXPECT_TRUE(CloseHandle(device));
}

// Unloaded with a handle open: the device goes with the engine and the claim; the handle closes.
TEST_F(LptwireDriverTest, UnloadWithAHandleOpen) {
  HANDLE device = OpenDevice();
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  ASSERT_EQ(UnloadDriver(), STATUS_SUCCESS);
  EXPECT_TRUE(PortFree(0));
  EXPECT_FALSE(Control(device, ZELTO_CONNECT, Dword(1000), 4).ok);
  EXPECT_TRUE(CloseHandle(device));
  EXPECT_EQ(ThePool().GetStats().outstanding_blocks, pool_blocks_without_driver());
}

// Every allocation of an open failed in turn (the guard, its port device, the information
// request, the lines, the engine and its states): the open succeeds, requests work or are
// refused, and after the close nothing is held and the port is free.
TEST_F(LptwireDriverTest, AnOpenWithoutMemory) {
  std::uint64_t point = 0;
  for (;; ++point) {
    SCOPED_TRACE(point);
    ASSERT_LT(point, 30u);
    const std::uint64_t failures = ThePool().GetStats().failures;
    ThePool().FailNext(1, point);
    NTSTATUS opened = STATUS_UNSUCCESSFUL;
    const platform::kernel::FileHandle file = OpenFile(&opened);
    ThePool().ClearFaults();
    const bool fired = ThePool().GetStats().failures != failures;
    if (!NT_SUCCESS(opened)) {
      EXPECT_TRUE(fired);
      EXPECT_EQ(opened, STATUS_INSUFFICIENT_RESOURCES) << "only the I/O manager's own open fails";
      continue;
    }
    const Reply connect = Call(file, ZELTO_CONNECT, Dword(1000), 4);
    if (connect.status == STATUS_SUCCESS) {
      EXPECT_EQ(connect.Dword(0), 0u);
      EXPECT_EQ(Call(file, ZELTO_RELEASE, {}, 4).Dword(0), 0u);
    } else {
      EXPECT_TRUE(fired);
      EXPECT_EQ(connect.status, STATUS_INVALID_PARAMETER);
    }
    EXPECT_EQ(kernel().io().Close(file), STATUS_SUCCESS);
    EXPECT_EQ(ThePool().GetStats().outstanding_blocks, pool_blocks_at_start());
    EXPECT_EQ(kernel().io().OpenFileCount(), 0u);
    EXPECT_TRUE(PortFree(0));
    if (!fired) break;
  }
  EXPECT_GE(point, 10u);
}

}  // namespace
}  // namespace lpt_test
