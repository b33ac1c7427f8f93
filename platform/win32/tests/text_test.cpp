// Text: comparing without case, UTF-16 to the machine's 8-bit code page (UTF-8), and the OEM
// conversion.
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/win32/errors.h"

namespace platform::win32 {
namespace {

int Sign(int value) {
  return (value > 0) - (value < 0);
}

TEST(LstrcmpiTest, ComparesWithoutRegardToCase) {
  const struct {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"WMA", "wma", 0},
      {"Pelorivane", "PELORIVANE", 0},
      {"C:\\WINNT\\system32\\drivers\\zelto_dr.sys", "c:\\winnt\\SYSTEM32\\DRIVERS\\ZELTO_DR.SYS",
       0},
      {"", "", 0},
      {"wma", "wmav", -1},
      {"wmav", "WMA", 1},
      {"abc", "abd", -1},
      {"B", "a", 1},
      {"\xc3\xa9", "\xc3\xa9", 0},
      {"\xc3\xa9", "\xc3\x89", 1},  // no folding beyond ASCII
      {nullptr, nullptr, 0},
      {nullptr, "", -1},
      {"", nullptr, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " / " + (c.b ? c.b : "(null)"));
    EXPECT_EQ(Sign(lstrcmpiA(c.a, c.b)), c.sign);
  }
}

// Host names arrive as little-endian UTF-16 in byte arrays.
std::string Utf16(std::u16string_view text) {
  std::string bytes;
  for (const char16_t unit : text) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  bytes += std::string(2, '\0');
  return bytes;
}

// Every length of UTF-8 form, a surrogate pair, lone surrogates, and the limit: never part of a
// character, the NUL only when it fits.
TEST(WcstombsTest, ConvertsUtf16ToUtf8) {
  const struct {
    std::u16string text;
    std::size_t max;
    std::size_t result;
    std::string out;  // the bytes written, the NUL included when it fits
  } cases[] = {
      {u"Z:\\music\\a.mp3", 260, 14, std::string("Z:\\music\\a.mp3") + '\0'},
      {u"caf\u00e9", 260, 5, std::string("caf\xc3\xa9") + '\0'},
      {u"\u20ac", 260, 3, std::string("\xe2\x82\xac") + '\0'},
      {u"\U0001F3B5", 260, 4, std::string("\xf0\x9f\x8e\xb5") + '\0'},
      {u"", 260, 0, std::string(1, '\0')},
      {u"abcd", 4, 4, "abcd"},
      {u"ab\u00e9", 3, 2, "ab"},
      {u"ab\u00e9", 4, 4, "ab\xc3\xa9"},
      {std::u16string(u"a") + char16_t{0xD800} + u"b", 260, static_cast<std::size_t>(-1), ""},
      {std::u16string(u"a") + char16_t{0xDC00}, 260, static_cast<std::size_t>(-1), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    const std::string source = Utf16(c.text);
    // An odd address: the text need not be aligned.
    std::string unaligned = "x" + source;
    const auto* units = reinterpret_cast<const char16_t*>(unaligned.data() + 1);
    char dest[300];
    std::memset(dest, '#', sizeof dest);
    EXPECT_EQ(wcstombs(dest, units, c.max), c.result);
    if (c.result != static_cast<std::size_t>(-1)) {
      EXPECT_EQ(std::string(dest, c.out.size()), c.out);
      EXPECT_EQ(dest[c.out.size()], '#');
    }
  }
  const std::string long_text = Utf16(u"caf\u00e9 \U0001F3B5");
  EXPECT_EQ(wcstombs(nullptr, reinterpret_cast<const char16_t*>(long_text.data()), 0), 10u);
}

TEST(OemToCharTest, CopiesUnchangedInPlaceOrNot) {
  char path[] = "Z:\\usr\\bin\\caf\xc3\xa9";
  EXPECT_TRUE(OemToCharA(path, path));
  EXPECT_STREQ(path, "Z:\\usr\\bin\\caf\xc3\xa9");
  char copy[32];
  EXPECT_TRUE(OemToCharA(path, copy));
  EXPECT_STREQ(copy, path);
  SetLastError(NO_ERROR);
  EXPECT_FALSE(OemToCharA(nullptr, copy));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace platform::win32
