#include "server/track/genparse.h"

#include <cstring>
#include <string_view>

namespace {

constexpr std::size_t kTitleOffset = 3;
constexpr std::size_t kArtistOffset = 33;
constexpr std::size_t kAlbumOffset = 63;
constexpr std::size_t kGenreOffset = 127;
constexpr std::size_t kFieldBytes = 30;

// Classified by value, not by the locale: bytes from 0x80 up are ordinary characters.
bool IsPunctuationOrSpace(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b == ' ' || (b >= '\t' && b <= '\r')) return true;
  return (b >= 0x21 && b <= 0x2F) || (b >= 0x3A && b <= 0x40) || (b >= 0x5B && b <= 0x60) ||
         (b >= 0x7B && b <= 0x7E);
}

std::string Field(const unsigned char* block, std::size_t offset) {
  const auto* text = reinterpret_cast<const char*>(block + offset);
  std::string field(text, strnlen(text, kFieldBytes));
  CleanTagText(field);
  return field;
}

}  // namespace

int CompareIgnoringPunctuation(const char* a, const char* b, const char** longer,
                               const char** rest) {
  const char* p = a;
  const char* q = b;
  while (*p != '\0' && *q != '\0') {
    if (IsPunctuationOrSpace(*p)) {
      ++p;
    } else if (IsPunctuationOrSpace(*q)) {
      ++q;
    } else if (*p != *q) {
      return static_cast<signed char>(*p) < static_cast<signed char>(*q) ? -1 : 1;
    } else {
      ++p;
      ++q;
    }
  }
  const char* which = *p != '\0' ? a : (*q != '\0' ? b : nullptr);
  const char* where = *p != '\0' ? p : (*q != '\0' ? q : nullptr);
  if (longer != nullptr) *longer = which;
  if (rest != nullptr) *rest = where;
  return 0;
}

GeneralBufferParser::GeneralBufferParser(const unsigned char* block)
    : Id3BufferParser(block), block_(block) {}

void GeneralBufferParser::Parse(const char* baseName) {
  if (block_ == nullptr) return;
  tag_found_ = std::memcmp(block_, "TAG", 3) == 0;
  if (tag_found_) {
    title_ = Field(block_, kTitleOffset);
    artist_ = Field(block_, kArtistOffset);
    album_ = Field(block_, kAlbumOffset);
    const unsigned char genre = block_[kGenreOffset];
    if (genre < GenreNames.size()) genre_ = GenreNames[genre];
  }
  track_ = 0;
  length_ = 0;

  const char* name = baseName != nullptr ? baseName : "";
  if (name[0] >= '0' && name[0] <= '9') {
    std::size_t pos = 0;
    int number = 0;
    if (ExtractTagInteger(name, pos, number)) track_ = number;
    const char* after = name;
    while ((*after >= '0' && *after <= '9') || *after == '_') ++after;
    if (*after != '\0') name = after;
  }

  if (title_.empty()) {
    title_ = name;
  } else {
    const char* longer = nullptr;
    const char* rest = nullptr;
    if (CompareIgnoringPunctuation(title_.c_str(), name, &longer, &rest) == 0 && longer == name) {
      title_ += ' ';
      title_ += rest;
    }
  }
  CleanTagText(title_);
}
