// Builds ID3v2 tags and ID3v1 blocks byte by byte for the parser tests and the test files.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace track_test {

using Bytes = std::vector<unsigned char>;

inline Bytes ToBytes(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

inline void Append(Bytes& out, const Bytes& more) {
  out.insert(out.end(), more.begin(), more.end());
}

inline void AppendBigEndian32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<unsigned char>(v >> shift));
}

class TagBuilder {
 public:
  explicit TagBuilder(unsigned char major = 3, unsigned char minor = 0, unsigned char flags = 0)
      : major_(major), minor_(minor), flags_(flags) {}

  // Raw bytes right after the header (an extended header, or anything else).
  TagBuilder& Raw(const Bytes& bytes) {
    Append(body_, bytes);
    return *this;
  }
  // A frame with the 2.3 layout: id, plain 32-bit big-endian size, two flag bytes, the body.
  TagBuilder& Frame(std::string_view id, const Bytes& body) {
    return FrameDeclaring(id, static_cast<std::uint32_t>(body.size()), body);
  }
  // A frame whose size field says `declared`, whatever follows.
  TagBuilder& FrameDeclaring(std::string_view id, std::uint32_t declared, const Bytes& body) {
    Append(body_, ToBytes(id));
    AppendBigEndian32(body_, declared);
    body_.push_back(0);
    body_.push_back(0);
    Append(body_, body);
    return *this;
  }
  // Text frame in ISO-8859-1 (encoding byte 0).
  TagBuilder& Text(std::string_view id, std::string_view text) {
    Bytes body{0};
    Append(body, ToBytes(text));
    return Frame(id, body);
  }
  // Text frame in UTF-16 (encoding byte 1) with a little-endian byte-order mark.
  TagBuilder& Utf16(std::string_view id, std::u16string_view text) {
    Bytes body{1, 0xFF, 0xFE};
    for (char16_t c : text) {
      body.push_back(static_cast<unsigned char>(c & 0xFF));
      body.push_back(static_cast<unsigned char>(c >> 8));
    }
    return Frame(id, body);
  }
  TagBuilder& Padding(std::size_t n) {
    body_.insert(body_.end(), n, 0);
    return *this;
  }

  // The header announces exactly the bytes built.
  Bytes Build() const { return BuildAnnouncing(static_cast<std::uint32_t>(body_.size())); }
  Bytes BuildAnnouncing(std::uint32_t size) const {
    Bytes out{'I', 'D', '3', major_, minor_, flags_};
    for (int shift = 21; shift >= 0; shift -= 7) out.push_back((size >> shift) & 0x7F);
    Append(out, body_);
    return out;
  }

 private:
  unsigned char major_;
  unsigned char minor_;
  unsigned char flags_;
  Bytes body_;
};

// A 128-byte ID3v1 block: "TAG", three 30-byte fields, 34 bytes not read, the genre byte.
inline Bytes Id3v1Block(std::string_view title, std::string_view artist, std::string_view album,
                        unsigned char genre) {
  Bytes block(128, 0);
  block[0] = 'T';
  block[1] = 'A';
  block[2] = 'G';
  auto put = [&](std::size_t offset, std::string_view text) {
    for (std::size_t i = 0; i < text.size() && i < 30; ++i) {
      block[offset + i] = static_cast<unsigned char>(text[i]);
    }
  };
  put(3, title);
  put(33, artist);
  put(63, album);
  block[127] = genre;
  return block;
}

}  // namespace track_test
