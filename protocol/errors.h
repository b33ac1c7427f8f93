// The drivers' error types, the status word that reports them, and the result codes shared by
// the drivers and the COM server.
#pragma once

#include <cstdint>

// Values 0 to 16 in this order; the drivers record one when they enter their error state.
enum QSErrTypes : std::uint32_t {
  KVReadable = 0,
  KVNotReady = 1,
  HostTimeout = 2,
  ChecksumError = 3,
  AlreadyRead = 4,
  ReadFailed = 5,
  TooManyBlockResends = 6,
  TooManyFileResends = 7,
  USBSubmitURBFailed = 8,
  USBBuildURBFailed = 9,
  KelvadroDisconnected = 10,
  DockingStationTimeout = 11,
  KelvadroNotPresent = 12,
  UnitBufferTooSmall = 13,
  UnexpectedError = 14,
  NotConnected = 15,
  NoQSError = 16,
};

inline constexpr std::uint32_t kQSErrTypeCount = 17;

inline constexpr std::uint32_t ZELTO_S_OK = 0;
inline constexpr std::uint32_t ZELTO_E_PLAYER_NOT_CONNECTED = 0x80040001;
inline constexpr std::uint32_t ZELTO_E_CANCELLED = 0x80040002;
inline constexpr std::uint32_t ZELTO_E_PORT_UNAVAILABLE = 0x80040003;
inline constexpr std::uint32_t ZELTO_E_OUT_OF_MEMORY = 0x80040004;
inline constexpr std::uint32_t ZELTO_E_FILEOPEN_ERR = 0x80040005;
inline constexpr std::uint32_t ZELTO_E_NO_SUCH_FILE = 0x80040006;
inline constexpr std::uint32_t ZELTO_E_LOAD_DLL_FAILED = 0x80040007;
inline constexpr std::uint32_t ZELTO_E_FUNCTION_UNSUPPORTED = 0x80040008;
inline constexpr std::uint32_t ZELTO_E_FILETYPE_ILLEGAL = 0x80040009;
inline constexpr std::uint32_t ZELTO_E_LOADRES_FAIL = 0x8004000A;
inline constexpr std::uint32_t ZELTO_E_FILE_SKIPPED = 0x8004000B;
inline constexpr std::uint32_t ZELTO_E_FILE_ALREADY_EXISTS = 0x8004000C;
inline constexpr std::uint32_t ZELTO_E_FILE_CORRUPTED = 0x8004000D;
inline constexpr std::uint32_t ZELTO_E_DLL_BUSY = 0x8004000E;
inline constexpr std::uint32_t ZELTO_E_DOCKING_STATION_ERR = 0x8004000F;
inline constexpr std::uint32_t ZELTO_E_SMARTMEDIA = 0x80040010;
inline constexpr std::uint32_t ZELTO_E_INCORRECT_DLL_VER = 0x80040011;
inline constexpr std::uint32_t ZELTO_E_COMMUNICATION_ERR = 0x800400FF;
inline constexpr std::uint32_t ZELTO_E_REGDENIED = 0x80040100;
inline constexpr std::uint32_t ZELTO_E_UNEXPECTED = 0x8004FFFF;

namespace protocol {

// The result an engine operation returns when it enters the error state with `type`.
constexpr std::uint32_t ResultForErrorType(std::uint32_t type) {
  switch (static_cast<QSErrTypes>(type)) {
    case HostTimeout:
    case USBSubmitURBFailed:
    case KelvadroDisconnected:
    case DockingStationTimeout:
    case KelvadroNotPresent:
    case UnexpectedError:
    case NotConnected:
      return ZELTO_E_COMMUNICATION_ERR;
    case ChecksumError:
    case TooManyBlockResends:
    case TooManyFileResends:
      return ZELTO_E_FILE_CORRUPTED;
    case USBBuildURBFailed:
    case UnitBufferTooSmall:
      return ZELTO_E_OUT_OF_MEMORY;
    case KVReadable:
    case KVNotReady:
    case AlreadyRead:
    case ReadFailed:
    case NoQSError:
      return ZELTO_E_UNEXPECTED;
  }
  return ZELTO_E_UNEXPECTED;  // a value outside the enumeration
}

// Failing command in the high byte, device error code in the low byte.
constexpr std::uint16_t DeviceErrorWord(unsigned char failed_command, unsigned char device_error) {
  return static_cast<std::uint16_t>((failed_command << 8) | device_error);
}

// The status word of the error query: the error type in bits 16 to 31 and, for AlreadyRead only,
// the device error word in bits 0 to 15.
constexpr std::uint32_t EncodedError(std::uint32_t type, std::uint16_t device_error_word) {
  return (type << 16) | (type == AlreadyRead ? device_error_word : 0u);
}

constexpr std::uint32_t ErrorTypeOf(std::uint32_t status_word) {
  return status_word >> 16;
}

// Acknowledge bits of the parallel-port docking unit after a packet or block.
constexpr bool AckAccepted(bool ack0, bool ack1) {
  return !ack0 && ack1;
}

}  // namespace protocol
