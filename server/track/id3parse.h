// The ID3v2 tag parser and what both tag parsers share: the parser interface, the ID3v2 header
// test, the text clean-up, the genre names and the integer reading of tag texts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

inline constexpr std::size_t kId3v2HeaderBytes = 10;

// "ID3", two version bytes other than 0xFF, four synchsafe size bytes (each below 0x80). The
// flags byte is not looked at.
bool IsId3v2Header(const unsigned char* bytes);
// Header and tag together: the synchsafe size of bytes 6 to 9 plus the 10 header bytes. A footer
// is not counted.
std::uint32_t Id3v2TagSize(const unsigned char* header);

// The ID3v1 genres (0 to 79) and the common extension (80 to 125).
inline constexpr std::size_t kGenreCount = 126;
extern const std::array<const char*, kGenreCount> GenreNames;

// The text frames the parser keeps; the index of an id is the index of its text.
inline constexpr std::size_t kFrameIdCount = 11;
extern const std::array<const char*, kFrameIdCount> FrameIdTable;

// Underscores become blanks, then leading and trailing blanks (not tabs) go.
void CleanTagText(std::string& text);

// Reads an integer at text[pos] as a stream extraction without a set base does: an optional sign,
// then 0x and hexadecimal digits, 0 and octal digits, or decimal digits. Advances pos past what
// was read. False, with value untouched, when no digit is there or the number does not fit an
// int; the digits are consumed all the same.
bool ExtractTagInteger(std::string_view text, std::size_t& pos, int& value);

// Stream manipulators: upper-case hexadecimal with fill '0', and back to decimal with fill ' '.
// Neither sets a width.
std::ostream& HexFill(std::ostream& os);
std::ostream& DecFill(std::ostream& os);

// "(17)(RX)Eurodisco" -> "Rock, Remix, Eurodisco": the genre codes at the front of a content-type
// text replaced by their names. At most 1023 characters.
std::string ExpandGenreCodes(std::string_view text);

// "ID3v2.3.0 (unsync, extheader)" and the like, from the 10 header bytes.
std::string FormatId3v2Description(const unsigned char* header);

// What both tag parsers answer. A parser reads tag bytes it does not own; they must outlive it.
class Id3BufferParser {
 public:
  virtual std::string Title() const = 0;
  virtual std::string Artist() const = 0;
  virtual std::string Album() const = 0;
  virtual std::string Genre() const = 0;
  virtual int Length() const = 0;
  virtual int Track() const = 0;
  virtual std::string TagType() const = 0;
  virtual ~Id3BufferParser() = default;

  Id3BufferParser(const Id3BufferParser&) = delete;
  Id3BufferParser& operator=(const Id3BufferParser&) = delete;

 protected:
  explicit Id3BufferParser(const unsigned char* tag) : ptag_(tag) {}

  const unsigned char* ptag_;
  const unsigned char* end_ = nullptr;
  const unsigned char* cursor_ = nullptr;
};

class Id3v2BufferParser : public Id3BufferParser {
 public:
  // `tag` holds `length` bytes from the tag's header on. The walk never goes past them, even
  // when the header announces more.
  Id3v2BufferParser(const unsigned char* tag, std::size_t length);

  // Walks the frames once. A null tag is a precondition failure. A frame whose header or body
  // would run past the end of the tag ends the walk; what was stored before it stays.
  void Parse();

  std::string Title() const override;
  std::string Artist() const override;
  std::string Album() const override;
  std::string Genre() const override;
  int Length() const override;
  int Track() const override;
  std::string TagType() const override;

 private:
  void StoreFrameText(const unsigned char* body, std::uint32_t size, std::size_t index);
  void ExpandGenreFrame();
  std::string JoinFrames(std::size_t first, std::size_t last) const;
  int FrameAsInt(std::size_t index) const;

  // Null when fewer bytes than a header were given.
  const unsigned char* header_;
  std::size_t length_;
  std::array<std::optional<std::string>, kFrameIdCount> frames_;
};
