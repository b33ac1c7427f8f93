#include "platform/win32/machine.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <utility>

#include "platform/win32/code_page.h"
#include "platform/win32/errors.h"
#include "platform/win32/paths.h"
#include "platform/win32/short_names.h"

namespace platform::win32 {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxServicePack = 127;  // szCSDVersion holds 128 bytes with its NUL

std::atomic<Machine*>& CurrentMachine() {
  static std::atomic<Machine*> current{nullptr};
  return current;
}

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string_view Trim(std::string_view s) {
  const std::size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const std::size_t last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

bool ParseNumber(std::string_view text, DWORD& out) {
  const std::string s(text);
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(s.c_str(), &end, 0);
  if (errno != 0 || end != s.c_str() + s.size() || s[0] == '-' || value > 0xFFFFFFFFull) {
    return false;
  }
  out = static_cast<DWORD>(value);
  return true;
}

fs::path Normal(const fs::path& p) {
  std::error_code ec;
  fs::path absolute = fs::absolute(p, ec);
  if (ec) absolute = p;
  absolute = absolute.lexically_normal();
  // "/a/b/" and "/a/b" name the same directory; keep the form without the slash.
  if (absolute.has_relative_path() && absolute.filename().empty()) {
    absolute = absolute.parent_path();
  }
  return absolute;
}

// Windows volumes find a name whatever the case of its letters; the host's file systems do
// not. An upper-case form of a component by the ANSI page's letter case.
std::string FoldedCase(std::string_view ansi) {
  std::string out(ansi);
  for (char& c : out) c = static_cast<char>(AnsiToUpper(static_cast<unsigned char>(c)));
  return out;
}

// The entry of `folder` that `component` names without regard to case; when several do (the
// host keeps names apart that a volume would not), the first in byte order.
std::optional<std::string> EntryOfAnyCase(const fs::path& folder, std::string_view component) {
  const std::string wanted = FoldedCase(component);
  std::optional<std::string> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const std::optional<std::string> ansi = Utf8ToAnsi(name);
    if (!ansi || FoldedCase(*ansi) != wanted) continue;
    if (!found || name < *found) found = name;
  }
  return found;
}

}  // namespace

MachineConfig::MachineConfig() {
  drives['Z'] = DriveMapping{"/"};
}

MachineConfig MachineConfig::ForDirectory(const fs::path& dir) {
  MachineConfig config;
  config.directory = dir;
  config.drives['C'] = DriveMapping{dir / "drive_c"};
  if (std::error_code ec; fs::exists(config.ProfileFile(), ec)) {
    LoadVersionProfile(config.ProfileFile(), config.version);
    LoadOleProfile(config.ProfileFile(), config.ole_fails);
  }
  return config;
}

MachineConfig MachineConfig::FromEnvironment(const fs::path& fallback) {
  const char* dir = std::getenv("ZELTO_MACHINE_DIR");
  if (dir != nullptr && *dir != '\0') return ForDirectory(dir);
  if (!fallback.empty()) return ForDirectory(fallback);
  return MachineConfig();
}

fs::path MachineConfig::HiveFile() const {
  return directory.empty() ? fs::path() : directory / "registry.hive";
}

fs::path MachineConfig::ProfileFile() const {
  return directory.empty() ? fs::path() : directory / "profile";
}

bool ReadProfileLines(
    const fs::path& file,
    const std::function<void(std::string_view key, std::string_view value, int number)>& line) {
  std::ifstream in(file);
  if (!in) {
    std::fprintf(stderr, "machine profile %s: cannot be read\n", file.c_str());
    return false;
  }
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    ++number;
    const std::string_view trimmed = Trim(text);
    if (trimmed.empty() || trimmed[0] == '#') continue;
    const std::size_t equals = trimmed.find('=');
    if (equals == std::string_view::npos) continue;
    line(Trim(trimmed.substr(0, equals)), Trim(trimmed.substr(equals + 1)), number);
  }
  return true;
}

bool LoadVersionProfile(const fs::path& file, VersionProfile& version) {
  bool ok = true;
  const bool read =
      ReadProfileLines(file, [&](std::string_view key, std::string_view value, int number) {
        DWORD* field = nullptr;
        if (key == "windows.platform") field = &version.platform_id;
        if (key == "windows.major") field = &version.major;
        if (key == "windows.minor") field = &version.minor;
        if (key == "windows.build") field = &version.build;
        bool bad = false;
        if (field != nullptr) {
          bad = !ParseNumber(value, *field);
        } else if (key == "windows.service_pack") {
          bad = value.size() > kMaxServicePack;
          if (!bad) version.service_pack = std::string(value);
        }
        if (bad) {
          std::fprintf(stderr, "machine profile %s:%d: bad value for %.*s\n", file.c_str(), number,
                       static_cast<int>(key.size()), key.data());
          ok = false;
        }
      });
  return read && ok;
}

