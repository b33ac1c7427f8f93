#include "platform/win32/text.h"

#include <cstring>

#include "platform/win32/errors.h"

namespace {

unsigned char Fold(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

char16_t UnitAt(const char16_t* source, std::size_t index) {
  unsigned char bytes[2];
  std::memcpy(bytes, reinterpret_cast<const unsigned char*>(source) + 2 * index, 2);
  return static_cast<char16_t>(bytes[0] | (bytes[1] << 8));
}

// Writes the UTF-8 form of `code` into `out` (4 bytes of room); returns its length.
std::size_t Encode(char32_t code, unsigned char* out) {
  if (code < 0x80) {
    out[0] = static_cast<unsigned char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<unsigned char>(0xC0 | (code >> 6));
    out[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    return 2;
  }
  if (code < 0x10000) {
    out[0] = static_cast<unsigned char>(0xE0 | (code >> 12));
    out[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
    return 3;
  }
  out[0] = static_cast<unsigned char>(0xF0 | (code >> 18));
  out[1] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
  out[2] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
  out[3] = static_cast<unsigned char>(0x80 | (code & 0x3F));
  return 4;
}

}  // namespace

int lstrcmpiA(LPCSTR a, LPCSTR b) {
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  for (;; ++a, ++b) {
    const unsigned char x = Fold(static_cast<unsigned char>(*a));
    const unsigned char y = Fold(static_cast<unsigned char>(*b));
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

std::size_t wcstombs(char* dest, const char16_t* source, std::size_t max) {
  std::size_t written = 0;
  for (std::size_t i = 0;; ++i) {
    const char16_t unit = UnitAt(source, i);
    if (unit == 0) break;
    char32_t code = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const char16_t low = UnitAt(source, i + 1);
      if (low < 0xDC00 || low > 0xDFFF) return static_cast<std::size_t>(-1);
      code = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return static_cast<std::size_t>(-1);
    }
    unsigned char bytes[4];
    const std::size_t length = Encode(code, bytes);
    if (dest != nullptr) {
      if (written + length > max) return written;
      std::memcpy(dest + written, bytes, length);
    }
    written += length;
  }
  if (dest != nullptr && written < max) dest[written] = '\0';
  return written;
}

BOOL OemToCharA(LPCSTR source, LPSTR dest) {
  if (source == nullptr || dest == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (source != dest) std::memmove(dest, source, std::strlen(source) + 1);
  return TRUE;
}
