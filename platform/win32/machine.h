// The PC that user mode sees: its machine directory (drive C, the hive file, the profile), how
// drive letters map to directories, which Windows it reports, and its handle table.
//
// A program installs its machine with ScopedMachine (MachineConfig::FromEnvironment reads
// ZELTO_MACHINE_DIR); a test installs one in a scratch directory. Until one is installed the
// process has a machine without a directory, on which only Z: (the host's "/") exists.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/types.h"

namespace platform::win32 {

struct DriveMapping {
  std::filesystem::path directory;
  // Bytes per sector the drive reports (GetDiskFreeSpaceA) and that unbuffered reads must keep
  // to; 0 takes the sector size of the file system that holds the directory (disk.h).
  std::uint32_t sector_size = 0;
  // Unbuffered reads use direct I/O where the file system takes it; false keeps them on the
  // buffered road (their alignment rules are checked all the same).
  bool direct_io = true;
  // The volume keeps 8.3 names beside long ones (short_names.h), as FAT does and NTFS does unless
  // told otherwise; false is a volume whose short names are turned off.
  bool short_names = true;
};

// What GetVersionExA reports. `build` is the build number alone; on platform 1 (Windows
// 95/98/Me) the call puts the major and minor version into its high word, as those systems do.
struct VersionProfile {
  DWORD platform_id = 2;  // NT
  DWORD major = 5;
  DWORD minor = 0;
  DWORD build = 2195;  // Windows 2000
  std::string service_pack;
  bool fails = false;  // the call fails, as a system without it would
};

struct MachineConfig {
  // Empty: no machine directory (and no drive C).
  std::filesystem::path directory;
  // Keyed by upper-case letter.
  std::map<char, DriveMapping> drives;
  VersionProfile version;
  std::string windows_directory = "C:\\WINNT";
  // A full drive path; empty: the process's working directory in its Windows form.
  std::string current_directory;
  // OleInitialize and CoInitialize fail, as on a system whose OLE cannot start (the profile's
  // `ole.initialize = fails`).
  bool ole_fails = false;

  // Z: only.
  MachineConfig();
  // The machine of `dir`: C: is `dir`/drive_c, Z: is "/", the version comes from `dir`/profile
  // when that file exists (LoadVersionProfile).
  static MachineConfig ForDirectory(const std::filesystem::path& dir);
  // ForDirectory of ZELTO_MACHINE_DIR when it is set and not empty, else of `fallback` when
  // that is not empty, else the machine without a directory.
  static MachineConfig FromEnvironment(const std::filesystem::path& fallback = {});

  // Empty without a machine directory.
  std::filesystem::path HiveFile() const;
  std::filesystem::path ProfileFile() const;
};

// Reads the `key = value` lines of a profile file and hands each to `line`, keys and values
// trimmed, with its line number; '#' starts a comment line, and lines without '=' are passed
// over. False, with a message on stderr, when the file cannot be read.
bool ReadProfileLines(
    const std::filesystem::path& file,
    const std::function<void(std::string_view key, std::string_view value, int number)>& line);

// Reads the `windows.*` keys of a profile (platform, major, minor, build: numbers, decimal or
// 0x-hexadecimal; service_pack: the text, at most 127 characters) into `version`. A line is
// `key = value`; '#' starts a comment line; keys that other parts of the machine keep in the
// same file are passed over. False, with a message on stderr, when the file cannot be read or a
// value is malformed (that value keeps its old setting; the others still apply).
bool LoadVersionProfile(const std::filesystem::path& file, VersionProfile& version);

// Reads the profile's `ole.initialize` key (`fails` or `works`) into `fails`; the same rules.
bool LoadOleProfile(const std::filesystem::path& file, bool& fails);

// Creates the machine directory, drive C's directory and the Windows directory with its
// system32\drivers (where the parallel-port driver's image is installed). False when one cannot
// be made.
bool CreateMachineDirectories(const MachineConfig& config);

class Machine {
 public:
  explicit Machine(MachineConfig config);
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const MachineConfig& config() const { return config_; }
  HandleTable& handles() { return handles_; }

  const std::string& CurrentDirectory() const { return current_directory_; }
  // The drive of a letter in either case; null when it is not mapped.
  const DriveMapping* Drive(char letter) const;

  // The full Windows path of `name` (paths.h rules against the current directory).
  DWORD FullPath(std::string_view name, std::string& full) const;
  // Where the file `name` is on the host: its ANSI components become the host's UTF-8 names,
  // and a short name (short_names.h) that no entry has as its own stands for the entry it was
  // made from. ERROR_INVALID_NAME (empty, a device path, or a component with a character no
  // name may hold), ERROR_FILENAME_EXCED_RANGE (a full path of MAX_PATH characters or more),
  // ERROR_BAD_NETPATH (a network path: there is no network), ERROR_PATH_NOT_FOUND (the drive is
  // not mapped), else NO_ERROR. `drive` (optional) receives the drive's mapping.
  DWORD HostPath(std::string_view name, std::filesystem::path& host,
                 const DriveMapping** drive = nullptr) const;
  // The Windows path (ANSI) of a host path: the drive whose directory holds it most closely (C:
  // before Z: for a file under drive C). Nothing when no drive holds it, or a name holds a
  // backslash or is not UTF-8 text of characters the ANSI page has.
  std::optional<std::string> WindowsPath(const std::filesystem::path& host) const;

 private:
  MachineConfig config_;
  std::map<char, std::filesystem::path> roots_;  // each drive's directory, absolute and normal
  std::string current_directory_;
  HandleTable handles_;
};

// The process's machine: the one a ScopedMachine installed, else the machine without a
// directory.
Machine& TheMachine();

// Makes a machine the process's machine, and its hive (the machine directory's hive file, or an
// in-memory hive for a machine without a directory) the process's hive, for the lifetime of
// this object.
class ScopedMachine {
 public:
  explicit ScopedMachine(MachineConfig config);
  ~ScopedMachine();
  ScopedMachine(const ScopedMachine&) = delete;
  ScopedMachine& operator=(const ScopedMachine&) = delete;
  Machine& machine() { return machine_; }
  Hive& hive() { return hive_->hive(); }

 private:
  Machine machine_;
  std::optional<ScopedHive> hive_;
  Machine* previous_;
};

}  // namespace platform::win32
