#include "server/track/translit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each row of the table written as the characters it gives, independently of the table's hex
// grid: 0x80 to 0xFF in rows of 16.
TEST(Transliteration, TableRows) {
  struct Row {
    unsigned first;
    const char* plain;
  };
  const Row rows[] = {
      {0x80, "E#,f\".++^%S<E###"}, {0x90, "#''\"\".--~Ts>e##Y"}, {0xA0, " ic\xA3xY|$~c2<--r-"},
      {0xB0, ".+23'u|.,10>///?"},  {0xC0, "AAAAAAACEEEEIIII"},   {0xD0, "DNOOOOOxOUUUUYtS"},
      {0xE0, "aaaaaaaceeeeiiii"},  {0xF0, "dnooooo/ouuuuyty"},
  };
  for (const Row& row : rows) {
    const std::string plain = row.plain;
    ASSERT_EQ(plain.size(), 16u);
    for (unsigned i = 0; i < 16; ++i) {
      const unsigned in = row.first + i;
      SCOPED_TRACE(::testing::Message() << std::hex << "0x" << in);
      EXPECT_EQ(static_cast<unsigned char>(TransliterateChar(static_cast<char>(in))),
                static_cast<unsigned char>(plain[i]));
      EXPECT_EQ(TransliterationTable[in - 0x7F], static_cast<unsigned char>(plain[i]));
    }
  }
  EXPECT_EQ(TransliterateChar('\x7F'), ' ');
}

TEST(Transliteration, BelowDelPassesAndNothingMapsToZero) {
  for (unsigned c = 1; c < 0x7F; ++c) {
    EXPECT_EQ(TransliterateChar(static_cast<char>(c)), static_cast<char>(c)) << c;
  }
  for (unsigned char out : TransliterationTable) {
    EXPECT_NE(out, 0);
    // Only the pound sign stays above plain ASCII.
    if (out != 0xA3) {
      EXPECT_LT(out, 0x7F);
    }
  }
}

TEST(Transliteration, Strings) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"Plain ASCII ~!", "Plain ASCII ~!"},
      {"Caf\xE9 \xC4rger Stra\xDF"
       "e",
       "Cafe Arger StraSe"},
      {"\x93Quote\x94 \x91it\x92s\x96\x97", "\"Quote\" 'it's--"},
      {"\xA3"
       "5 \x80"
       "3 Brand\x99",
       "\xA3"
       "5 E3 BrandT"},
      {"3\xD7"
       "4\xF7"
       "2",
       "3x4/2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string text = c.in;
    TransliterateString(text.data());
    EXPECT_EQ(text, c.out);
  }
  // Stops at the terminator: bytes after it stay.
  char text[] = "\xE9\0\xE9";
  TransliterateString(text);
  EXPECT_EQ(text[0], 'e');
  EXPECT_EQ(text[2], '\xE9');
}

}  // namespace
