// The records that cross between the COM server, the drivers and the device. Each is a plain
// array of bytes with its wire size fixed at compile time; fields are read and written at their
// offsets in little-endian order, whatever the compiler's packing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "protocol/byte_order.h"
#include "protocol/checksum.h"

namespace protocol {

template <std::size_t N>
struct WireRecord {
  static constexpr std::size_t kSize = N;
  std::array<unsigned char, N> bytes{};

  unsigned char* data() { return bytes.data(); }
  const unsigned char* data() const { return bytes.data(); }
  static constexpr std::size_t size() { return N; }

  // The last byte is the checksum of all bytes before it.
  bool ChecksumValid() const {
    return bytes[N - 1] == CalculateChecksum(bytes.data(), bytes.data() + N - 1);
  }
  void SealChecksum() { bytes[N - 1] = CalculateChecksum(bytes.data(), bytes.data() + N - 1); }
};

}  // namespace protocol

// Reply to read code 0x11.
struct ReadStatusBlock : protocol::WireRecord<12> {
  unsigned char failed_command() const { return bytes[0]; }
  unsigned char device_error() const { return bytes[1]; }
  // In units of n x 256 bytes, n being byte 0 of the parameter block.
  std::uint32_t free_units() const { return protocol::LoadU32(&bytes[2]); }
  unsigned char track_count() const { return bytes[6]; }
  unsigned char battery_level() const { return bytes[7]; }
  unsigned char power_flags() const { return bytes[9]; }

  static constexpr unsigned char kPowerBatteryLow = 0x01;
  static constexpr unsigned char kPowerExternal = 0x02;
};

// Reply to read code 0x10.
struct ReadParametersBlock : protocol::WireRecord<10> {
  // Stream segments per burst: the unit of all download arithmetic.
  unsigned char unit_size() const { return bytes[0]; }
  unsigned char flags() const { return bytes[1]; }
  bool non_volatile() const { return (bytes[1] & kFlagNonVolatile) != 0; }
  bool is_pelorivane() const { return (bytes[1] & kFlagPelorivane) != 0; }
  std::uint16_t firmware_word() const { return protocol::LoadU16(&bytes[2]); }
  std::uint32_t total_units() const { return protocol::LoadU32(&bytes[5]); }

  static constexpr unsigned char kFlagNonVolatile = 0x01;
  static constexpr unsigned char kFlagPelorivane = 0x02;
};

static_assert(sizeof(ReadStatusBlock) == 12);
static_assert(sizeof(ReadParametersBlock) == 10);

namespace protocol {

// Block types of the 67-byte block.
inline constexpr unsigned char kHeaderBlockType = 2;  // WriteHeader
inline constexpr unsigned char kAudioBlockType = 3;   // WriteAudio

inline constexpr std::size_t kBlockPayload = 64;
inline constexpr std::size_t kSegmentAudioBytes = 255;
inline constexpr std::size_t kSegmentStreamBytes = 256;  // the audio and its checksum byte
inline constexpr std::size_t kHeaderBytes = 192;
inline constexpr std::size_t kHeaderBlocks = kHeaderBytes / kBlockPayload;
// Acknowledgement units of one segment: one per 64 stream bytes.
inline constexpr std::uint32_t kUnitsPerSegment = kSegmentStreamBytes / kBlockPayload;
inline constexpr std::size_t kUsbPacketBytes = 64;

}  // namespace protocol

// Block type, 64 stream bytes, 0x00, checksum of the 66 bytes before it.
struct Block67 : protocol::WireRecord<67> {
  unsigned char type() const { return bytes[0]; }
  unsigned char* payload() { return &bytes[1]; }
  const unsigned char* payload() const { return &bytes[1]; }

  // Builds a complete block from 64 stream bytes.
  static Block67 Make(unsigned char type, const unsigned char* payload64) {
    Block67 b;
    b.bytes[0] = type;
    for (std::size_t i = 0; i < protocol::kBlockPayload; ++i) b.bytes[1 + i] = payload64[i];
    b.bytes[65] = 0x00;
    b.SealChecksum();
    return b;
  }
};
static_assert(sizeof(Block67) == 67);

// The 192-byte track header, sent unchanged as the first bytes of a download's stream. The
// drivers do not look into it.
struct HeaderBlock : protocol::WireRecord<protocol::kHeaderBytes> {};
static_assert(sizeof(HeaderBlock) == 192);

// Input of the download-start request.
struct DownloadStartBlock : protocol::WireRecord<212> {
  static constexpr std::size_t kSkipOffset = 192;
  static constexpr std::size_t kSegmentsOffset = 196;
  static constexpr std::size_t kBurstsOffset = 200;
  static constexpr std::size_t kLastBurstBytesOffset = 204;
  static constexpr std::size_t kResendLimitOffset = 208;

  const unsigned char* header() const { return bytes.data(); }
  unsigned char* header() { return bytes.data(); }
  // Bytes at the start of the first audio buffer that are not sent.
  std::uint32_t skip() const { return protocol::LoadU32(&bytes[kSkipOffset]); }
  // Stream segments to send, padding segments included (N).
  std::uint32_t segments() const { return protocol::LoadU32(&bytes[kSegmentsOffset]); }
  std::uint32_t bursts() const { return protocol::LoadU32(&bytes[kBurstsOffset]); }
  std::uint32_t last_burst_bytes() const {
    return protocol::LoadU32(&bytes[kLastBurstBytesOffset]);
  }
  // How often the parallel-port engine may send one 67-byte block again.
  std::uint32_t resend_limit() const { return protocol::LoadU32(&bytes[kResendLimitOffset]); }

  void set_skip(std::uint32_t v) { protocol::StoreU32(&bytes[kSkipOffset], v); }
  void set_segments(std::uint32_t v) { protocol::StoreU32(&bytes[kSegmentsOffset], v); }
  void set_bursts(std::uint32_t v) { protocol::StoreU32(&bytes[kBurstsOffset], v); }
  void set_last_burst_bytes(std::uint32_t v) {
    protocol::StoreU32(&bytes[kLastBurstBytesOffset], v);
  }
  void set_resend_limit(std::uint32_t v) { protocol::StoreU32(&bytes[kResendLimitOffset], v); }

  // Acknowledgement units due once the header is out: the last header block's answer, read only
  // when the audio starts, and four for each segment.
  std::uint64_t acknowledgements_due() const {
    return std::uint64_t{segments()} * protocol::kUnitsPerSegment + 1;
  }
};
static_assert(sizeof(DownloadStartBlock) == 212);
