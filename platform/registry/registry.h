// The machine's registry hive: HKEY_LOCAL_MACHINE as one tree of keys and values. User mode
// (HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT) and kernel mode (\Registry\Machine) of a process reach
// the same keys through it. Keys are named by their path below the machine root; the helpers
// below turn either view's path into that form.
//
// A hive lives in memory (tests) or in a file of the machine directory. A file-backed hive takes
// a file lock for every operation, reloads the file when another process replaced it, and saves
// every change as a new file renamed over the old one, so that the file always holds a whole
// hive: the one before the change or the one after it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Value type numbers the system uses. Any other number is stored and returned as given.
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;

// Windows' own limits: a key name of 255 characters, a value name of 16383, 512 levels of keys.
inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxValueNameLength = 16383;
inline constexpr std::size_t kMaxKeyDepth = 512;

struct HiveValue {
  std::uint32_t type = 0;
  // As the caller gave it; a REG_SZ holds its terminating NUL when the caller sent one.
  std::vector<std::uint8_t> data;

  static HiveValue Dword(std::uint32_t value);
  // The little-endian number of a REG_DWORD of exactly 4 bytes; nothing for any other value.
  std::optional<std::uint32_t> AsDword() const;

  bool operator==(const HiveValue&) const = default;
};

struct NamedHiveValue {
  std::string name;
  HiveValue value;

  bool operator==(const NamedHiveValue&) const = default;
};

enum class HiveStatus {
  kOk,
  kNotFound,         // the key, a key on its path, or the value does not exist
  kHasSubkeys,       // DeleteKey only: the key still has subkeys; nothing was deleted
  kInvalidArgument,  // a name too long, a path too deep, data of 4 GiB or more, or the machine
                     // root where a key is meant
  kIoError,          // the hive file could not be locked, read or saved; nothing changed
};

// How a save is made to fail, for tests of the failure paths.
enum class SaveFault {
  kNone,
  kWrite,         // writing the new file fails part-way
  kBeforeRename,  // the new file is written and synced, but the rename over the old one fails
};

// --- Paths -----------------------------------------------------------------------------------
// A key path relative to the machine root: components split at backslashes, empty components
// dropped (so leading, trailing and repeated backslashes do not matter), joined by one
// backslash. The root itself is the empty path.
std::string NormaliseKeyPath(std::string_view path);

// `\Registry\Machine\X` (either word in any case) -> "X"; nothing when the path is not at or
// below \Registry\Machine.
std::optional<std::string> MachinePathFromKernel(std::string_view kernel_path);

enum class RootKey { kLocalMachine, kClassesRoot };

// A subkey of HKEY_LOCAL_MACHINE, or of HKEY_CLASSES_ROOT (which is SOFTWARE\Classes of the
// machine), as a machine path.
std::string MachinePathFromRoot(RootKey root, std::string_view subkey);

// `HKEY_LOCAL_MACHINE\X` or `HKEY_CLASSES_ROOT\X` (root names in any case) as a machine path;
// nothing for any other root.
std::optional<std::string> MachinePathFromUser(std::string_view user_path);

// --- The hive ---------------------------------------------------------------------------------
// Every key and value name is compared without regard to ASCII case; a key or value keeps the
// case of the name it was first created with. Key arguments are machine paths and need not be
// normalised. Any call of a file-backed hive answers kIoError when the file cannot be locked or
// read (for example when its directory is missing). All members are safe to call from several
// threads.
class Hive {
 public:
  // An empty hive in memory, saved nowhere.
  Hive();
  // A hive kept in `file`; its directory must exist. Companion files: `<file>.lock` (the lock
  // taken for every operation) and `<file>.new` (the next version, while it is being written).
  // Nothing is read before the first operation. A file that cannot be parsed is reported once on
  // stderr, renamed to `<file>.damaged-<time>`, and the hive goes on empty.
  explicit Hive(std::filesystem::path file);
  ~Hive();
  Hive(const Hive&) = delete;
  Hive& operator=(const Hive&) = delete;

