// Device error codes: byte 1 of the status block.
#pragma once

namespace protocol {

enum class DeviceError : unsigned char {
  NO_KV_ERROR = 0,
  CHECKSUM_ERROR = 1,
  COMMAND_NOT_SUPPORTED = 2,
  INSUFFICIENT_MEMORY = 3,
  COMMAND_ERROR = 4,
  HEADER_WRITE_UNDERRUN = 5,
  HEADER_WRITE_OVERRUN = 6,
  HEADER_READ_OVERRUN = 7,
  EEPROM_READ_OVERRUN = 8,
  AUDIO_WRITE_UNDERRUN = 9,
  AUDIO_WRITE_OVERRUN = 10,
  TOO_MANY_TRACKS = 11,
  TRACK_ALREADY_STARTED = 12,
  INVALID_TRACK = 13,
  BURST_TOO_LONG = 14,
  NO_TRACK_STARTED = 15,
  BAD_PADDING_BYTE = 16,
  INVALID_ALBUM_NAME = 17,
};

inline constexpr unsigned kDeviceErrorCount = 18;

// A refused packet or block whose status block reports one of these may be sent again.
constexpr bool IsResendError(unsigned char code) {
  return code == static_cast<unsigned char>(DeviceError::NO_KV_ERROR) ||
         code == static_cast<unsigned char>(DeviceError::CHECKSUM_ERROR) ||
         code == static_cast<unsigned char>(DeviceError::BAD_PADDING_BYTE);
}

}  // namespace protocol
