#include "sim/exchange.h"

namespace sim {

const char* KindName(ExchangeKind kind) {
  switch (kind) {
    case ExchangeKind::kConnect:
      return "connect";
    case ExchangeKind::kDisconnect:
      return "disconnect";
    case ExchangeKind::kPacket:
      return "packet";
    case ExchangeKind::kBlock:
      return "block";
    case ExchangeKind::kAnnounce:
      return "announce";
    case ExchangeKind::kBurst:
      return "burst";
    case ExchangeKind::kRead:
      return "read";
  }
  return "?";
}

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kAccepted:
      return "accepted";
    case Outcome::kAlreadyConnected:
      return "already connected";
    case Outcome::kRefused:
      return "refused";
    case Outcome::kNoAnswer:
      return "no answer";
    case Outcome::kOutOfDock:
      return "out of dock";
    case Outcome::kOffBus:
      return "off the bus";
  }
  return "?";
}

const char* DeviceErrorName(protocol::DeviceError error) {
  using protocol::DeviceError;
  switch (error) {
    case DeviceError::NO_KV_ERROR:
      return "NO_KV_ERROR";
    case DeviceError::CHECKSUM_ERROR:
      return "CHECKSUM_ERROR";
    case DeviceError::COMMAND_NOT_SUPPORTED:
      return "COMMAND_NOT_SUPPORTED";
    case DeviceError::INSUFFICIENT_MEMORY:
      return "INSUFFICIENT_MEMORY";
    case DeviceError::COMMAND_ERROR:
      return "COMMAND_ERROR";
    case DeviceError::HEADER_WRITE_UNDERRUN:
      return "HEADER_WRITE_UNDERRUN";
    case DeviceError::HEADER_WRITE_OVERRUN:
      return "HEADER_WRITE_OVERRUN";
    case DeviceError::HEADER_READ_OVERRUN:
      return "HEADER_READ_OVERRUN";
    case DeviceError::EEPROM_READ_OVERRUN:
      return "EEPROM_READ_OVERRUN";
    case DeviceError::AUDIO_WRITE_UNDERRUN:
      return "AUDIO_WRITE_UNDERRUN";
    case DeviceError::AUDIO_WRITE_OVERRUN:
      return "AUDIO_WRITE_OVERRUN";
    case DeviceError::TOO_MANY_TRACKS:
      return "TOO_MANY_TRACKS";
    case DeviceError::TRACK_ALREADY_STARTED:
      return "TRACK_ALREADY_STARTED";
    case DeviceError::INVALID_TRACK:
      return "INVALID_TRACK";
    case DeviceError::BURST_TOO_LONG:
      return "BURST_TOO_LONG";
    case DeviceError::NO_TRACK_STARTED:
      return "NO_TRACK_STARTED";
    case DeviceError::BAD_PADDING_BYTE:
      return "BAD_PADDING_BYTE";
    case DeviceError::INVALID_ALBUM_NAME:
      return "INVALID_ALBUM_NAME";
  }
  return "unknown device error";
}

}  // namespace sim
