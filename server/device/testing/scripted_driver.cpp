#include "server/device/testing/scripted_driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "drivers/engine/devctl_codes.h"
#include "platform/kernel/driver_loader.h"
#include "platform/kernel/io_manager.h"
#include "platform/kernel/ioctl.h"
#include "platform/kernel/irp.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/mdl.h"
#include "platform/kernel/unicode_string.h"
#include "platform/win32/errors.h"
#include "platform/win32/testing/test_service_driver.h"
#include "protocol/byte_order.h"
#include "protocol/errors.h"

namespace kvdriver_testing {
namespace {

using platform::win32::testing::Complete;
using platform::win32::testing::CreateLink;
using platform::win32::testing::DeleteLink;

struct DriverState {
  std::recursive_mutex mutex;
  std::vector<ScriptedDevice> devices;
  std::map<std::uint32_t, std::deque<DeviceAnswer>> queued;
  std::function<std::optional<DeviceAnswer>(const DeviceRequest&)> hook;
  std::vector<DeviceRequest> requests;
  std::vector<std::string> opens;
  ScriptedPlayer player;
  std::map<PDRIVER_OBJECT, std::vector<std::string>> links;
  std::map<std::string, bool> refusals;  // overrides of the devices' own refuse_open
};

DriverState& State() {
  static DriverState state;
  return state;
}

struct Extension {
  char name[128];
  bool refuse_open;
};

std::vector<unsigned char> DwordBytes(const std::vector<std::uint32_t>& values) {
  std::vector<unsigned char> bytes(values.size() * 4);
  for (std::size_t i = 0; i < values.size(); ++i) protocol::StoreU32(&bytes[i * 4], values[i]);
  return bytes;
}

std::uint32_t NextResult(ScriptedPlayer& player, std::uint32_t code) {
  auto& queue = player.results[code];
  if (queue.empty()) return 0;
  const std::uint32_t result = queue.front();
  queue.pop_front();
  return result;
}

// What the engine puts in the result dword and its cell.
DeviceAnswer EngineResult(ScriptedPlayer& player, std::uint32_t code) {
  player.last_result = NextResult(player, code);
  return DeviceAnswer::Result(player.last_result);
}

std::vector<unsigned char> Reply(ScriptedPlayer& player, unsigned char read_code,
                                 std::uint32_t length) {
  std::vector<unsigned char> source;
  switch (read_code) {
    case 16:
      source.assign(player.parameters.bytes.begin(), player.parameters.bytes.end());
      break;
    case 17:
      source.assign(player.status.bytes.begin(), player.status.bytes.end());
      break;
    case 15: {
      const std::size_t at = (player.header_reads++ % 12) * 16;
      source.assign(player.header.begin() + static_cast<std::ptrdiff_t>(at),
                    player.header.begin() + static_cast<std::ptrdiff_t>(at + 16));
      source.push_back(CalculateChecksum(source.data(), source.data() + 16));
      break;
    }
    case 12:
      source = player.eeprom;
      break;
    default:
      break;
  }
  source.resize(length, 0);
  return source;
}

DeviceAnswer PlayerAnswer(ScriptedPlayer& player, const DeviceRequest& r) {
  const auto in = static_cast<std::uint32_t>(r.input.size());
  const std::uint32_t out = r.output_length;
  const auto needs = [&](std::uint32_t min_in, std::uint32_t min_out) {
    return in >= min_in && out >= min_out;
  };
  switch (r.code) {
    case ZELTO_CONNECT:
      if (!needs(4, 4)) return DeviceAnswer::Failed();
      return EngineResult(player, r.code);
    case ZELTO_RELEASE:
    case ZELTO_DLOAD_END:
    case ZELTO_DLOAD_ABORT:
      if (!needs(0, 4)) return DeviceAnswer::Failed();
      if (r.code == ZELTO_DLOAD_END) ++player.ends;
      if (r.code == ZELTO_DLOAD_ABORT) ++player.aborts;
      return EngineResult(player, r.code);
    case ZELTO_WRITE_COMM:
      if (!needs(3, 4)) return DeviceAnswer::Failed();
      return EngineResult(player, r.code);
    case ZELTO_READ_COMM: {
      if (!needs(1, 0)) return DeviceAnswer::Failed();
      player.last_result = NextResult(player, r.code);
      DeviceAnswer answer;
      if (player.last_result == 0) answer.output = Reply(player, r.input[0], out);
      return answer;
    }
    case ZELTO_DLOAD_START: {
      if (!needs(DownloadStartBlock::kSize, 4)) return DeviceAnswer::Failed();
      DownloadStartBlock start;
      std::memcpy(start.data(), r.input.data(), start.size());
      player.starts.push_back(start);
      return EngineResult(player, r.code);
    }
    case ZELTO_DLOAD_BLOCK:
      if (!needs(1, 4)) return DeviceAnswer::Failed();
      player.audio.insert(player.audio.end(), r.input.begin(), r.input.end());
      return EngineResult(player, r.code);
    case ZELTO_ERROR_FUNC: {
      if (out < 4) return DeviceAnswer::Failed();
      if (in < 4) {
        if (out < 8) {
          player.last_result = ZELTO_E_UNEXPECTED;
          return DeviceAnswer::Result(ZELTO_E_UNEXPECTED);
        }
        DeviceAnswer answer = DeviceAnswer::Dwords({0, player.last_result, player.status_word});
        if (out < 12) answer.output.resize(8);
        player.last_result = 0;
        return answer;
      }
      const std::uint32_t selector = protocol::LoadU32(r.input.data());
      if (selector == zelto_ioctl::kErrorQuery) {
        if (out < 8) {
          player.last_result = ZELTO_E_UNEXPECTED;
          return DeviceAnswer::Result(ZELTO_E_UNEXPECTED);
        }
        player.last_result = NextResult(player, r.code);
        return DeviceAnswer::Dwords({player.last_result, player.status_word});
      }
      if (selector == zelto_ioctl::kErrorClear || selector == zelto_ioctl::kErrorDisconnect) {
        return EngineResult(player, r.code);
      }
      player.last_result = ZELTO_E_UNEXPECTED;
      return DeviceAnswer::Result(ZELTO_E_UNEXPECTED);
    }
    case ZELTO_PORT_ADDRTABLE: {
      const std::uint32_t n = std::min<std::uint32_t>(out / 4, 3);
      return DeviceAnswer::Dwords(
          std::vector<std::uint32_t>(player.port_addresses, player.port_addresses + n));
    }
    case ZELTO_DEBUG_FUNC: {
      if (!needs(1, 4)) return DeviceAnswer::Failed();
      if (in == 1 && r.input[0] < zelto_ioctl::kDebugFirstWriteByte) {
        DeviceAnswer answer = DeviceAnswer::Result(0);
        for (std::uint32_t i = 4; i < out; ++i) {
          answer.output.push_back(static_cast<unsigned char>(0xD0 + i));
        }
        return answer;
      }
      return DeviceAnswer::Result(0);
    }
    case ZELTO_INFO_FUNC: {
      if (!needs(4, 4)) return DeviceAnswer::Failed();
      switch (protocol::LoadU32(r.input.data())) {
        case zelto_ioctl::kInfoConstant:
          return DeviceAnswer::Result(zelto_ioctl::kInfoConstantValue);
        case zelto_ioctl::kInfoModelName: {
          const std::string_view name = "Kelvadro";
          DeviceAnswer answer;
          for (std::size_t i = 0; i + 1 < out && i < name.size(); ++i) {
            answer.output.push_back(static_cast<unsigned char>(name[i]));
          }
          answer.output.push_back(0);
          return answer;
        }
        case zelto_ioctl::kInfoPortStatus:
          return DeviceAnswer::Result(zelto_ioctl::kNoPortStatus);
        default:
          return DeviceAnswer::Failed();
      }
    }
    default:
      return DeviceAnswer::Failed();
  }
}

NTSTATUS Create(PDEVICE_OBJECT device, PIRP irp) {
  const auto* extension = static_cast<Extension*>(device->DeviceExtension);
  DriverState& state = State();
  bool refuse = extension->refuse_open;
  {
    std::lock_guard lock(state.mutex);
    state.opens.emplace_back(extension->name);
    if (const auto it = state.refusals.find(extension->name); it != state.refusals.end()) {
      refuse = it->second;
    }
  }
  return Complete(irp, refuse ? STATUS_NO_SUCH_DEVICE : STATUS_SUCCESS, 0);
}

NTSTATUS Succeed(PDEVICE_OBJECT, PIRP irp) {
  return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS Control(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const auto& parameters = stack->Parameters.DeviceIoControl;
  DeviceRequest request;
  request.device = static_cast<Extension*>(device->DeviceExtension)->name;
  request.code = parameters.IoControlCode;
  request.output_length = parameters.OutputBufferLength;
  request.caller_input = parameters.Type3InputBuffer;
  const auto* system = static_cast<const unsigned char*>(irp->AssociatedIrp.SystemBuffer);
  if (system != nullptr) request.input.assign(system, system + parameters.InputBufferLength);

  DriverState& state = State();
  DeviceAnswer answer;
  {
    std::lock_guard lock(state.mutex);
    state.requests.push_back(request);
    std::optional<DeviceAnswer> hooked;
    if (state.hook) hooked = state.hook(request);
    auto& queue = state.queued[request.code];
    if (hooked) {
      answer = std::move(*hooked);
    } else if (!queue.empty()) {
      answer = std::move(queue.front());
      queue.pop_front();
    } else {
      answer = PlayerAnswer(state.player, request);
    }
  }
  if (!NT_SUCCESS(answer.status)) return Complete(irp, answer.status, 0);

  void* target = irp->AssociatedIrp.SystemBuffer;
  if (METHOD_FROM_CTL_CODE(request.code) != METHOD_BUFFERED) {
    target = irp->MdlAddress != nullptr
                 ? MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority)
                 : nullptr;
  }
  const std::size_t written = std::min<std::size_t>(answer.output.size(), request.output_length);
  if (written != 0) std::memcpy(target, answer.output.data(), written);
  return Complete(irp, answer.status,
                  answer.information.value_or(static_cast<std::uint32_t>(answer.output.size())));
}

void TearDown(PDRIVER_OBJECT driver) {
  std::vector<std::string> links;
  {
    DriverState& state = State();
    std::lock_guard lock(state.mutex);
    links = std::move(state.links[driver]);
    state.links.erase(driver);
  }
  platform::win32::testing::DeleteLinksAndDevices(driver, links);
}

VOID Unload(PDRIVER_OBJECT driver) {
  TearDown(driver);
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path) {
  std::vector<ScriptedDevice> devices;
  {
    DriverState& state = State();
    std::lock_guard lock(state.mutex);
    devices = state.devices;
  }
  const std::string path = platform::kernel::Narrow(platform::kernel::View(registry_path));
  const std::string service = path.substr(path.find_last_of('\\') + 1);
  for (const ScriptedDevice& plan : devices) {
    if (plan.service != service) continue;
    const std::string device_name = "\\Device\\" + plan.name;
    const std::wstring wide = platform::kernel::Widen(device_name);
    UNICODE_STRING counted;
    RtlInitUnicodeString(&counted, wide.c_str());
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoCreateDevice(driver, sizeof(Extension), &counted, FILE_DEVICE_UNKNOWN, 0,
                                     plan.exclusive ? TRUE : FALSE, &device);
    if (NT_SUCCESS(status)) {
      auto* extension = static_cast<Extension*>(device->DeviceExtension);
      std::snprintf(extension->name, sizeof extension->name, "%s", plan.name.c_str());
      extension->refuse_open = plan.refuse_open;
      const std::string link = "\\DosDevices\\" + plan.name;
      status = CreateLink(link, device_name);
      if (NT_SUCCESS(status)) {
        DriverState& state = State();
        std::lock_guard lock(state.mutex);
        state.links[driver].push_back(link);
      }
    }
    if (!NT_SUCCESS(status)) {
      TearDown(driver);
      return status;
    }
  }
  driver->MajorFunction[IRP_MJ_CREATE] = Create;
  driver->MajorFunction[IRP_MJ_CLEANUP] = Succeed;
  driver->MajorFunction[IRP_MJ_CLOSE] = Succeed;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Control;
  driver->DriverUnload = Unload;
  return STATUS_SUCCESS;
}

}  // namespace

DeviceAnswer DeviceAnswer::Result(std::uint32_t result) {
  return Dwords({result});
}

DeviceAnswer DeviceAnswer::Sized(std::size_t bytes, std::uint32_t result) {
  DeviceAnswer answer = Dwords({result, 0x11111111, 0x22222222});
  answer.output.resize(bytes);
  return answer;
}

DeviceAnswer DeviceAnswer::Dwords(std::vector<std::uint32_t> values) {
  DeviceAnswer answer;
  answer.output = DwordBytes(values);
  return answer;
}

DeviceAnswer DeviceAnswer::Failed() {
  DeviceAnswer answer;
  answer.status = STATUS_INVALID_PARAMETER;
  return answer;
}

ScriptedPlayer::ScriptedPlayer() {
  parameters.bytes[0] = 32;
  protocol::StoreU16(&parameters.bytes[2], 0x0100);
  protocol::StoreU32(&parameters.bytes[5], 4000);
  parameters.SealChecksum();
  protocol::StoreU32(&status.bytes[2], 1000);
  status.bytes[7] = 200;
  status.SealChecksum();
  for (int i = 0; i < 192; ++i) header.push_back(static_cast<unsigned char>(i * 7 + 1));
  for (int i = 0; i < 17; ++i) eeprom.push_back(static_cast<unsigned char>(0xE0 + i));
}

void RegisterScriptedDriver(std::string_view image) {
  platform::kernel::RegisterDriverImage(image, Entry);
}

void SetScriptedDevices(std::vector<ScriptedDevice> devices) {
  DriverState& state = State();
  std::lock_guard lock(state.mutex);
  state.devices = std::move(devices);
  state.queued.clear();
  state.hook = nullptr;
  state.requests.clear();
  state.opens.clear();
  state.refusals.clear();
  state.player = ScriptedPlayer();
}

void SetRefuseOpen(const std::string& device, bool refuse) {
  DriverState& state = State();
  std::lock_guard lock(state.mutex);
  state.refusals[device] = refuse;
}

void QueueAnswer(std::uint32_t code, DeviceAnswer answer) {
  DriverState& state = State();
  std::lock_guard lock(state.mutex);
  state.queued[code].push_back(std::move(answer));
}

void SetAnswerHook(std::function<std::optional<DeviceAnswer>(const DeviceRequest&)> hook) {
  DriverState& state = State();
  std::lock_guard lock(state.mutex);
  state.hook = std::move(hook);
}

std::vector<DeviceRequest> Requests() {
  DriverState& state = State();
  std::lock_guard lock(state.mutex);
  return state.requests;
}

std::vector<std::uint32_t> RequestCodes() {
  std::vector<std::uint32_t> codes;
  for (const DeviceRequest& r : Requests()) codes.push_back(r.code);
  return codes;
}

std::vector<std::string> OpenAttempts() {
  DriverState& state = State();
  std::lock_guard lock(state.mutex);
  return state.opens;
}

void ClearLog() {
  DriverState& state = State();
  std::lock_guard lock(state.mutex);
  state.requests.clear();
  state.opens.clear();
}

ScriptedPlayer& Player() {
  return State().player;
}

std::string ImagePath(platform::win32::testing::TestMachine& machine, std::string_view image) {
  return machine.machine().config().windows_directory + "\\system32\\drivers\\" +
         std::string(image);
}

void InstallScriptedImage(platform::win32::testing::TestMachine& machine, std::string_view image) {
  const std::string windows_path = ImagePath(machine, image);
  std::filesystem::path host;
  if (machine.machine().HostPath(windows_path, host) != NO_ERROR) {
    throw std::runtime_error("no host path for " + windows_path);
  }
  platform::win32::testing::TestMachine::WriteFile(host, "scripted player driver");
}

void LoadScriptedDriver(platform::win32::testing::TestMachine& machine, std::string_view image) {
  InstallScriptedImage(machine, image);
  const std::string windows_path = ImagePath(machine, image);
  const NTSTATUS status = platform::kernel::TheKernel().drivers().Load(
      windows_path, "\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\kvscript");
  if (!NT_SUCCESS(status)) throw std::runtime_error("the scripted driver did not load");
}

}  // namespace kvdriver_testing
