// Who a simulated player is: its model, the unit of its memory, its firmware word and sizes.
// These come from the machine profile, not from the memory image; an image made for another
// identity is not taken over (see image_file.h).
#pragma once

#include <cstdint>
#include <string>

#include "protocol/records.h"

namespace sim {

enum class PlayerModel : unsigned char { kKelvadro = 0, kPelorivane = 1 };

// How the player is attached. It decides two device rules: which bytes exist on the wire (the
// USB connect and disconnect bytes, the burst announce and the bursts), and whether the first
// audio segment's checksum also covers the 192 header bytes (parallel port).
enum class Link : unsigned char { kUsb, kParallelPort };

struct PlayerIdentity {
  PlayerModel model = PlayerModel::kKelvadro;
  // n: stream segments per burst, and the memory unit in 256-byte blocks.
  unsigned char unit_size = 4;
  std::uint16_t firmware_word = 0x0104;
  std::uint32_t total_units = 32768;
  bool non_volatile = true;
  // The track table's length; the status block counts tracks in one byte.
  unsigned max_tracks = 255;
  // The largest burst the player's receive buffer takes.
  std::uint32_t max_burst_bytes = 8192;
  unsigned char battery_level = 230;
  unsigned char power_flags = ReadStatusBlock::kPowerExternal;

  static PlayerIdentity Kelvadro();
  static PlayerIdentity Pelorivane();

  std::uint32_t unit_bytes() const { return std::uint32_t{unit_size} * 256u; }
  // Room that every track's header takes besides its audio: the header area of the track
  // table, 64 KiB on a Kelvadro and 128 KiB on a Pelorivane (the host sizes tracks the same way).
  std::uint32_t header_room_bytes() const {
    return model == PlayerModel::kPelorivane ? 0x20000u : 0x10000u;
  }
  // Empty when the identity can be a player; otherwise what is wrong with it.
  std::string Problem() const;
};

const char* ModelName(PlayerModel model);

}  // namespace sim
