#include "server/track/trackhdr.h"

#include <algorithm>
#include <memory>
#include <new>

#include "platform/win32/win32.h"
#include "server/track/genparse.h"
#include "server/track/id3parse.h"
#include "server/track/qdutil.h"
#include "server/track/translit.h"

namespace {

constexpr DWORD kShortPathBufferChars = static_cast<DWORD>(KelvadroHeader::kNameFieldBytes);
// Each name is written as a slot of 43 characters, zero-padded, and a terminator.
constexpr std::size_t kNameSlotBytes = PelorivaneHeader::kMaxNameLength + 1;

// Reads exactly count bytes; false on a failed or short read.
bool ReadExactly(HANDLE file, void* into, DWORD count) {
  DWORD got = 0;
  return ReadFile(file, into, count, &got, nullptr) && got == count;
}

// The tag of a file that starts with an ID3v2 header, parsed; null when the tag cannot be read
// whole.
std::unique_ptr<Id3BufferParser> ParseId3v2(HANDLE file, const unsigned char* header,
                                            std::unique_ptr<unsigned char[]>& tag) {
  const std::uint32_t tag_size = Id3v2TagSize(header);
  // A tag that claims more than the file holds is not read; this also keeps a forged size from
  // committing a quarter of a gigabyte for nothing.
  DWORD high = 0;
  const DWORD file_size = GetFileSize(file, &high);
  if (file_size == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return nullptr;
  if (high == 0 && file_size < tag_size) return nullptr;
  if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return nullptr;
  tag.reset(new (std::nothrow) unsigned char[tag_size]);
  if (!tag || !ReadExactly(file, tag.get(), tag_size)) return nullptr;
  auto parser = std::make_unique<Id3v2BufferParser>(tag.get(), tag_size);
  parser->Parse();
  return parser;
}

// The ID3v1 block, or 128 zero bytes when the file has no last 128 bytes to read.
void ReadLastBlock(HANDLE file, unsigned char* block) {
  if (SetFilePointer(file, -static_cast<LONG>(kId3v1BlockBytes), nullptr, FILE_END) ==
          INVALID_SET_FILE_POINTER ||
      !ReadExactly(file, block, kId3v1BlockBytes)) {
    std::fill(block, block + kId3v1BlockBytes, 0);
  }
}

}  // namespace

std::string TrackBaseName(const char* path) {
  if (path == nullptr) return {};
  const char* slash = std::strrchr(path, '\\');
  const char* part = slash != nullptr ? slash + 1 : path;
  const char* dot = std::strrchr(part, '.');
  return dot != nullptr ? std::string(part, dot) : std::string(part);
}

void PutBackLongFileName(char* field, const char* path) {
  char* short_slash = std::strrchr(field, '\\');
  const char* long_slash = std::strrchr(path, '\\');
  if (short_slash == nullptr || long_slash == nullptr) return;
  const std::size_t n = std::strlen(field);
  const std::size_t short_tail = std::strlen(short_slash);
  const std::size_t long_tail = std::strlen(long_slash);
  if (n - short_tail + long_tail < KelvadroHeader::kNameFieldBytes) {
    std::memcpy(short_slash, long_slash, long_tail + 1);
  }
}

bool MakeTrackNameField(const char* path, char* field) {
  const std::size_t length = std::strlen(path);
  if (length < KelvadroHeader::kNameFieldBytes) {
    std::memcpy(field, path, length + 1);
  } else {
    const DWORD n = GetShortPathNameA(path, field, kShortPathBufferChars);
    // A result of the field's size or more is the size it would need: nothing was written.
    if (n == 0 || n >= kShortPathBufferChars) return false;
    field[n] = '\0';
    PutBackLongFileName(field, path);
  }
  const std::size_t used = std::strlen(field) + 1;
  std::fill(field + used, field + KelvadroHeader::kNameFieldBytes, '\0');
  return true;
}

void AddNameToPelorivaneHeader(char* header, std::uint32_t* total, const char* name) {
  if (*total > PelorivaneHeader::kNamesAreaBytes - kNameSlotBytes) {
    // Three names never get here; a fourth would run into the length field.
    MessageBoxExA(nullptr, "Overflow in AddNameToPelorivaneHeader", "Debug Messsage",
                  MB_ICONHAND | MB_SETFOREGROUND, 0);
    return;
  }
  char* dst = header + *total;
  std::strncpy(dst, name, PelorivaneHeader::kMaxNameLength);
  dst[PelorivaneHeader::kMaxNameLength] = '\0';
  TransliterateString(dst);
  *total += static_cast<std::uint32_t>(std::strlen(dst) + 1);
}

bool FillTrackNames(const char* path, char* header, SetAlbumNameBlockEx* album) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  QD::FileCloser closer(file);

  unsigned char first[kId3v2HeaderBytes];
  if (!ReadExactly(file, first, sizeof first)) return true;

  std::unique_ptr<unsigned char[]> tag;
  std::unique_ptr<Id3BufferParser> parser;
  if (IsId3v2Header(first)) parser = ParseId3v2(file, first, tag);
  unsigned char block[kId3v1BlockBytes] = {};
  if (!parser) {
    // No ID3v2 tag, or one that cannot be read: the ID3v1 block and the file name.
    if (!IsId3v2Header(first)) ReadLastBlock(file, block);
    auto general = std::make_unique<GeneralBufferParser>(block);
    general->Parse(TrackBaseName(path).c_str());
    parser = std::move(general);
  }

  if (album != nullptr) {
    char* name = album->Name();
    std::fill(name, name + kNameSlotBytes, '\0');
    const std::string text = parser->Album();
    std::memcpy(name, text.data(), std::min(text.size(), SetAlbumNameBlock::kMaxNameLength));
    TransliterateString(name);
  }

  std::uint32_t total = 0;
  AddNameToPelorivaneHeader(header, &total, parser->Title().c_str());
  AddNameToPelorivaneHeader(header, &total, parser->Artist().c_str());
  AddNameToPelorivaneHeader(header, &total, parser->Genre().c_str());
  return true;
}
