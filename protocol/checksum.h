// The protocol's one checksum: the bitwise NOT of the 8-bit sum of the covered bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// The checksum of the bytes in [begin, end); an empty run gives 0xFF.
constexpr unsigned char CalculateChecksum(const unsigned char* begin, const unsigned char* end) {
  unsigned char sum = 0;
  for (; begin != end; ++begin) sum = static_cast<unsigned char>(sum + *begin);
  return static_cast<unsigned char>(~sum);
}

namespace protocol {

// The 8-bit sum itself, for checksums whose sum runs across several pieces of a stream.
constexpr unsigned char Sum8(const unsigned char* begin, std::size_t length,
                             unsigned char start = 0) {
  for (std::size_t i = 0; i < length; ++i) start = static_cast<unsigned char>(start + begin[i]);
  return start;
}

}  // namespace protocol
