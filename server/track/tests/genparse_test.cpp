#include "server/track/genparse.h"

#include <gtest/gtest.h>

#include <string>

#include "server/track/tests/tag_builder.h"

namespace {

using track_test::Bytes;
using track_test::Id3v1Block;

struct Result {
  std::string title, artist, album, genre;
  int track;
  std::string type;
};

Result ParseBlock(const Bytes& block, const char* name) {
  GeneralBufferParser parser(block.data());
  parser.Parse(name);
  EXPECT_EQ(parser.Length(), 0);
  return {parser.Title(), parser.Artist(), parser.Album(),
          parser.Genre(), parser.Track(),  parser.TagType()};
}

const Bytes kNoTag(128, 0);

// The block's fields and genre byte (125/126/255), the file-name rules (track number read
// without a base, the digit-and-underscore skip, a name of digits only) and the title
// completion (ran out first, both ran out, mismatch).
TEST(GeneralParser, BlockAndFileName) {
  struct Case {
    const char* name;
    Bytes block;
    const char* base_name;
    Result expected;
  };
  const std::string thirty = "A Very Long Song Title That Is";
  ASSERT_EQ(thirty.size(), 30u);
  Bytes full_title = Id3v1Block(thirty, "", "", 255);
  full_title[33] = 'Z';  // the artist field starts right after the title's 30 bytes
  const Case cases[] = {
      {"ID3v1 block",
       Id3v1Block("Hello World", "The_Band", "", 17),
       "",
       {"Hello World", "The Band", "", "Rock", 0, "ID3v1"}},
      {"genre 125",
       Id3v1Block("T", "", "Best", 125),
       "",
       {"T", "", "Best", "Dance Hall", 0, "ID3v1"}},
      {"genre 126", Id3v1Block("T", "", "", 126), "", {"T", "", "", "", 0, "ID3v1"}},
      {"genre 255", Id3v1Block("T", "", "", 255), "", {"T", "", "", "", 0, "ID3v1"}},
      {"30-character title without a zero", full_title, "", {thirty, "Z", "", "", 0, "ID3v1"}},
      {"no tag, 03_My_Song", kNoTag, "03_My_Song", {"My Song", "", "", "", 3, "Not known"}},
      {"name of digits only", kNoTag, "2001", {"2001", "", "", "", 2001, "Not known"}},
      {"blank stops the skip", kNoTag, "07 - Intro", {"- Intro", "", "", "", 7, "Not known"}},
      {"octal reading stops at 8", kNoTag, "08_Song", {"Song", "", "", "", 0, "Not known"}},
      {"octal track", kNoTag, "010_Ten", {"Ten", "", "", "", 8, "Not known"}},
      {"digits and underscores only", kNoTag, "12__", {"12", "", "", "", 12, "Not known"}},
      {"lower-case tag is no tag",
       [] {
         Bytes b = Id3v1Block("Hidden", "", "", 17);
         b[0] = 't';
         return b;
       }(),
       "Shown",
       {"Shown", "", "", "", 0, "Not known"}},
      {"title completed from the name",
       Id3v1Block(thirty, "", "", 255),
       "A Very Long Song Title That Is Cut Short",
       {"A Very Long Song Title That Is  Cut Short", "", "", "", 0, "ID3v1"}},
      {"case differs: title stays",
       Id3v1Block("My Song", "", "", 255),
       "my_song",
       {"My Song", "", "", "", 0, "ID3v1"}},
      {"both run out: title stays",
       Id3v1Block("My Song", "", "", 255),
       "My_Song",
       {"My Song", "", "", "", 0, "ID3v1"}},
      {"mismatch: title stays",
       Id3v1Block("Song", "", "", 255),
       "Other",
       {"Song", "", "", "", 0, "ID3v1"}},
      {"name shorter than the title: title stays",
       Id3v1Block("Song Title", "", "", 255),
       "Song",
       {"Song Title", "", "", "", 0, "ID3v1"}},
      {"track number before the completion",
       Id3v1Block("Intro", "", "", 255),
       "05_Intro_Part_2",
       {"Intro  Part 2", "", "", "", 5, "ID3v1"}},
      {"null base name", kNoTag, nullptr, {"", "", "", "", 0, "Not known"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result got = ParseBlock(c.block, c.base_name);
    EXPECT_EQ(got.title, c.expected.title);
    EXPECT_EQ(got.artist, c.expected.artist);
    EXPECT_EQ(got.album, c.expected.album);
    EXPECT_EQ(got.genre, c.expected.genre);
    EXPECT_EQ(got.track, c.expected.track);
    EXPECT_EQ(got.type, c.expected.type);
  }
}

TEST(GeneralParser, NoBlockChangesNothing) {
  GeneralBufferParser parser(nullptr);
  parser.Parse("03_My_Song");
  EXPECT_EQ(parser.Title(), "");
  EXPECT_EQ(parser.Track(), 0);
  EXPECT_EQ(parser.TagType(), "Not known");
}

// Punctuation on either side, which side runs out, signed order of bytes from 0x80.
TEST(GeneralParser, CompareIgnoringPunctuation) {
  struct Case {
    const char* a;
    const char* b;
    int result;
    int longer;  // 0 none, 1 a, 2 b; only for result 0
    const char* rest;
  };
  const Case cases[] = {
      {"Rock'n'Roll", "Rock n Roll", 0, 0, nullptr},
      {"", "", 0, 0, nullptr},
      {"abc", "abc", 0, 0, nullptr},
      {"ab", "a-b-c", 0, 2, "-c"},
      {"a b c", "ab", 0, 1, " c"},
      {"Song", "Song!", 0, 2, "!"},
      {"...", "x", 0, 2, "x"},
      {"a", "b", -1, 0, nullptr},
      {"b", "a", 1, 0, nullptr},
      {"M", "m", -1, 0, nullptr},
      {"\xE9", "e", -1, 0, nullptr},  // 0xE9 is negative as a signed character
      {"e", "\xE9", 1, 0, nullptr},
      {"a\tb\r\nc", "a{b}c", 0, 0, nullptr},
      {"~`@[", "", 0, 1, "~`@["},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " | " + c.b);
    const char* longer = "untouched";
    const char* rest = "untouched";
    EXPECT_EQ(CompareIgnoringPunctuation(c.a, c.b, &longer, &rest), c.result);
    if (c.result != 0) continue;
    const char* expected_longer = c.longer == 1 ? c.a : (c.longer == 2 ? c.b : nullptr);
    EXPECT_EQ(longer, expected_longer);
    if (c.rest == nullptr) {
      EXPECT_EQ(rest, nullptr);
    } else {
      ASSERT_NE(rest, nullptr);
      EXPECT_STREQ(rest, c.rest);
    }
  }
  // Either out-pointer may be left out.
  EXPECT_EQ(CompareIgnoringPunctuation("ab", "abc", nullptr, nullptr), 0);
}

TEST(GeneralParser, PunctuationClassesCoverPrintableAsciiOnly) {
  // Every printable ASCII character that is not a letter, digit or blank is skipped; bytes from
  // 0x7F up are not.
  for (int c = 0x21; c <= 0x7E; ++c) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const char text[2] = {static_cast<char>(c), 0};
    SCOPED_TRACE(c);
    EXPECT_EQ(CompareIgnoringPunctuation(text, "Q", nullptr, nullptr) == 0 &&
                  CompareIgnoringPunctuation(text, "R", nullptr, nullptr) == 0,
              !alnum);
  }
  for (int c = 0x7F; c <= 0xFF; ++c) {
    const char text[2] = {static_cast<char>(c), 0};
    SCOPED_TRACE(c);
    EXPECT_NE(CompareIgnoringPunctuation(text, "Q", nullptr, nullptr), 0);
  }
}

}  // namespace