  bool InMemory() const { return file_.empty(); }
  const std::filesystem::path& File() const { return file_; }

  // Creates the key and every missing key on its path. `created` (optional) tells whether the
  // key itself was new. The root cannot be created: kInvalidArgument.
  HiveStatus CreateKey(std::string_view key, bool* created = nullptr);
  // kOk when the key exists (the root always does).
  HiveStatus OpenKey(std::string_view key);

  // The value `name` of `key` (the empty name is the key's default value). `out` is left as it
  // was unless kOk.
  HiveStatus QueryValue(std::string_view key, std::string_view name, HiveValue& out);
  // Creates or replaces the value. The key must exist: kNotFound otherwise.
  HiveStatus SetValue(std::string_view key, std::string_view name, std::uint32_t type,
                      std::span<const std::uint8_t> data);
  HiveStatus DeleteValue(std::string_view key, std::string_view name);

  // Deletes a key that has no subkeys (its values go with it); kHasSubkeys otherwise. The root
  // cannot be deleted: kInvalidArgument.
  HiveStatus DeleteKey(std::string_view key);
  // Deletes the key with everything below it; not the root (kInvalidArgument).
  HiveStatus DeleteTree(std::string_view key);

  // Names of the key's subkeys, or its values, in name order (case ignored). `out` is replaced
  // on kOk and left as it was otherwise.
  HiveStatus EnumerateSubkeys(std::string_view key, std::vector<std::string>& out);
  HiveStatus EnumerateValues(std::string_view key, std::vector<NamedHiveValue>& out);

  // Test hook, consulted once for every change about to be committed (saved, for a file-backed
  // hive). Any answer but kNone fails that change with kIoError and leaves the hive as it was;
  // an in-memory hive fails the same way without a file. An empty function removes the hook.
  void SetSaveFaultHook(std::function<SaveFault()> hook);

  struct Key;  // defined in the source

 private:
  struct FileIdentity {
    bool exists = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;
    std::uint64_t generation = 0;
    bool operator==(const FileIdentity&) const = default;
  };
  // Takes the file lock (opened on first use, and again in a forked child, whose inherited
  // descriptor would share the parent's lock).
  HiveStatus LockFile();
  // Loads the file again when it is not the one last read or written. Caller holds both locks.
  HiveStatus Refresh();
  void SetAsideDamaged(const FileIdentity& identity, const std::string& reason);
  // Writes `root` as the next version of the file. False when any step fails; the old file
  // stays in place then.
  bool Save(const Key& root, SaveFault fault);
  // Runs `change` on a copy of the tree and commits the copy when `change` reports a change.
  template <typename Change>
  HiveStatus Mutate(Change&& change);
  template <typename Read>
  HiveStatus Inspect(Read&& read);
  // DeleteKey and DeleteTree: the first refuses a key that has subkeys.
  HiveStatus RemoveKey(std::string_view key, bool refuse_with_subkeys);

  const std::filesystem::path file_;
  std::mutex mutex_;
  std::unique_ptr<Key> root_;
  FileIdentity loaded_;
  // The damaged file that could not be moved aside, so that it is reported only once.
  std::optional<FileIdentity> damaged_;
  int lock_fd_ = -1;
  int lock_pid_ = 0;
  std::function<SaveFault()> fault_hook_;
};

// The process's hive: the one a ScopedHive installed, else an in-memory hive of the process.
Hive& TheHive();

// Makes a hive the process's hive for the lifetime of this object (programs install the machine
// directory's, tests a fresh one).
class ScopedHive {
 public:
  ScopedHive();  // in memory
  explicit ScopedHive(std::filesystem::path file);
  ~ScopedHive();
  ScopedHive(const ScopedHive&) = delete;
  ScopedHive& operator=(const ScopedHive&) = delete;
  Hive& hive() { return hive_; }

 private:
  Hive hive_;
  Hive* previous_;
};

}  // namespace platform
