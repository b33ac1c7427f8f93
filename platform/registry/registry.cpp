#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <utility>

namespace platform {
namespace {

// --- Names ------------------------------------------------------------------------------------

// ASCII folding only: the hive must not depend on the process's locale.
constexpr unsigned char FoldCase(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

int CompareNames(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const unsigned char x = FoldCase(static_cast<unsigned char>(a[i]));
    const unsigned char y = FoldCase(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool SameName(std::string_view a, std::string_view b) {
  return CompareNames(a, b) == 0;
}

struct NameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return CompareNames(a, b) < 0; }
};

// Calls `visit` with each non-empty component of a backslash-separated path.
template <typename Visit>
void ForEachComponent(std::string_view path, Visit&& visit) {
  while (!path.empty()) {
    const std::size_t end = path.find('\\');
    const std::string_view part = path.substr(0, end);
    if (!part.empty()) visit(part);
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
}

HiveStatus SplitKeyPath(std::string_view path, std::vector<std::string_view>& parts) {
  parts.clear();
  bool valid = true;
  ForEachComponent(path, [&](std::string_view part) {
    if (part.size() > kMaxKeyNameLength) valid = false;
    parts.push_back(part);
  });
  if (!valid || parts.size() > kMaxKeyDepth) return HiveStatus::kInvalidArgument;
  return HiveStatus::kOk;
}

// Strips a leading path component equal to `word`; nothing when the path does not start with it.
std::optional<std::string> StripRoot(std::string_view normalised, std::string_view word) {
  const std::size_t end = normalised.find('\\');
  if (!SameName(normalised.substr(0, end), word)) return std::nullopt;
  if (end == std::string_view::npos) return std::string();
  return std::string(normalised.substr(end + 1));
}

// --- File format ------------------------------------------------------------------------------
//
// Little-endian throughout.
//   header:  magic "ZLTOHIVE", u32 version, u32 CRC-32 of the body, u64 generation,
//            u64 body length
//   body:    the root key's record
//   key:     u32 value count, then per value: u16 name length, name, u32 type, u32 data length,
//            data; u32 subkey count, then per subkey: u16 name length, name, the subkey's record
// The generation grows by one with every save, so that a process can tell a changed file from
// the one it holds even when the file system reuses an inode within its timestamp granularity.

constexpr std::array<char, 8> kMagic = {'Z', 'L', 'T', 'O', 'H', 'I', 'V', 'E'};
constexpr std::uint32_t kFormatVersion = 1;
constexpr std::size_t kHeaderSize = 32;
// Far beyond any hive of this system; a larger file is not read into memory.
constexpr std::int64_t kMaxFileSize = std::int64_t{256} << 20;

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  static constexpr std::array<std::uint32_t, 256> kTable = MakeCrcTable();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const std::uint8_t b : bytes) crc = kTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::uint64_t LoadLittleEndian(const std::uint8_t* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

class Writer {
 public:
  explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
  void U16(std::uint16_t v) { Put(v, 2); }
  void U32(std::uint32_t v) { Put(v, 4); }
  void U64(std::uint64_t v) { Put(v, 8); }
  void Bytes(std::span<const std::uint8_t> bytes) {
    out_.insert(out_.end(), bytes.begin(), bytes.end());
  }
  void Text(std::string_view text) {
    Bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }

 private:
  void Put(std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  std::vector<std::uint8_t>& out_;
};

// Reads a sequence with a sticky error: once a read runs past the end, every later read gives
// zero or nothing, and the caller checks failed() where it matters.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint16_t U16() { return static_cast<std::uint16_t>(Number(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Number(4)); }
  std::span<const std::uint8_t> Bytes(std::size_t count) {
    if (failed_ || count > bytes_.size() - pos_) {
      failed_ = true;
      return {};
    }
    const auto out = bytes_.subspan(pos_, count);
    pos_ += count;
    return out;
  }
  std::string_view Text(std::size_t count) {
    const auto bytes = Bytes(count);
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
  }
  bool failed() const { return failed_; }
  bool AtEnd() const { return pos_ == bytes_.size(); }

 private:
  std::uint64_t Number(int size) {
    const auto bytes = Bytes(static_cast<std::size_t>(size));
    return failed_ ? 0 : LoadLittleEndian(bytes.data(), size);
  }
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

}  // namespace

struct Hive::Key {
  std::map<std::string, HiveValue, NameLess> values;
  std::map<std::string, std::unique_ptr<Key>, NameLess> subkeys;

  std::unique_ptr<Key> Clone() const {
    auto copy = std::make_unique<Key>();
    copy->values = values;
    for (const auto& [name, subkey] : subkeys) copy->subkeys.emplace(name, subkey->Clone());
    return copy;
  }
};

namespace {

using Key = Hive::Key;

void WriteKey(Writer& w, const Key& key) {
  w.U32(static_cast<std::uint32_t>(key.values.size()));
  for (const auto& [name, value] : key.values) {
    w.U16(static_cast<std::uint16_t>(name.size()));
    w.Text(name);
    w.U32(value.type);
    w.U32(static_cast<std::uint32_t>(value.data.size()));
    w.Bytes(value.data);
  }
  w.U32(static_cast<std::uint32_t>(key.subkeys.size()));
  for (const auto& [name, subkey] : key.subkeys) {
    w.U16(static_cast<std::uint16_t>(name.size()));
    w.Text(name);
    WriteKey(w, *subkey);
  }
}

std::vector<std::uint8_t> Serialise(const Key& root, std::uint64_t generation) {
  std::vector<std::uint8_t> out(kHeaderSize);
  Writer body(out);
  WriteKey(body, root);
  const std::uint64_t body_size = out.size() - kHeaderSize;
  const std::uint32_t crc = Crc32(std::span<const std::uint8_t>(out).subspan(kHeaderSize));
  std::vector<std::uint8_t> header;
  Writer h(header);
  h.Text({kMagic.data(), kMagic.size()});
  h.U32(kFormatVersion);
  h.U32(crc);
  h.U64(generation);
  h.U64(body_size);
  std::copy(header.begin(), header.end(), out.begin());
  return out;
}

// False with `reason` set when the record is malformed. Lengths and counts are trusted only as
// far as the bytes really there: a count larger than the data runs into the sticky end.
bool ParseKey(Reader& r, Key& key, std::size_t depth, std::string& reason) {
  const std::uint32_t value_count = r.U32();
  for (std::uint32_t i = 0; i < value_count && !r.failed(); ++i) {
    const std::string_view name = r.Text(r.U16());
    const std::uint32_t type = r.U32();
    const auto data = r.Bytes(r.U32());
    if (r.failed()) break;
    if (name.size() > kMaxValueNameLength) {
      reason = "value name too long";
      return false;
    }
    if (!key.values.emplace(name, HiveValue{type, {data.begin(), data.end()}}).second) {
      reason = "value named twice";
      return false;
    }
  }
  const std::uint32_t subkey_count = r.U32();
  for (std::uint32_t i = 0; i < subkey_count && !r.failed(); ++i) {
    const std::string_view name = r.Text(r.U16());
    if (r.failed()) break;
    if (name.empty() || name.size() > kMaxKeyNameLength ||
        name.find('\\') != std::string_view::npos) {
      reason = "bad key name";
      return false;
    }
    if (depth + 1 > kMaxKeyDepth) {
      reason = "keys nested too deep";
      return false;
    }
    auto subkey = std::make_unique<Key>();
    if (!ParseKey(r, *subkey, depth + 1, reason)) return false;
    if (!key.subkeys.emplace(name, std::move(subkey)).second) {
      reason = "key named twice";
      return false;
    }
  }
  if (r.failed()) {
    reason = "a record runs past the end";
    return false;
  }
  return true;
}

std::unique_ptr<Key> Parse(std::span<const std::uint8_t> file, std::uint64_t& generation,
                           std::string& reason) {
  if (file.size() < kHeaderSize) {
    reason = "shorter than its header";
    return nullptr;
  }
  if (std::memcmp(file.data(), kMagic.data(), kMagic.size()) != 0) {
    reason = "not a hive file";
    return nullptr;
  }
  const std::uint64_t version = LoadLittleEndian(file.data() + 8, 4);
  if (version != kFormatVersion) {
    reason = "unknown format version " + std::to_string(version);
    return nullptr;
  }
  const std::uint64_t crc = LoadLittleEndian(file.data() + 12, 4);
  generation = LoadLittleEndian(file.data() + 16, 8);
  const std::uint64_t body_size = LoadLittleEndian(file.data() + 24, 8);
  const auto body = file.subspan(kHeaderSize);
  if (body_size != body.size()) {
    reason = "length does not match the file (truncated?)";
    return nullptr;
  }
  if (Crc32(body) != crc) {
    reason = "checksum mismatch";
    return nullptr;
  }
  Reader r(body);
  auto root = std::make_unique<Key>();
  if (!ParseKey(r, *root, 0, reason)) return nullptr;
  if (!r.AtEnd()) {
    reason = "bytes after the root key";
    return nullptr;
  }
  return root;
}

// --- Files ------------------------------------------------------------------------------------

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

class FileUnlocker {
 public:
  explicit FileUnlocker(int fd) : fd_(fd) {}
  ~FileUnlocker() {
    if (fd_ >= 0) ::flock(fd_, LOCK_UN);
  }
  FileUnlocker(const FileUnlocker&) = delete;
  FileUnlocker& operator=(const FileUnlocker&) = delete;

 private:
  int fd_;
};

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads up to `size` bytes from the start; fewer when the file ends first. False on a read error.
bool ReadFrom(int fd, std::vector<std::uint8_t>& out, std::size_t size) {
  out.resize(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, out.data() + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return true;
}

std::string PathWithSuffix(const std::filesystem::path& file, std::string_view suffix) {
  std::string out = file.string();
  out += suffix;
  return out;
}

std::int64_t ModificationNanoseconds(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

std::string TimestampNow() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  ::gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
  return text;
}

std::atomic<Hive*>& CurrentHive() {
  static std::atomic<Hive*> current{nullptr};
  return current;
}

}  // namespace

// --- Values and paths -------------------------------------------------------------------------

HiveValue HiveValue::Dword(std::uint32_t value) {
  HiveValue out{kRegDword, std::vector<std::uint8_t>(4)};
  for (int i = 0; i < 4; ++i) out.data[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return out;
}

std::optional<std::uint32_t> HiveValue::AsDword() const {
  if (type != kRegDword || data.size() != 4) return std::nullopt;
  return static_cast<std::uint32_t>(LoadLittleEndian(data.data(), 4));
}

std::string NormaliseKeyPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  ForEachComponent(path, [&](std::string_view part) {
    if (!out.empty()) out += '\\';
    out += part;
  });
  return out;
}

std::optional<std::string> MachinePathFromKernel(std::string_view kernel_path) {
  const auto below_registry = StripRoot(NormaliseKeyPath(kernel_path), "Registry");
  if (!below_registry) return std::nullopt;
  return StripRoot(*below_registry, "Machine");
}

std::string MachinePathFromRoot(RootKey root, std::string_view subkey) {
  switch (root) {
    case RootKey::kLocalMachine:
      return NormaliseKeyPath(subkey);
    case RootKey::kClassesRoot: {
      std::string path = "SOFTWARE\\Classes\\";
      path += subkey;
      return NormaliseKeyPath(path);
    }
  }
  return NormaliseKeyPath(subkey);
}

std::optional<std::string> MachinePathFromUser(std::string_view user_path) {
  const std::string normalised = NormaliseKeyPath(user_path);
  if (auto rest = StripRoot(normalised, "HKEY_LOCAL_MACHINE")) return rest;
  if (auto rest = StripRoot(normalised, "HKEY_CLASSES_ROOT")) {
    return MachinePathFromRoot(RootKey::kClassesRoot, *rest);
  }
  return std::nullopt;
}

// --- The hive ---------------------------------------------------------------------------------

namespace {

template <typename KeyType>
KeyType* FindKey(KeyType& root, std::span<const std::string_view> parts) {
  KeyType* key = &root;
  for (const std::string_view part : parts) {
    const auto it = key->subkeys.find(part);
    if (it == key->subkeys.end()) return nullptr;
    key = it->second.get();
  }
  return key;
}

}  // namespace

Hive::Hive() : root_(std::make_unique<Key>()) {}

Hive::Hive(std::filesystem::path file) : file_(std::move(file)), root_(std::make_unique<Key>()) {}

Hive::~Hive() {
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

void Hive::SetSaveFaultHook(std::function<SaveFault()> hook) {
  std::lock_guard guard(mutex_);
  fault_hook_ = std::move(hook);
}

HiveStatus Hive::LockFile() {
  const int pid = static_cast<int>(::getpid());
  if (lock_fd_ >= 0 && lock_pid_ != pid) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
  if (lock_fd_ < 0) {
    lock_fd_ = ::open(PathWithSuffix(file_, ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock_fd_ < 0) return HiveStatus::kIoError;
    lock_pid_ = pid;
  }
  while (::flock(lock_fd_, LOCK_EX) != 0) {
    if (errno != EINTR) return HiveStatus::kIoError;
  }
  return HiveStatus::kOk;
}

HiveStatus Hive::Refresh() {
  if (InMemory()) return HiveStatus::kOk;
  const int fd = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) return HiveStatus::kIoError;
    // No file is an empty hive (a fresh machine, or one whose damaged hive was set aside).
    if (loaded_.exists) root_ = std::make_unique<Key>();
    loaded_ = FileIdentity{};
    damaged_.reset();
    return HiveStatus::kOk;
  }
  FdCloser closer(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return HiveStatus::kIoError;
  FileIdentity identity{true,
                        static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino),
                        static_cast<std::int64_t>(st.st_size),
                        ModificationNanoseconds(st),
                        0};
  // The cheap check first: the header alone tells whether this is the version already held.
  std::vector<std::uint8_t> bytes;
  if (!ReadFrom(fd, bytes, kHeaderSize)) return HiveStatus::kIoError;
  if (bytes.size() == kHeaderSize) identity.generation = LoadLittleEndian(bytes.data() + 16, 8);
  if (identity == loaded_) return HiveStatus::kOk;
  if (damaged_ && identity == *damaged_) return HiveStatus::kOk;

  if (identity.size > kMaxFileSize) {
    SetAsideDamaged(identity, "larger than any hive");
    return HiveStatus::kOk;
  }
  if (!ReadFrom(fd, bytes, static_cast<std::size_t>(identity.size))) return HiveStatus::kIoError;
  std::string reason;
  std::uint64_t generation = 0;
  auto root = Parse(bytes, generation, reason);
  if (!root) {
    SetAsideDamaged(identity, reason);
    return HiveStatus::kOk;
  }
  root_ = std::move(root);
  loaded_ = identity;
  damaged_.reset();
  return HiveStatus::kOk;
}

void Hive::SetAsideDamaged(const FileIdentity& identity, const std::string& reason) {
  root_ = std::make_unique<Key>();
  loaded_ = FileIdentity{};
  // Under the file lock no other hive moves files, so a free name stays free until the rename.
  const std::string base = PathWithSuffix(file_, ".damaged-" + TimestampNow());
  std::string aside = base;
  struct stat st {};
  for (int n = 1; ::lstat(aside.c_str(), &st) == 0; ++n) aside = base + "-" + std::to_string(n);
  if (::rename(file_.c_str(), aside.c_str()) == 0) {
    std::fprintf(stderr, "registry: hive file %s is damaged (%s); kept as %s, starting empty\n",
                 file_.c_str(), reason.c_str(), aside.c_str());
    damaged_.reset();
    return;
  }
  const int error = errno;
  std::fprintf(stderr,
               "registry: hive file %s is damaged (%s) and could not be kept aside (%s); "
               "starting empty\n",
               file_.c_str(), reason.c_str(), std::strerror(error));
  damaged_ = identity;
}

bool Hive::Save(const Key& root, SaveFault fault) {
  const std::uint64_t generation = loaded_.generation + 1;
  const std::vector<std::uint8_t> bytes = Serialise(root, generation);
  const std::string temporary = PathWithSuffix(file_, ".new");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const auto fail = [&] {
    ::close(fd);
    ::unlink(temporary.c_str());
    return false;
  };
  const std::size_t length = fault == SaveFault::kWrite ? bytes.size() / 2 : bytes.size();
  if (!WriteAll(fd, bytes.data(), length) || fault == SaveFault::kWrite) return fail();
  // Synced before the rename, so that after a crash the name holds either version whole.
  if (::fsync(fd) != 0 || fault == SaveFault::kBeforeRename) return fail();
  if (::rename(temporary.c_str(), file_.c_str()) != 0) return fail();

  // Taken after the rename, which changes the inode's change time on some file systems.
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    loaded_ = FileIdentity{true,
                           static_cast<std::uint64_t>(st.st_dev),
                           static_cast<std::uint64_t>(st.st_ino),
                           static_cast<std::int64_t>(st.st_size),
                           ModificationNanoseconds(st),
                           generation};
  } else {
    loaded_ = FileIdentity{};  // the next operation reads the file back
    loaded_.exists = true;
  }
  ::close(fd);
  damaged_.reset();
  // The rename is only durable once the directory is; the change is in place already, so a
  // failure here is not the change's failure.
  const std::filesystem::path directory = file_.has_parent_path() ? file_.parent_path() : ".";
  const int dir_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
  return true;
}

template <typename Read>
HiveStatus Hive::Inspect(Read&& read) {
  std::lock_guard guard(mutex_);
  if (!InMemory()) {
    if (const HiveStatus status = LockFile(); status != HiveStatus::kOk) return status;
  }
  FileUnlocker unlocker(InMemory() ? -1 : lock_fd_);
  if (const HiveStatus status = Refresh(); status != HiveStatus::kOk) return status;
  return read(static_cast<const Key&>(*root_));
}

template <typename Change>
HiveStatus Hive::Mutate(Change&& change) {
  std::lock_guard guard(mutex_);
  if (!InMemory()) {
    if (const HiveStatus status = LockFile(); status != HiveStatus::kOk) return status;
  }
  FileUnlocker unlocker(InMemory() ? -1 : lock_fd_);
  if (const HiveStatus status = Refresh(); status != HiveStatus::kOk) return status;
  // The change is made on a copy, so that a change whose save fails leaves nothing behind.
  auto copy = root_->Clone();
  bool changed = false;
  if (const HiveStatus status = change(*copy, changed); status != HiveStatus::kOk) return status;
  if (!changed) return HiveStatus::kOk;
  const SaveFault fault = fault_hook_ ? fault_hook_() : SaveFault::kNone;
  if (InMemory() ? fault != SaveFault::kNone : !Save(*copy, fault)) return HiveStatus::kIoError;
  root_ = std::move(copy);
  return HiveStatus::kOk;
}

HiveStatus Hive::CreateKey(std::string_view key, bool* created) {
  std::vector<std::string_view> parts;
  if (const HiveStatus status = SplitKeyPath(key, parts); status != HiveStatus::kOk) return status;
  if (parts.empty()) return HiveStatus::kInvalidArgument;
  // A key on the path can only be missing when every key after it is missing too, so any key
  // made on the way means the key itself is new.
  bool made = false;
  const HiveStatus status = Mutate([&](Key& root, bool& changed) {
    Key* node = &root;
    for (const std::string_view part : parts) {
      auto it = node->subkeys.find(part);
      if (it == node->subkeys.end()) {
        it = node->subkeys.emplace(std::string(part), std::make_unique<Key>()).first;
        changed = true;
      }
      node = it->second.get();
    }
    made = changed;
    return HiveStatus::kOk;
  });
  if (status == HiveStatus::kOk && created != nullptr) *created = made;
  return status;
}

HiveStatus Hive::OpenKey(std::string_view key) {
  std::vector<std::string_view> parts;
  if (const HiveStatus status = SplitKeyPath(key, parts); status != HiveStatus::kOk) return status;
  return Inspect([&](const Key& root) {
    return FindKey(root, parts) != nullptr ? HiveStatus::kOk : HiveStatus::kNotFound;
  });
}

HiveStatus Hive::QueryValue(std::string_view key, std::string_view name, HiveValue& out) {
  std::vector<std::string_view> parts;
  if (const HiveStatus status = SplitKeyPath(key, parts); status != HiveStatus::kOk) return status;
  if (name.size() > kMaxValueNameLength) return HiveStatus::kInvalidArgument;
  return Inspect([&](const Key& root) {
    const Key* node = FindKey(root, parts);
    if (node == nullptr) return HiveStatus::kNotFound;
    const auto it = node->values.find(name);
    if (it == node->values.end()) return HiveStatus::kNotFound;
    out = it->second;
    return HiveStatus::kOk;
  });
}

HiveStatus Hive::SetValue(std::string_view key, std::string_view name, std::uint32_t type,
                          std::span<const std::uint8_t> data) {
  std::vector<std::string_view> parts;
  if (const HiveStatus status = SplitKeyPath(key, parts); status != HiveStatus::kOk) return status;
  if (name.size() > kMaxValueNameLength ||
      data.size() > std::numeric_limits<std::uint32_t>::max()) {
    return HiveStatus::kInvalidArgument;
  }
  return Mutate([&](Key& root, bool& changed) {
    Key* node = FindKey(root, parts);
    if (node == nullptr) return HiveStatus::kNotFound;
    HiveValue value{type, {data.begin(), data.end()}};
    const auto it = node->values.find(name);
    if (it == node->values.end()) {
      node->values.emplace(std::string(name), std::move(value));
      changed = true;
    } else if (it->second != value) {
      it->second = std::move(value);  // the name keeps its first case
      changed = true;
    }
    return HiveStatus::kOk;
  });
}

HiveStatus Hive::DeleteValue(std::string_view key, std::string_view name) {
  std::vector<std::string_view> parts;
  if (const HiveStatus status = SplitKeyPath(key, parts); status != HiveStatus::kOk) return status;
  return Mutate([&](Key& root, bool& changed) {
    Key* node = FindKey(root, parts);
    if (node == nullptr) return HiveStatus::kNotFound;
    const auto it = node->values.find(name);
    if (it == node->values.end()) return HiveStatus::kNotFound;
    node->values.erase(it);
    changed = true;
    return HiveStatus::kOk;
  });
}

HiveStatus Hive::DeleteKey(std::string_view key) { return RemoveKey(key, true); }

HiveStatus Hive::DeleteTree(std::string_view key) { return RemoveKey(key, false); }

HiveStatus Hive::RemoveKey(std::string_view key, bool refuse_with_subkeys) {
  std::vector<std::string_view> parts;
  if (const HiveStatus status = SplitKeyPath(key, parts); status != HiveStatus::kOk) return status;
  if (parts.empty()) return HiveStatus::kInvalidArgument;
  return Mutate([&](Key& root, bool& changed) {
    Key* parent = FindKey(root, std::span(parts).first(parts.size() - 1));
    if (parent == nullptr) return HiveStatus::kNotFound;
    const auto it = parent->subkeys.find(parts.back());
    if (it == parent->subkeys.end()) return HiveStatus::kNotFound;
    if (refuse_with_subkeys && !it->second->subkeys.empty()) return HiveStatus::kHasSubkeys;
    parent->subkeys.erase(it);
    changed = true;
    return HiveStatus::kOk;
  });
}

HiveStatus Hive::EnumerateSubkeys(std::string_view key, std::vector<std::string>& out) {
  std::vector<std::string_view> parts;
  if (const HiveStatus status = SplitKeyPath(key, parts); status != HiveStatus::kOk) return status;
  return Inspect([&](const Key& root) {
    const Key* node = FindKey(root, parts);
    if (node == nullptr) return HiveStatus::kNotFound;
    out.clear();
    for (const auto& entry : node->subkeys) out.push_back(entry.first);
    return HiveStatus::kOk;
  });
}

HiveStatus Hive::EnumerateValues(std::string_view key, std::vector<NamedHiveValue>& out) {
  std::vector<std::string_view> parts;
  if (const HiveStatus status = SplitKeyPath(key, parts); status != HiveStatus::kOk) return status;
  return Inspect([&](const Key& root) {
    const Key* node = FindKey(root, parts);
    if (node == nullptr) return HiveStatus::kNotFound;
    out.clear();
    for (const auto& [name, value] : node->values) out.push_back({name, value});
    return HiveStatus::kOk;
  });
}

Hive& TheHive() {
  Hive* current = CurrentHive().load();
  if (current != nullptr) return *current;
  static Hive process_hive;
  return process_hive;
}

ScopedHive::ScopedHive() : previous_(CurrentHive().load()) {
  CurrentHive().store(&hive_);
}

ScopedHive::ScopedHive(std::filesystem::path file)
    : hive_(std::move(file)), previous_(CurrentHive().load()) {
  CurrentHive().store(&hive_);
}

ScopedHive::~ScopedHive() {
  CurrentHive().store(previous_);
}

}  // namespace platform
