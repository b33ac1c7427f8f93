// Command codes: the first byte of a packet, the byte that asks for a reply, and the type byte of
// a 67-byte block are the same numbers.
#pragma once

#include <cstdint>

namespace protocol {

enum class CommandCode : unsigned char {
  Erase = 0,
  StartTrack = 1,
  WriteHeader = 2,
  WriteAudio = 3,
  SBWriteAudio = 4,
  LBWriteAudio = 5,
  EndTrack = 6,
  DeleteTrack = 7,
  MoveTrack = 8,
  SetAlbumName = 9,
  WriteEEPROM = 10,
  ResetEEPROMPointer = 11,
  ReadEEPROM = 12,
  InjectFault = 13,
  SetReadTrack = 14,
  ReadHeader = 15,
  ReadParameters = 16,
  ReadStatus = 17,
  ReleaseOnly = 18,
  ReleaseAndPlay = 19,
};

inline constexpr unsigned kCommandCodeCount = 20;

constexpr unsigned char Code(CommandCode c) {
  return static_cast<unsigned char>(c);
}

// Bytes that exist only on the USB command pipe; neither carries a checksum.
inline constexpr unsigned char kUsbConnectByte = 0x63;     // 'c'
inline constexpr unsigned char kUsbDisconnectByte = 0x62;  // 'b'

// Guard bytes that follow the opcode of the two destructive packets, Erase and InjectFault, so
// that a stray opcode byte on the wire cannot wipe or upset the player.
inline constexpr unsigned char kEraseGuard[3] = {0x45, 0x52, 0x41};  // "ERA"

}  // namespace protocol
