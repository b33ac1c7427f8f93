// How one exchange with the simulated player ended. The player knows no transport: the USB and
// parallel-port faces turn an outcome into a status byte or two acknowledge bits.
#pragma once

#include <cstddef>
#include <span>

#include "protocol/device_errors.h"

namespace sim {

enum class ExchangeKind : unsigned char {
  kConnect,     // USB connect byte, or the parallel-port connect handshake
  kDisconnect,  // USB disconnect byte
  kPacket,      // a command packet, checksum last
  kBlock,       // a 67-byte block of type 2 (header) or 3 (audio)
  kAnnounce,    // USB burst announce: 0x04 and the burst's length in 64-byte packets
  kBurst,       // USB burst: raw stream bytes on the burst pipe
  kRead,        // a read code and the reply it asks for
};
inline constexpr unsigned kExchangeKindCount = 7;

enum class Outcome : unsigned char {
  kAccepted,
  // The answer to a connect while a session is already open; it counts as connected.
  kAlreadyConnected,
  // Refused; the reason is in the status block (`Exchange::error`).
  kRefused,
  // The player dropped the exchange unprocessed and gives no answer (the host times out).
  kNoAnswer,
  // The player is not in its docking unit; the unit answers for it.
  kOutOfDock,
  // The unit is not on the bus (or the port) at all: nothing answers.
  kOffBus,
};

// Where a player goes when it leaves.
enum class Departure : unsigned char { kOutOfDock, kOffBus };

struct Exchange {
  Outcome outcome = Outcome::kAccepted;
  // The device error of a refusal, as the status block now reports it; NO_KV_ERROR otherwise.
  protocol::DeviceError error = protocol::DeviceError::NO_KV_ERROR;
  // Reads only: the reply, its checksum byte last. Points into the player and stays valid until
  // the player's next exchange. Empty unless the read was accepted.
  std::span<const unsigned char> reply;

  bool accepted() const {
    return outcome == Outcome::kAccepted || outcome == Outcome::kAlreadyConnected;
  }
};

const char* KindName(ExchangeKind kind);
const char* OutcomeName(Outcome outcome);
const char* DeviceErrorName(protocol::DeviceError error);

}  // namespace sim
