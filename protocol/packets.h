// The packets that the engine sends by itself, and the reads it makes. The COM server's packets
// are built by the server.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "protocol/checksum.h"
#include "protocol/commands.h"
#include "protocol/records.h"

namespace protocol {

inline constexpr std::array<unsigned char, 3> kReleasePacket = {Code(CommandCode::ReleaseOnly),
                                                                0x00, 0xED};
inline constexpr std::array<unsigned char, 3> kEndPacket = {Code(CommandCode::EndTrack), 0x00,
                                                            0xF9};

inline constexpr unsigned char kStatusReadCode = Code(CommandCode::ReadStatus);
inline constexpr unsigned char kParameterReadCode = Code(CommandCode::ReadParameters);

using StartPacket = std::array<unsigned char, 7>;
using BurstAnnounce = std::array<unsigned char, 3>;

// 0x01, the low three bytes of the burst count, the low two bytes of the last-burst byte count,
// checksum. The dropped top bytes are the device's format, not a loss of ours.
constexpr StartPacket MakeStartPacket(std::uint32_t bursts, std::uint32_t last_burst_bytes) {
  StartPacket p{Code(CommandCode::StartTrack),
                static_cast<unsigned char>(bursts),
                static_cast<unsigned char>(bursts >> 8),
                static_cast<unsigned char>(bursts >> 16),
                static_cast<unsigned char>(last_burst_bytes),
                static_cast<unsigned char>(last_burst_bytes >> 8),
                0};
  p[6] = CalculateChecksum(p.data(), p.data() + 6);
  return p;
}

inline StartPacket MakeStartPacket(const DownloadStartBlock& start) {
  return MakeStartPacket(start.bursts(), start.last_burst_bytes());
}

// 0x04 and the burst's length in 64-byte packets as a u16; no checksum.
constexpr BurstAnnounce MakeBurstAnnounce(std::uint32_t burst_bytes) {
  const auto packets = static_cast<std::uint16_t>(burst_bytes / kUsbPacketBytes);
  return {Code(CommandCode::SBWriteAudio), static_cast<unsigned char>(packets),
          static_cast<unsigned char>(packets >> 8)};
}

}  // namespace protocol
