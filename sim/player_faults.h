// Faults a test plans for the simulated player: refusals, silence, damaged replies, departures.
// Each rule waits for `skip` exchanges of its kinds to pass, then fires on the next `count` of
// them. Rules fire in the order they were added; when several could act on one exchange the
// first acts and the others wait for a later one.
#pragma once

#include <cstddef>
#include <vector>

#include "protocol/device_errors.h"
#include "sim/exchange.h"

namespace sim {

// A set of exchange kinds.
using ExchangeMask = unsigned;

constexpr ExchangeMask Mask(ExchangeKind kind) {
  return 1u << static_cast<unsigned>(kind);
}
inline constexpr ExchangeMask kAnyExchange = (1u << kExchangeKindCount) - 1;
// What carries a track's stream: the blocks, the announces and the bursts.
inline constexpr ExchangeMask kStreamPieces =
    Mask(ExchangeKind::kBlock) | Mask(ExchangeKind::kAnnounce) | Mask(ExchangeKind::kBurst);

class FaultPlan {
 public:
  enum class Action : unsigned char { kNone, kRefuse, kSilence, kLeave };

  struct Decision {
    Action action = Action::kNone;
    protocol::DeviceError error = protocol::DeviceError::NO_KV_ERROR;  // kRefuse
    Departure departure = Departure::kOutOfDock;                       // kLeave
  };
  struct Damage {
    bool damage = false;
    std::size_t offset = 0;
    unsigned char xor_mask = 0;
  };

  // The exchange is not processed and is refused with `error` in the status block.
  void RefuseNext(ExchangeMask targets, protocol::DeviceError error, unsigned count = 1,
                  unsigned skip = 0);
  // The exchange is dropped unprocessed and gets no answer.
  void SilenceNext(ExchangeMask targets, unsigned count = 1, unsigned skip = 0);
  // The reply of an accepted read has byte `offset` (when it has one) XORed with `xor_mask`;
  // the player's state is not affected.
  void DamageNextReply(std::size_t offset, unsigned char xor_mask = 0x01, unsigned count = 1,
                       unsigned skip = 0);
  // The player leaves at the `exchange`-th exchange of `targets` from now (1: the next): that
  // exchange is not processed, the session ends and an open download is dropped.
  void LeaveAt(unsigned exchange, Departure where, ExchangeMask targets = kAnyExchange);
  void Clear() { rules_.clear(); }
  bool empty() const { return rules_.empty(); }

  // For the player: consumes what applies to an exchange of this kind.
  Decision Take(ExchangeKind kind);
  // For the player, when an accepted read is about to reply.
  Damage TakeDamage();

 private:
  struct Rule {
    Action action = Action::kNone;  // kNone: a damage rule
    ExchangeMask targets = 0;
    unsigned skip = 0;
    unsigned count = 0;
    protocol::DeviceError error = protocol::DeviceError::NO_KV_ERROR;
    Departure departure = Departure::kOutOfDock;
    std::size_t offset = 0;
    unsigned char xor_mask = 0;
  };
  void Add(const Rule& rule);

  std::vector<Rule> rules_;
};

}  // namespace sim
