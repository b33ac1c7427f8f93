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

// The 8-bit sum itself, for checksums whose sum runs across several pieces of a stream. The
// bytes go into wrapping 8-bit lanes of fixed count, which the compiler turns into vector adds;
// the lanes' own sum modulo 256 is the sum of the bytes.
constexpr unsigned char Sum8(const unsigned char* begin, std::size_t length,
                             unsigned char start = 0) {
  constexpr std::size_t kLanes = 32;
  constexpr std::size_t kShortLanes = 8;
  unsigned char lanes[kLanes] = {};
  std::size_t i = 0;
  for (; length - i >= kLanes; i += kLanes) {
    for (std::size_t j = 0; j < kLanes; ++j) {
      lanes[j] = static_cast<unsigned char>(lanes[j] + begin[i + j]);
    }
  }
  for (; length - i >= kShortLanes; i += kShortLanes) {
    for (std::size_t j = 0; j < kShortLanes; ++j) {
      lanes[j] = static_cast<unsigned char>(lanes[j] + begin[i + j]);
    }
  }
  for (; i < length; ++i) start = static_cast<unsigned char>(start + begin[i]);
  for (const unsigned char lane : lanes) start = static_cast<unsigned char>(start + lane);
  return start;
}

}  // namespace protocol
