#include "host/commands.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "host/host_machine.h"
#include "host/session.h"
#include "platform/owl/terminal/sheet_presenter.h"
#include "platform/owl/window_system.h"
#include "platform/win32/code_page.h"
#include "platform/win32/memory.h"
#include "platform/win32/version.h"
#include "protocol/errors.h"

namespace host {
namespace {

namespace fs = std::filesystem;
using platform::owl::terminal::Terminal;
using platform::win32::AnsiToUtf8;

void Error(const std::string& text) {
  std::fprintf(stderr, "zelto: %s\n", text.c_str());
}

std::string Megabytes(long long bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

bool IsNumber(const std::string& text) {
  return !text.empty() && text.size() <= 3 &&
         text.find_first_not_of("0123456789") == std::string::npos;
}

// A file the host can hand to the server: there, readable, and with a Windows name.
struct SendFile {
  std::string given;
  std::string windows;
  std::uint64_t bytes = 0;
};

ExitCode CheckFile(const Session& session, const std::string& given, SendFile& file) {
  file.given = given;
  std::error_code ec;
  const fs::file_status status = fs::status(given, ec);
  if (ec || !fs::exists(status)) {
    Error(given + ": no such file");
    return kExitFile;
  }
  if (!fs::is_regular_file(status)) {
    Error(given + ": not a file");
    return kExitFile;
  }
  if (access(given.c_str(), R_OK) != 0) {
    Error(given + ": cannot be read");
    return kExitFile;
  }
  file.bytes = fs::file_size(given, ec);
  const std::optional<std::string> windows = session.WindowsPath(given);
  if (!windows) {
    Error(given + ": the machine cannot name this file (a character outside Windows-1252?)");
    return kExitFile;
  }
  file.windows = *windows;
  return kExitOk;
}

// Asks the server whether a player is there, as a host does before it offers the player.
ExitCode Detect(Session& session) {
  int present = 0;
  const HRESULT result = session.player().DetectPlayer(&present);
  if (FAILED(result)) {
    Error("detecting the player: " + DescribeResult(result));
    return ExitCodeFor(result) == kExitFailed ? kExitNoPlayer : ExitCodeFor(result);
  }
  if (present == 0) {
    Error("no player found");
    return kExitNoPlayer;
  }
  return kExitOk;
}

ExitCode Failed(const std::string& what, HRESULT result) {
  Error(what + ": " + DescribeResult(result));
  return ExitCodeFor(result);
}

std::optional<int> TrackCount(Session& session, ExitCode& code) {
  int count = 0;
  const HRESULT result = session.player().GetTrackCount(1, 0, &count);
  if (FAILED(result)) {
    code = Failed("reading the track count", result);
    return std::nullopt;
  }
  return count;
}

std::string PlayerName(Session& session) {
  char* name = nullptr;
  if (FAILED(session.player().GetPlayerName(&name)) || name == nullptr) return "player";
  return AnsiToUtf8(name);
}

// The album name `zelto album` keeps for the next sends, in the machine directory (UTF-8).
fs::path KeptAlbumFile(const fs::path& directory) {
  return directory / "album-name";
}

std::optional<std::string> KeptAlbum(const fs::path& directory) {
  std::ifstream in(KeptAlbumFile(directory), std::ios::binary);
  std::string name;
  if (!in || !std::getline(in, name)) return std::nullopt;
  return name;
}

// Hands the album name to the server: NAME's for this run, else the one kept. kExitOk when
// there is none.
ExitCode NameTheAlbum(Session& session, const std::optional<std::string>& name) {
  if (!name) return kExitOk;
  const std::optional<std::string> album = platform::win32::Utf8ToAnsi(*name);
  if (!album) {
    Error("the album name has characters a player cannot show");
    return kExitUsage;
  }
  const HRESULT result = session.player().SetAlbumName(album->c_str());
  if (static_cast<std::uint32_t>(result) == ZELTO_E_UNEXPECTED) {
    Error("the album name is refused: it has more than 43 characters");
    return kExitUsage;
  }
  if (FAILED(result)) return Failed("the album name", result);
  return kExitOk;
}

// --- the commands ---------------------------------------------------------------------------

ExitCode DetectCommand(Session& session) {
  if (const ExitCode code = Detect(session); code != kExitOk) return code;
  int total = 0;
  int free = 0;
  if (const HRESULT r = session.player().GetMemoryInfo(1, 0, &total, &free, false); FAILED(r)) {
    return Failed("reading the memory", r);
  }
  ExitCode code = kExitOk;
  const std::optional<int> count = TrackCount(session, code);
  if (!count) return code;
  std::printf("player: %s\ntracks: %d\nmemory: %s (%d bytes)\nfree:   %s (%d bytes)\n",
              PlayerName(session).c_str(), *count, Megabytes(total).c_str(), total,
              Megabytes(free).c_str(), free);
  return kExitOk;
}

ExitCode ListCommand(Session& session) {
  if (const ExitCode code = Detect(session); code != kExitOk) return code;
  ExitCode code = kExitOk;
  const std::optional<int> count = TrackCount(session, code);
  if (!count) return code;
  for (int index = 0; index < *count; ++index) {
    char* name = nullptr;
    int size = 0;
    const HRESULT result = session.player().GetTrackInfo(1, 0, index, &name, &size);
    if (FAILED(result)) return Failed("reading track " + std::to_string(index + 1), result);
    std::printf("%3d %10d  %s\n", index + 1, size, name != nullptr ? AnsiToUtf8(name).c_str() : "");
  }
  if (*count == 0)
    std::fprintf(stderr, "zelto: the %s holds no tracks\n", PlayerName(session).c_str());
  return kExitOk;
}

ExitCode SendCommand(Session& session, const Invocation& inv, const fs::path& directory) {
  if (const ExitCode code = Detect(session); code != kExitOk) return code;
  if (const ExitCode code = NameTheAlbum(session, inv.album ? inv.album : KeptAlbum(directory));
      code != kExitOk) {
    return code;
  }
  ExitCode outcome = kExitOk;
  int position = inv.at ? *inv.at - 1 : -1;
  for (std::size_t i = 0; i < inv.arguments.size(); ++i) {
    const std::string& given = inv.arguments[i];
    SendFile file;
    if (const ExitCode code = CheckFile(session, given, file); code != kExitOk) {
      outcome = Worse(outcome, code);
      continue;
    }
    ExitCode code = kExitOk;
    const std::optional<int> before = TrackCount(session, code);
    if (!before) return Worse(outcome, code);
    session.presenter().ExpectTransfer(file.bytes);
    const HRESULT result = session.player().DownloadTrack(1, 0, position, file.windows.c_str());
    if (static_cast<std::uint32_t>(result) == ZELTO_E_CANCELLED) {
      Error(given + ": cancelled" +
            (i + 1 < inv.arguments.size() ? ", and the files after it" : std::string()));
      return kExitCancelled;
    }
    if (FAILED(result)) {
      code = Failed(given, result);
      // Without a player the files after this one cannot go either.
      if (code == kExitNoPlayer) return code;
      outcome = Worse(outcome, code);
      continue;
    }
    const std::optional<int> after = TrackCount(session, code);
    if (!after) return Worse(outcome, code);
    if (*after <= *before) {
      // A Cancel skips the track and reports success.
      Error(given + ": cancelled");
      outcome = Worse(outcome, kExitCancelled);
      continue;
    }
    const int number = position >= 0 && position < *after ? position + 1 : *after;
    std::printf("sent %s as track %d\n", given.c_str(), number);
    std::fflush(stdout);
    if (position >= 0) ++position;
  }
  return outcome;
}

ExitCode DeleteCommand(Session& session, const Invocation& inv) {
  if (const ExitCode code = Detect(session); code != kExitOk) return code;
  // Numbers name tracks as listed before any of them goes.
  std::vector<std::pair<std::string, std::string>> targets;  // as given, the name to match
  for (const std::string& given : inv.arguments) {
    if (IsNumber(given)) {
      char* name = nullptr;
      const HRESULT result =
          session.player().GetTrackInfo(1, 0, std::stoi(given) - 1, &name, nullptr);
      if (FAILED(result) || name == nullptr) {
        Error("no track " + given);
        return FAILED(result) ? ExitCodeFor(result) : kExitFailed;
      }
      targets.emplace_back(given, name);
      continue;
    }
    const std::optional<std::string> ansi = platform::win32::Utf8ToAnsi(given);
    if (!ansi) {
      Error(given + ": no track can have this name");
      return kExitFailed;
    }
    std::string name = *ansi;
    for (char& c : name) {
      if (c == '/') c = '\\';
    }
    targets.emplace_back(given, name);
  }
  ExitCode outcome = kExitOk;
  for (const auto& [given, name] : targets) {
    const HRESULT result = session.player().DeleteTrack(1, 0, name.c_str());
    if (FAILED(result)) {
      const ExitCode code = ExitCodeFor(result);
      if (static_cast<std::uint32_t>(result) == ZELTO_E_UNEXPECTED) {
        Error(given + ": no track of that name, or the player refused to delete it");
      } else {
        Failed(given, result);
      }
      if (code == kExitNoPlayer) return code;
      outcome = Worse(outcome, code);
      continue;
    }
    std::printf("deleted %s\n", given.c_str());
  }
  return outcome;
}

ExitCode MoveCommand(Session& session, const Invocation& inv) {
  const std::string& from = inv.arguments[0];
  const std::string& to = inv.arguments[1];
  if (!IsNumber(from) || !IsNumber(to) || std::stoi(from) < 1 || std::stoi(to) < 1 ||
      std::stoi(from) > 255 || std::stoi(to) > 255) {
    Error("move takes two track numbers from 1 to 255");
    return kExitUsage;
  }
  if (const ExitCode code = Detect(session); code != kExitOk) return code;
  const HRESULT result =
      session.player().MoveTrack(1, 0, std::stoi(from) - 1, 0, std::stoi(to) - 1);
  if (FAILED(result)) return Failed("moving track " + from + " to " + to, result);
  std::printf("moved track %s to %s\n", from.c_str(), to.c_str());
  return kExitOk;
}

ExitCode EraseCommand(Session& session, const Invocation& inv, Terminal& terminal) {
  if (const ExitCode code = Detect(session); code != kExitOk) return code;
  ExitCode code = kExitOk;
  const std::optional<int> count = TrackCount(session, code);
  if (!count) return code;
  if (!inv.yes) {
    if (!terminal.Interactive()) {
      Error("erase asks before it erases; without a terminal give --yes");
      return kExitCancelled;
    }
    terminal.Write("Erase all " + std::to_string(*count) + " tracks on the " + PlayerName(session) +
                   "? [y/N] ");
    const std::optional<std::string> answer = terminal.ReadLine();
    if (!answer || (*answer != "y" && *answer != "Y" && *answer != "yes")) {
      Error("not erased");
      return kExitCancelled;
    }
  }
  const HRESULT result = session.player().EraseAll(1, 0);
  if (FAILED(result)) return Failed("erasing", result);
  std::printf("erased %d tracks\n", *count);
  return kExitOk;
}

ExitCode NameCommand(Session& session) {
  if (const ExitCode code = Detect(session); code != kExitOk) return code;
  if (const HRESULT r = session.player().Connect(1); FAILED(r)) return Failed("connecting", r);
  char* name = nullptr;
  const HRESULT result = session.player().GetPlayerName(&name);
  if (FAILED(result) || name == nullptr) return Failed("reading the name", result);
  std::printf("%s\n", AnsiToUtf8(name).c_str());
  return kExitOk;
}

ExitCode SizeCommand(Session& session, const Invocation& inv) {
  ExitCode outcome = kExitOk;
  for (const std::string& given : inv.arguments) {
    SendFile file;
    if (const ExitCode code = CheckFile(session, given, file); code != kExitOk) {
      outcome = Worse(outcome, code);
      continue;
    }
    int size = 0;
    const HRESULT result = session.player().GetTrackSizeOnPlayer(1, 0, file.windows.c_str(), &size);
    if (FAILED(result)) {
      outcome = Worse(outcome, Failed(given, result));
      continue;
    }
    std::printf("%10d  %s\n", size, given.c_str());
  }
  return outcome;
}

ExitCode ConfigCommand(Session& session, Terminal& terminal) {
  // The sheet as its pages' fields; everything else as the session shows it.
  platform::owl::terminal::SheetPresenter sheets(session.presenter(), terminal);
  platform::owl::WindowSystem& system = platform::owl::TheWindowSystem();
  system.SetPresenter(&sheets);
  const HRESULT result = session.player().ShowConfiguration(1);
  system.SetPresenter(&session.presenter());
  if (FAILED(result)) return Failed("the options", result);
  return kExitOk;
}

ExitCode AlbumCommand(Session& session, const Invocation& inv, const fs::path& directory) {
  std::error_code ec;
  if (inv.clear) {
    if (const HRESULT r = session.player().SetAlbumName(nullptr); FAILED(r)) {
      return Failed("clearing the album name", r);
    }
    fs::remove(KeptAlbumFile(directory), ec);
    if (ec) {
      Error("the album name cannot be forgotten: " + ec.message());
      return kExitMachine;
    }
    std::printf("no album name: a Pelorivane asks for one\n");
    return kExitOk;
  }
  if (inv.arguments.empty()) {
    const std::optional<std::string> kept = KeptAlbum(directory);
    if (kept) {
      std::printf("album name: %s\n", kept->c_str());
    } else {
      std::printf("no album name: a Pelorivane asks for one\n");
    }
    return kExitOk;
  }
  const std::string& name = inv.arguments[0];
  // The server decides what it takes.
  if (const ExitCode code = NameTheAlbum(session, name); code != kExitOk) return code;
  if (name.find_first_of("\r\n") != std::string::npos) {
    Error("the album name is one line");
    return kExitUsage;
  }
  // Written aside and renamed over the old one, so a run stopped midway keeps a whole name.
  const fs::path kept = KeptAlbumFile(directory);
  fs::path written = kept;
  written += ".new";
  {
    std::ofstream out(written, std::ios::binary | std::ios::trunc);
    out << name << "\n";
    out.close();
    if (out.fail()) ec = std::make_error_code(std::errc::io_error);
  }
  if (!ec) fs::rename(written, kept, ec);
  if (ec) {
    fs::remove(written, ec);
    Error("the album name cannot be kept in " + directory.string());
    return kExitMachine;
  }
  std::printf("album name: %s\n", name.c_str());
  return kExitOk;
}

// A FILETIME as a UTC date and time.
std::string DateOf(const FILETIME& time) {
  const std::uint64_t ticks = (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
  constexpr std::uint64_t kUnixEpoch = 116444736000000000ULL;  // 1970-01-01 in 100-ns ticks
  if (ticks < kUnixEpoch) return "before 1970";
  const auto seconds = static_cast<std::time_t>((ticks - kUnixEpoch) / 10000000ULL);
  std::tm parts{};
  if (gmtime_r(&seconds, &parts) == nullptr) return "unknown";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

std::string VersionText(DWORD high, DWORD low) {
  return std::to_string(high >> 16) + "." + std::to_string(high & 0xFFFF) + "." +
         std::to_string(low >> 16) + "." + std::to_string(low & 0xFFFF);
}

// What a version resource of `size` bytes says.
void PrintVersionResource(const unsigned char* resource, std::size_t size) {
  // The resource says how long it is: it must lie within the record.
  if (size < 2 || static_cast<std::size_t>(resource[0] | (resource[1] << 8)) > size) {
    std::printf("version resource: damaged\n");
    return;
  }
  void* value = nullptr;
  UINT length = 0;
  if (VerQueryValueA(resource, "\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, value, sizeof fixed);
    std::printf("file version: %s\nproduct version: %s\n",
                VersionText(fixed.dwFileVersionMS, fixed.dwFileVersionLS).c_str(),
                VersionText(fixed.dwProductVersionMS, fixed.dwProductVersionLS).c_str());
  }
  // The texts of the first language the resource names.
  if (!VerQueryValueA(resource, "\\VarFileInfo\\Translation", &value, &length) || length < 4) {
    return;
  }
  const auto* pair = static_cast<const unsigned char*>(value);
  char table[16];
  std::snprintf(table, sizeof table, "%04X%04X", pair[0] | (pair[1] << 8),
                pair[2] | (pair[3] << 8));
  for (const char* key : {"CompanyName", "FileDescription", "FileVersion", "InternalName",
                          "LegalCopyright", "OriginalFilename", "ProductName", "ProductVersion"}) {
    const std::string path = std::string("\\StringFileInfo\\") + table + "\\" + key;
    if (!VerQueryValueA(resource, path.c_str(), &value, &length) || length == 0) continue;
    const auto* text = static_cast<const char*>(value);
    std::printf("%s: %s\n", key, AnsiToUtf8(std::string(text, strnlen(text, length))).c_str());
  }
}

ExitCode VersionCommand(Session& session) {
  void* out = nullptr;
  if (const HRESULT r = session.player().QueryInterface(IID_IQD_Version, &out); FAILED(r)) {
    return Failed("the version interface", r);
  }
  auto* version = static_cast<IQD_Version*>(out);
  IQD_Version::VersionStruct* record = nullptr;
  const int made = version->GetVersion(&record);
  version->Release();
  if (made == 0 || record == nullptr) {
    Error("the server made no version record of this program");
    return kExitFailed;
  }
  std::printf("record: %u bytes\nprogram written: %s\n", static_cast<unsigned>(record->TotalSize),
              DateOf(record->Time).c_str());
  if (record->TotalSize > sizeof *record) {
    PrintVersionResource(reinterpret_cast<const unsigned char*>(record + 1),
                         record->TotalSize - sizeof *record);
  } else {
    std::printf("version resource: none\n");
  }
  LocalFree(record);
  return kExitOk;
}

ExitCode MachineCommand(const Invocation& inv, const fs::path& directory) {
  if (!inv.arguments.empty()) {
    const std::optional<Attachment> attachment = AttachmentFromWord(inv.arguments[0]);
    if (!attachment) {
      Error("unknown attachment '" + inv.arguments[0] +
            "' (usb-dock, pelorivane, lpt-dock, empty-dock or none)");
      return kExitUsage;
    }
    std::string error;
    if (!SetAttachment(directory, *attachment, error)) {
      Error(error);
      return kExitMachine;
    }
  }
  std::printf("machine: %s\n", directory.c_str());
  const std::optional<Attachment> attachment = CurrentAttachment(directory);
  if (attachment) {
    std::printf("attached: %s (%s)\n", AttachmentWord(*attachment),
                AttachmentDescription(*attachment));
  } else {
    std::printf("attached (as the profile has it):\n");
    for (const std::string& line : DeviceLines(directory)) std::printf("  %s\n", line.c_str());
  }
  return kExitOk;
}

bool InstantFromEnvironment() {
  const char* value = std::getenv("ZELTO_INSTANT");
  return value != nullptr && *value != '\0' && std::string(value) != "0";
}

}  // namespace

ExitCode RunCommand(const Invocation& inv, Terminal& terminal) {
  const fs::path directory = ChooseMachineDirectory(inv.machine);
  if (directory.empty()) {
    Error("no machine directory: give --machine DIR or set ZELTO_MACHINE_DIR");
    return kExitMachine;
  }
  std::string error;
  const std::optional<Prepared> prepared = PrepareMachine(directory, error);
  if (!prepared) {
    Error(error);
    return kExitMachine;
  }
  if (prepared->made) {
    std::fprintf(stderr, "zelto: made the machine %s, with %s\n", directory.c_str(),
                 AttachmentDescription(Attachment::kUsbDock));
  }
  if (inv.command == "machine") return MachineCommand(inv, directory);

  Session session(terminal, inv.instant || InstantFromEnvironment());
  if (!session.Open(directory, error)) {
    Error(error);
    return kExitMachine;
  }
  if (inv.command == "detect") return DetectCommand(session);
  if (inv.command == "list") return ListCommand(session);
  if (inv.command == "send") return SendCommand(session, inv, directory);
  if (inv.command == "delete") return DeleteCommand(session, inv);
  if (inv.command == "move") return MoveCommand(session, inv);
  if (inv.command == "erase") return EraseCommand(session, inv, terminal);
  if (inv.command == "name") return NameCommand(session);
  if (inv.command == "size") return SizeCommand(session, inv);
  if (inv.command == "config") return ConfigCommand(session, terminal);
  if (inv.command == "album") return AlbumCommand(session, inv, directory);
  if (inv.command == "version") return VersionCommand(session);
  Error("unknown command '" + inv.command + "'");
  return kExitUsage;
}

int Main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  const std::optional<Invocation> inv = ParseCommandLine(args, error);
  if (!inv) {
    Error(error + " (see 'zelto --help')");
    return kExitUsage;
  }
  if (inv->help) {
    std::printf("%s", UsageText(inv->command).c_str());
    return kExitOk;
  }
  platform::owl::terminal::ConsoleTerminal terminal;
  return RunCommand(*inv, terminal);
}

}  // namespace host
