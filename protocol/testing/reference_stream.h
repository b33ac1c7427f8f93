// The segmented audio stream computed straight from its definition, byte by byte, for tests that
// compare what a writer produces or what a player received against it.
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/records.h"

namespace protocol::testing {

// `audio` is the audio after the skip; `header_sum` is the 8-bit sum of the header bytes that the
// first segment's checksum also covers (the parallel-port rule), 0 on USB.
inline std::vector<unsigned char> ReferenceAudioStream(const std::vector<unsigned char>& audio,
                                                       std::uint32_t segments,
                                                       unsigned char header_sum = 0) {
  std::vector<unsigned char> out;
  out.reserve(std::size_t{segments} * kSegmentStreamBytes);
  std::size_t pos = 0;
  for (std::uint32_t s = 0; s < segments; ++s) {
    unsigned char sum = s == 0 ? header_sum : 0;
    for (std::size_t i = 0; i < kSegmentAudioBytes; ++i, ++pos) {
      const unsigned char byte = pos < audio.size() ? audio[pos] : 0;
      out.push_back(byte);
      sum = static_cast<unsigned char>(sum + byte);
    }
    out.push_back(static_cast<unsigned char>(~sum));
  }
  return out;
}

}  // namespace protocol::testing
