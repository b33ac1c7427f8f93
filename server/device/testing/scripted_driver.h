// Test support: a kernel driver image that stands in for either player driver. Its devices (each
// under \Device\ with a Win32 link of the same name) answer the device-control codes the way
// the drivers do, from a small scripted player: result dwords, reply records, the last-result
// cell and the status word. A test queues its own answers ahead of the player's (short replies,
// failed requests, refusals) and reads back every request as the driver saw it, with the
// caller's input address.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/ntstatus.h"
#include "platform/win32/testing/test_machine.h"
#include "protocol/records.h"

namespace kvdriver_testing {

struct DeviceRequest {
  std::string device;  // the device's name, without \Device\ .
  std::uint32_t code = 0;
  std::vector<unsigned char> input;
  std::uint32_t output_length = 0;
  const void* caller_input = nullptr;  // the address the caller passed its input at
};

struct DeviceAnswer {
  NTSTATUS status = STATUS_SUCCESS;
  std::vector<unsigned char> output;
  // Bytes reported back; the output's size when not given.
  std::optional<std::uint32_t> information;

  // One result dword, four bytes.
  static DeviceAnswer Result(std::uint32_t result);
  // The result dword cut to `bytes` (0 to 3), or followed by other bytes up to `bytes`.
  static DeviceAnswer Sized(std::size_t bytes, std::uint32_t result = 0);
  static DeviceAnswer Dwords(std::vector<std::uint32_t> values);
  // The request fails at the request level (STATUS_INVALID_PARAMETER), as a malformed or
  // unserved one does.
  static DeviceAnswer Failed();
};

// What answers when no answer is queued.
struct ScriptedPlayer {
  ReadParametersBlock parameters;  // n 32, firmware 0x0100
  ReadStatusBlock status;
  std::vector<unsigned char> header;  // 192 bytes, read 16 at a time
  std::vector<unsigned char> eeprom;  // 17 bytes
  std::uint32_t last_result = 0;      // the driver's last-result cell
  std::uint32_t status_word = 0x00100000;
  // Results for the next requests of a code (the engine's answer in the result dword and the
  // cell); a READ_COMM result other than 0 refuses the read (no bytes come back).
  std::map<std::uint32_t, std::deque<std::uint32_t>> results;
  std::uint32_t header_reads = 0;
  // What the download requests carried.
  std::vector<DownloadStartBlock> starts;
  std::vector<unsigned char> audio;
  int ends = 0;
  int aborts = 0;
  std::uint32_t port_addresses[3] = {0x378, 0x278, 0x3BC};

  ScriptedPlayer();
};

struct ScriptedDevice {
  std::string name;
  // The service whose load makes the device (the last part of the driver's registry path):
  // "kvscript" for LoadScriptedDriver, "zelto_dr" for the parallel-port driver's service.
  std::string service = "kvscript";
  bool exclusive = false;
  // The open is refused (STATUS_NO_SUCH_DEVICE) but still seen.
  bool refuse_open = false;
};

// Registers the driver under the image file name `image` ("kvscript.sys", "zelto_dr.sys", ...);
// several names may share it.
void RegisterScriptedDriver(std::string_view image);
// The devices the next loads make; the requests, the queue and the player start afresh.
void SetScriptedDevices(std::vector<ScriptedDevice> devices);
// Taken in order for the next requests of `code`, before the player answers.
void QueueAnswer(std::uint32_t code, DeviceAnswer answer);
// Called for each request before anything else answers; an answer given stands.
void SetAnswerHook(std::function<std::optional<DeviceAnswer>(const DeviceRequest&)> hook);

// From now on the device refuses its opens, or takes them.
void SetRefuseOpen(const std::string& device, bool refuse);

std::vector<DeviceRequest> Requests();
// The codes of the requests so far, in order.
std::vector<std::uint32_t> RequestCodes();
// The devices that were asked to open, in order, refused ones included.
std::vector<std::string> OpenAttempts();
void ClearLog();
ScriptedPlayer& Player();

// Puts the image file into the machine's system32\drivers folder.
void InstallScriptedImage(platform::win32::testing::TestMachine& machine, std::string_view image);
// Installs the image and loads the driver as the service "kvscript", so its devices exist.
void LoadScriptedDriver(platform::win32::testing::TestMachine& machine, std::string_view image);

}  // namespace kvdriver_testing
