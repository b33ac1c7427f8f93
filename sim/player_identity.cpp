#include "sim/player_identity.h"

namespace sim {

PlayerIdentity PlayerIdentity::Kelvadro() {
  return PlayerIdentity{};
}

PlayerIdentity PlayerIdentity::Pelorivane() {
  PlayerIdentity id;
  id.model = PlayerModel::kPelorivane;
  id.unit_size = 8;
  id.firmware_word = 0x0201;
  id.total_units = 32768;  // 64 MiB in 2 KiB units
  return id;
}

std::string PlayerIdentity::Problem() const {
  if (unit_size == 0) return "the unit size n is 0";
  if (total_units == 0) return "the player has no memory";
  if (max_tracks == 0 || max_tracks > 255) return "the track limit is not 1 to 255";
  if (max_burst_bytes < 64 || max_burst_bytes % 64 != 0 || max_burst_bytes / 64 > 0xFFFF) {
    return "the burst buffer is not a whole number of 64-byte packets up to 65535";
  }
  return {};
}

const char* ModelName(PlayerModel model) {
  switch (model) {
    case PlayerModel::kKelvadro:
      return "Kelvadro";
    case PlayerModel::kPelorivane:
      return "Pelorivane";
  }
  return "?";
}

}  // namespace sim