bool LoadOleProfile(const fs::path& file, bool& fails) {
  bool ok = true;
  const bool read =
      ReadProfileLines(file, [&](std::string_view key, std::string_view value, int number) {
        if (key != "ole.initialize") return;
        if (value == "fails" || value == "works") {
          fails = value == "fails";
        } else {
          std::fprintf(stderr, "machine profile %s:%d: bad value for ole.initialize\n",
                       file.c_str(), number);
          ok = false;
        }
      });
  return read && ok;
}

bool CreateMachineDirectories(const MachineConfig& config) {
  std::error_code ec;
  if (!config.directory.empty()) fs::create_directories(config.directory, ec);
  if (ec) return false;
  const auto c = config.drives.find('C');
  if (c == config.drives.end()) return true;
  fs::create_directories(c->second.directory, ec);
  if (ec) return false;
  const Machine machine(config);
  fs::path drivers;
  if (machine.HostPath(config.windows_directory + "\\system32\\drivers", drivers) != NO_ERROR) {
    return false;
  }
  fs::create_directories(drivers, ec);
  return !ec;
}

Machine::Machine(MachineConfig config) : config_(std::move(config)) {
  for (const auto& [letter, drive] : config_.drives)
    roots_[Upper(letter)] = Normal(drive.directory);
  current_directory_ = config_.current_directory;
  if (current_directory_.empty()) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    current_directory_ = ec ? std::string() : WindowsPath(cwd).value_or(std::string());
  }
  std::string full;
  if (current_directory_.empty() || current_directory_.size() < 2 || current_directory_[1] != ':' ||
      FullPathOf(current_directory_, "", full) != NO_ERROR) {
    current_directory_ = "C:\\";
  } else {
    current_directory_ = full;
  }
}

const DriveMapping* Machine::Drive(char letter) const {
  const auto it = config_.drives.find(Upper(letter));
  return it == config_.drives.end() ? nullptr : &it->second;
}

DWORD Machine::FullPath(std::string_view name, std::string& full) const {
  return FullPathOf(name, current_directory_, full);
}

DWORD Machine::HostPath(std::string_view name, fs::path& host, const DriveMapping** drive) const {
  if (IsDevicePath(name)) return ERROR_INVALID_NAME;
  std::string full;
  if (const DWORD error = FullPath(name, full); error != NO_ERROR) return error;
  if (full.size() >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  const PathParts parts = SplitFullPath(full);
  switch (parts.form) {
    case PathParts::Form::kDrive:
      break;
    case PathParts::Form::kNetwork:
      return ERROR_BAD_NETPATH;
    case PathParts::Form::kDevice:
      return ERROR_INVALID_NAME;
  }
  const DriveMapping* mapping = Drive(parts.drive);
  if (mapping == nullptr) return ERROR_PATH_NOT_FOUND;
  fs::path result = roots_.at(Upper(parts.drive));
  for (const std::string& component : parts.components) {
    if (!IsValidComponent(component)) return ERROR_INVALID_NAME;
    fs::path next = result / AnsiToUtf8(component);
    std::error_code ec;
    // An exact name first; then a short name's entry; then the name in any letter case.
    if (!fs::exists(next, ec)) {
      std::optional<std::string> entry;
      if (mapping->short_names && component.find('~') != std::string::npos &&
          IsShortName(component)) {
        if (const auto long_name = LongNameOf(result, component)) {
          entry = AnsiToUtf8(*long_name);
        }
      }
      if (!entry) entry = EntryOfAnyCase(result, component);
      if (entry) next = result / *entry;
    }
    result = std::move(next);
  }
  host = std::move(result);
  if (drive != nullptr) *drive = mapping;
  return NO_ERROR;
}

std::optional<std::string> Machine::WindowsPath(const fs::path& host) const {
  const fs::path target = Normal(host);
  char best = 0;
  std::size_t best_depth = 0;
  fs::path best_rest;
  for (const auto& [letter, root] : roots_) {
    const fs::path rest = target.lexically_relative(root);
    if (rest.empty() || *rest.begin() == "..") continue;
    const auto depth = static_cast<std::size_t>(std::distance(root.begin(), root.end()));
    if (best == 0 || depth > best_depth) {
      best = letter;
      best_depth = depth;
      best_rest = rest;
    }
  }
  if (best == 0) return std::nullopt;
  std::string out = std::string(1, best) + ":";
  for (const fs::path& part : best_rest) {
    if (part == ".") continue;
    const std::optional<std::string> name = Utf8ToAnsi(part.string());
    if (!name || name->find('\\') != std::string::npos) return std::nullopt;
    out += "\\" + *name;
  }
  if (out.size() == 2) out += "\\";
  return out;
}

Machine& TheMachine() {
  Machine* current = CurrentMachine().load();
  if (current != nullptr) return *current;
  static Machine process_machine{MachineConfig()};
  return process_machine;
}

ScopedMachine::ScopedMachine(MachineConfig config)
    : machine_(std::move(config)), previous_(CurrentMachine().load()) {
  if (machine_.config().directory.empty()) {
    hive_.emplace();
  } else {
    hive_.emplace(machine_.config().HiveFile());
  }
  CurrentMachine().store(&machine_);
}

ScopedMachine::~ScopedMachine() {
  CurrentMachine().store(previous_);
}

}  // namespace platform::win32
