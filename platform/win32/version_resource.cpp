#include "platform/win32/version_resource.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/win32/errors.h"
#include "platform/win32/version.h"

namespace platform::win32 {
namespace {

// --- Walking a record ---------------------------------------------------------------------

std::size_t Word(const unsigned char* at) {
  return static_cast<std::size_t>(at[0] | (at[1] << 8));
}

std::size_t Align4(std::size_t offset) {
  return (offset + 3) & ~std::size_t{3};
}

// A node of a record, as offsets from the record's start.
struct Node {
  std::size_t end = 0;  // the node's end, without the padding after it
  std::string_view key;
  std::size_t value = 0;
  std::size_t value_length = 0;
  std::size_t children = 0;
};

// The node at `at`, which must lie within [at, limit); nothing when its lengths do not fit.
std::optional<Node> NodeAt(const unsigned char* record, std::size_t at, std::size_t limit) {
  if (at > limit || limit - at < 4) return {};
  const std::size_t length = Word(record + at);
  if (length < 5 || length > limit - at) return {};
  Node node;
  node.end = at + length;
  const auto* key = reinterpret_cast<const char*>(record + at + 4);
  const std::size_t key_room = length - 4;
  const std::size_t key_length = ::strnlen(key, key_room);
  if (key_length == key_room) return {};
  node.key = std::string_view(key, key_length);
  node.value = Align4(at + 4 + key_length + 1);
  node.value_length = Word(record + at + 2);
  if (node.value > node.end || node.value_length > node.end - node.value) return {};
  node.children = Align4(node.value + node.value_length);
  return node;
}

bool SameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The child of `parent` named `key`; nothing when there is none or a child is damaged.
std::optional<Node> Child(const unsigned char* record, const Node& parent, std::string_view key) {
  for (std::size_t at = parent.children; at < parent.end;) {
    const std::optional<Node> child = NodeAt(record, at, parent.end);
    if (!child) return {};
    if (SameKey(child->key, key)) return child;
    at = Align4(child->end);
  }
  return {};
}

// The record's root within its first `size` bytes.
std::optional<Node> Root(const unsigned char* record, std::size_t size) {
  std::optional<Node> root = NodeAt(record, 0, size);
  if (!root || root->key != "VS_VERSION_INFO") return {};
  return root;
}

// --- Reading a module file -----------------------------------------------------------------

class File {
 public:
  explicit File(const std::filesystem::path& path) : fd_(::open(path.c_str(), O_RDONLY)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  int fd() const { return fd_; }
  // All of [offset, offset + length) of the file, or false.
  bool Read(std::uint64_t offset, void* out, std::size_t length) const {
    auto* bytes = static_cast<unsigned char*>(out);
    while (length > 0) {
      const ssize_t got = ::pread(fd_, bytes, length, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      bytes += got;
      offset += static_cast<std::uint64_t>(got);
      length -= static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
};

// [offset, offset + length) lies within a file of `size` bytes.
bool Within(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
  return offset <= size && length <= size - offset;
}

// The header of the version section of a 64-bit little-endian module of this machine.
std::optional<Elf64_Shdr> FindVersionSection(const File& file, std::uint64_t size) {
  Elf64_Ehdr header{};
  if (!Within(0, sizeof header, size) || !file.Read(0, &header, sizeof header)) return {};
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr) ||
      header.e_shnum == 0 || header.e_shstrndx >= header.e_shnum) {
    return {};
  }
  const std::uint64_t table_length = std::uint64_t{header.e_shnum} * sizeof(Elf64_Shdr);
  if (!Within(header.e_shoff, table_length, size)) return {};
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!file.Read(header.e_shoff, sections.data(), table_length)) return {};

  const Elf64_Shdr& names = sections[header.e_shstrndx];
  if (names.sh_type != SHT_STRTAB || !Within(names.sh_offset, names.sh_size, size)) return {};
  std::vector<char> text(names.sh_size);
  if (!file.Read(names.sh_offset, text.data(), text.size())) return {};
  const std::string_view wanted(kVersionSection, sizeof kVersionSection);  // with its NUL
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_name >= text.size() || text.size() - section.sh_name < wanted.size()) continue;
    if (std::string_view(text.data() + section.sh_name, wanted.size()) != wanted) continue;
    if (section.sh_type != SHT_PROGBITS || !Within(section.sh_offset, section.sh_size, size)) {
      return {};
    }
    return section;
  }
  return {};
}

}  // namespace

DWORD ReadVersionResource(const std::filesystem::path& path, std::vector<unsigned char>& record) {
  record.clear();
  const File file(path);
  if (file.fd() < 0) return ErrorFromErrno(errno);
  struct stat st {};
  if (::fstat(file.fd(), &st) != 0) return ErrorFromErrno(errno);
  if (!S_ISREG(st.st_mode)) return ERROR_RESOURCE_TYPE_NOT_FOUND;
  const std::optional<Elf64_Shdr> section =
      FindVersionSection(file, static_cast<std::uint64_t>(st.st_size));
  // A record's length is a 16-bit field.
  if (!section || section->sh_size < 4 || section->sh_size > 0xFFFF) {
    return ERROR_RESOURCE_TYPE_NOT_FOUND;
  }
  std::vector<unsigned char> bytes(section->sh_size);
  if (!file.Read(section->sh_offset, bytes.data(), bytes.size())) {
    return ERROR_RESOURCE_TYPE_NOT_FOUND;
  }
  // The section holds the record and maybe padding after it.
  const std::optional<Node> root = Root(bytes.data(), bytes.size());
  if (!root) return ERROR_RESOURCE_TYPE_NOT_FOUND;
  bytes.resize(root->end);
  record = std::move(bytes);
  return NO_ERROR;
}

}  // namespace platform::win32

using platform::win32::Node;

BOOL VerQueryValueA(LPCVOID block, LPCSTR sub_block, LPVOID* buffer, PUINT length) {
  if (block == nullptr || sub_block == nullptr || buffer == nullptr || length == nullptr) {
    return FALSE;
  }
  const auto* record = static_cast<const unsigned char*>(block);
  // The record says how long it is; the caller's buffer holds it, as GetFileVersionInfoA made it.
  const std::size_t declared = platform::win32::Word(record);
  std::optional<Node> node = platform::win32::Root(record, declared);
  std::string_view path = sub_block;
  while (node) {
    while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
    if (path.empty()) break;
    const std::size_t end = path.find('\\');
    const std::string_view key = path.substr(0, end);
    path = end == std::string_view::npos ? std::string_view() : path.substr(end);
    node = platform::win32::Child(record, *node, key);
  }
  if (!node) return FALSE;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast): the platform's call hands out LPVOID
  *buffer = const_cast<unsigned char*>(record + node->value);
  *length = static_cast<UINT>(node->value_length);
  return TRUE;
}
