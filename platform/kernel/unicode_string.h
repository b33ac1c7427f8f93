// Counted wide strings, as the kernel passes names and registry paths, and the conversion to
// the 8-bit (UTF-8) names that the kernel's own tables and the hive keep.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/kernel/ntdef.h"

struct UNICODE_STRING {
  USHORT Length;         // in bytes, without a terminator
  USHORT MaximumLength;  // in bytes
  PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

// Points `destination` at `source` (not copied); a null source gives an empty string. A source
// too long for a 16-bit byte count is cut at the longest length that fits.
VOID RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source);

namespace platform::kernel {

// The characters of `s`; empty for a null string or buffer.
std::wstring_view View(PCUNICODE_STRING s);

// UTF-8 form of a wide name. A value that is no Unicode character becomes U+FFFD.
std::string Narrow(std::wstring_view wide);
// Wide form of a UTF-8 name; malformed bytes become U+FFFD.
std::wstring Widen(std::string_view narrow);

// A counted string that owns its characters, for names the kernel hands to drivers.
class OwnedUnicodeString {
 public:
  OwnedUnicodeString() { Assign(std::wstring()); }
  explicit OwnedUnicodeString(std::wstring text) { Assign(std::move(text)); }
  OwnedUnicodeString(const OwnedUnicodeString& other) { Assign(other.text_); }
  OwnedUnicodeString& operator=(const OwnedUnicodeString& other) {
    Assign(other.text_);
    return *this;
  }
  PUNICODE_STRING get() { return &counted_; }
  const std::wstring& text() const { return text_; }

 private:
  void Assign(std::wstring text);
  std::wstring text_;
  UNICODE_STRING counted_{};
};

}  // namespace platform::kernel
