// The two layouts of the 192-byte track header, the album-name packet, and the routines that
// fill their name parts: the Kelvadro's path field and the Pelorivane's three display names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "protocol/commands.h"
#include "protocol/records.h"
#include "server/track/eqblock.h"

// Kelvadro: named by the audio file's path, carries the whole tone block.
struct KelvadroHeader {
  static constexpr std::size_t kNameOffset = 0;
  static constexpr std::size_t kNameFieldBytes = 172;  // 171 characters and a terminator
  static constexpr std::size_t kLengthOffset = 172;
  static constexpr std::size_t kEqOffset = 176;
  static constexpr std::size_t kReservedOffset = 180;  // 12 zero bytes to the end

  static char* Name(HeaderBlock& h) { return reinterpret_cast<char*>(h.data() + kNameOffset); }
  static std::uint32_t Length(const HeaderBlock& h) {
    return protocol::LoadU32(&h.bytes[kLengthOffset]);
  }
  static void SetLength(HeaderBlock& h, std::uint32_t length) {
    protocol::StoreU32(&h.bytes[kLengthOffset], length);
  }
  static EqBlock Eq(const HeaderBlock& h) {
    EqBlock eq;
    std::memcpy(&eq, &h.bytes[kEqOffset], sizeof eq);
    return eq;
  }
  static void SetEq(HeaderBlock& h, const EqBlock& eq) {
    std::memcpy(&h.bytes[kEqOffset], &eq, sizeof eq);
  }
};

// Pelorivane: title, artist and genre packed one after the other, each at most 43 characters and
// its terminator; the track length unaligned; only the end pause of the tone block.
struct PelorivaneHeader {
  static constexpr std::size_t kNamesOffset = 0;
  static constexpr std::size_t kNamesAreaBytes = 187;
  static constexpr std::size_t kMaxNameLength = 43;
  static constexpr std::size_t kLengthOffset = 187;
  static constexpr std::size_t kEndPauseOffset = 191;

  static char* Names(HeaderBlock& h) { return reinterpret_cast<char*>(h.data() + kNamesOffset); }
  static std::uint32_t Length(const HeaderBlock& h) {
    return protocol::LoadU32(&h.bytes[kLengthOffset]);
  }
  static void SetLength(HeaderBlock& h, std::uint32_t length) {
    protocol::StoreU32(&h.bytes[kLengthOffset], length);
  }
  static std::uint8_t EndPause(const HeaderBlock& h) { return h.bytes[kEndPauseOffset]; }
  static void SetEndPause(HeaderBlock& h, std::uint8_t pause) { h.bytes[kEndPauseOffset] = pause; }
};

// The SetAlbumName packet: opcode, a 55-byte name area (at most 43 characters and zeros), the
// checksum of the 56 bytes before it.
struct SetAlbumNameBlock : protocol::WireRecord<57> {
  static constexpr std::size_t kNameOffset = 1;
  static constexpr std::size_t kNameAreaBytes = 55;
  static constexpr std::size_t kMaxNameLength = 43;

  char* Name() { return reinterpret_cast<char*>(&bytes[kNameOffset]); }
  const char* Name() const { return reinterpret_cast<const char*>(&bytes[kNameOffset]); }
};
static_assert(sizeof(SetAlbumNameBlock) == 57);

// Built with the opcode and an empty name; the checksum is sealed by whoever sends it, after the
// album dialog or the host had the chance to replace the name.
struct SetAlbumNameBlockEx : SetAlbumNameBlock {
  SetAlbumNameBlockEx() { bytes[0] = protocol::Code(protocol::CommandCode::SetAlbumName); }
};
static_assert(sizeof(SetAlbumNameBlockEx) == 57);

// Fills the 172-byte Kelvadro name field with path, or, for a path of 172 characters or more,
// with its short form (the long file name kept when it fits). False when no form fits; field's
// contents are then unspecified.
bool MakeTrackNameField(const char* path, char* field);

// With the short form of path in field: replaces the short form's last component by path's own
// when the result stays below 172 characters, so that the directories are short and the file
// name long. Either without a backslash: nothing changes.
void PutBackLongFileName(char* field, const char* path);

// Writes the Pelorivane names area of header from the file's ID3v2 tag, else its ID3v1 block and
// base name, and, when album is not null, the tag's album into album's name area. header must be
// zero from byte 0 to 186. False only when the file cannot be opened. A file shorter than 10
// bytes writes nothing and is not a failure; an unreadable or cut tag is taken as no tag.
bool FillTrackNames(const char* path, char* header, SetAlbumNameBlockEx* album);

// Appends name (at most 43 characters, transliterated) to the names area at *total and advances
// *total past its terminator. A name that would not fit the 187-byte area is not written and a
// debug message box says so.
void AddNameToPelorivaneHeader(char* header, std::uint32_t* total, const char* name);

// The file part of path (after its last backslash) up to its last dot.
std::string TrackBaseName(const char* path);
