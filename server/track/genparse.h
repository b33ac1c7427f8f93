// The parser for files without an ID3v2 tag: an ID3v1 block at the end of the file, and the
// file's base name for the title and the track number.
#pragma once

#include <string>

#include "server/track/id3parse.h"

inline constexpr std::size_t kId3v1BlockBytes = 128;

// Compares a and b skipping punctuation and white space on either side. Returns -1 or 1 at the
// first differing character (signed 8-bit order, case counts), else 0. Then *longer is the
// string that was not used up (a, b, or null when both were) and *rest where it stopped (null
// likewise). Either out-pointer may be null.
int CompareIgnoringPunctuation(const char* a, const char* b, const char** longer,
                               const char** rest);

class GeneralBufferParser : public Id3BufferParser {
 public:
  // `block` is the file's last 128 bytes, or null.
  explicit GeneralBufferParser(const unsigned char* block);

  // Takes the texts from the block when it is an ID3v1 block, then the track number and, where
  // the block leaves it open, the title from baseName (which may be null). Does nothing without
  // a block.
  void Parse(const char* baseName);

  std::string Title() const override { return title_; }
  std::string Artist() const override { return artist_; }
  std::string Album() const override { return album_; }
  std::string Genre() const override { return genre_; }
  int Length() const override { return length_; }
  int Track() const override { return track_; }
  std::string TagType() const override { return tag_found_ ? "ID3v1" : "Not known"; }

 private:
  std::string title_;
  std::string artist_;
  std::string album_;
  std::string genre_;
  int track_ = 0;
  int length_ = 0;
  const unsigned char* block_;
  bool tag_found_ = false;
};
