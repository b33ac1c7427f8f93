// Version resources of our own programs and libraries. A module declares its version record in
// one of its sources:
//
//   ZELTO_VERSION_RESOURCE(.file_version = {2, 3, 0, 0}, .product_version = {2, 3, 0, 0},
//                          .file_type = VFT_DLL, .file_description = "...", ...)
//
// The record is built when the module is compiled and lies in a section of the module's file of
// its own (kVersionSection), where GetFileVersionInfoA finds it in the file without loading it,
// as the platform finds the resource section of an image.
//
// The record has the platform's layout for version resources whose keys and texts are 8-bit
// (ANSI) text. Every node is
//   WORD length        the node's bytes with its children, without the padding after it
//   WORD value length  bytes of the value; for a text, its characters with the NUL
//   key                NUL-terminated, then padding to a multiple of 4
//   value              then padding to a multiple of 4
//   children           each starting at a multiple of 4
// little-endian, offsets counted from the record's start. The root's key is "VS_VERSION_INFO"
// and its value the VS_FIXEDFILEINFO; its children are "StringFileInfo" with one string table
// "040904E4" (U.S. English, code page 1252) of the texts declared, and "VarFileInfo" with
// "Translation" (that language and code page as two WORDs).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/win32/types.h"
#include "platform/win32/version.h"

namespace platform::win32 {

inline constexpr char kVersionSection[] = ".zelto_version";
// The language and code page of the one string table, as its key names them.
inline constexpr char kVersionStringTable[] = "040904E4";
inline constexpr DWORD kVersionTranslation = 0x04E40409;

// What a module says of itself. Texts left null are not in the record.
struct VersionDeclaration {
  WORD file_version[4] = {};     // major, minor, build, revision
  WORD product_version[4] = {};  // likewise
  DWORD file_type = VFT_APP;
  const char* company_name = nullptr;
  const char* file_description = nullptr;
  const char* file_version_text = nullptr;
  const char* internal_name = nullptr;
  const char* legal_copyright = nullptr;
  const char* original_filename = nullptr;
  const char* product_name = nullptr;
  const char* product_version_text = nullptr;
};

namespace version_detail {

// Writes a record, or with no buffer only measures it.
class Writer {
 public:
  constexpr explicit Writer(unsigned char* out = nullptr) : out_(out) {}
  constexpr std::size_t size() const { return at_; }

  constexpr void Byte(unsigned value) {
    if (out_ != nullptr) out_[at_] = static_cast<unsigned char>(value & 0xFF);
    ++at_;
  }
  constexpr void Word(unsigned value) {
    Byte(value);
    Byte(value >> 8);
  }
  constexpr void Dword(std::uint32_t value) {
    Word(value & 0xFFFF);
    Word(value >> 16);
  }
  constexpr void Text(const char* text) {
    for (; *text != '\0'; ++text) Byte(static_cast<unsigned char>(*text));
    Byte(0);
  }
  constexpr void Align() {
    while (at_ % 4 != 0) Byte(0);
  }
  // A node's head; its lengths are filled in by SetValueLength and End.
  constexpr std::size_t Begin(const char* key) {
    Align();
    const std::size_t node = at_;
    Word(0);
    Word(0);
    Text(key);
    Align();
    return node;
  }
  constexpr void SetValueLength(std::size_t node, std::size_t length) { Patch(node + 2, length); }
  constexpr void End(std::size_t node) { Patch(node, at_ - node); }

 private:
  constexpr void Patch(std::size_t at, std::size_t value) {
    if (out_ == nullptr) return;
    out_[at] = static_cast<unsigned char>(value & 0xFF);
    out_[at + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
  }

  unsigned char* out_;
  std::size_t at_ = 0;
};

constexpr void WriteString(Writer& w, const char* key, const char* text) {
  if (text == nullptr) return;
  const std::size_t node = w.Begin(key);
  const std::size_t start = w.size();
  w.Text(text);
  w.SetValueLength(node, w.size() - start);
  w.End(node);
}

constexpr std::uint32_t High(const WORD (&v)[4]) {
  return (std::uint32_t{v[0]} << 16) | v[1];
}
constexpr std::uint32_t Low(const WORD (&v)[4]) {
  return (std::uint32_t{v[2]} << 16) | v[3];
}

constexpr void WriteRecord(Writer& w, const VersionDeclaration& d) {
  const std::size_t root = w.Begin("VS_VERSION_INFO");
  const std::uint32_t fixed[13] = {VS_FFI_SIGNATURE,
                                   VS_FFI_STRUCVERSION,
                                   High(d.file_version),
                                   Low(d.file_version),
                                   High(d.product_version),
                                   Low(d.product_version),
                                   VS_FFI_FILEFLAGSMASK,
                                   0,
                                   VOS_NT_WINDOWS32,
                                   d.file_type,
                                   0,
                                   0,
                                   0};
  for (const std::uint32_t field : fixed) w.Dword(field);
  w.SetValueLength(root, sizeof(VS_FIXEDFILEINFO));

  const std::size_t strings = w.Begin("StringFileInfo");
  const std::size_t table = w.Begin(kVersionStringTable);
  WriteString(w, "CompanyName", d.company_name);
  WriteString(w, "FileDescription", d.file_description);
  WriteString(w, "FileVersion", d.file_version_text);
  WriteString(w, "InternalName", d.internal_name);
  WriteString(w, "LegalCopyright", d.legal_copyright);
  WriteString(w, "OriginalFilename", d.original_filename);
  WriteString(w, "ProductName", d.product_name);
  WriteString(w, "ProductVersion", d.product_version_text);
  w.End(table);
  w.End(strings);

  const std::size_t vars = w.Begin("VarFileInfo");
  const std::size_t translation = w.Begin("Translation");
  w.Dword(kVersionTranslation);
  w.SetValueLength(translation, 4);
  w.End(translation);
  w.End(vars);
  w.End(root);
}

}  // namespace version_detail

// The bytes of the record of `d`.
constexpr std::size_t VersionResourceSize(const VersionDeclaration& d) {
  version_detail::Writer w;
  version_detail::WriteRecord(w, d);
  return w.size();
}

template <std::size_t Size>
constexpr std::array<unsigned char, Size> BuildVersionResource(const VersionDeclaration& d) {
  static_assert(Size <= 0xFFFF, "a version record's length must fit its 16-bit field");
  std::array<unsigned char, Size> record{};
  version_detail::Writer w(record.data());
  version_detail::WriteRecord(w, d);
  return record;
}

// The record that the module file at host path `file` declares. NO_ERROR with the record;
// ERROR_RESOURCE_TYPE_NOT_FOUND for a file that declares none, is no module of this machine or
// holds a damaged record; the file's own error when it cannot be read.
DWORD ReadVersionResource(const std::filesystem::path& file, std::vector<unsigned char>& record);

}  // namespace platform::win32

// Puts the record of a VersionDeclaration with the given fields into the module's file. Once
// per module.
#define ZELTO_VERSION_RESOURCE(...)                                                      \
  namespace {                                                                            \
  constexpr ::platform::win32::VersionDeclaration kZeltoVersionDeclaration{__VA_ARGS__}; \
  [[gnu::used, gnu::section(".zelto_version")]] constexpr auto kZeltoVersionResource =   \
      ::platform::win32::BuildVersionResource<::platform::win32::VersionResourceSize(    \
          kZeltoVersionDeclaration)>(kZeltoVersionDeclaration);                          \
  }
