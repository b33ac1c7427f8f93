// The player's memory: the stored tracks in play order, each with its 192-byte header, its audio
// stream and its album, and the accounting of memory units.
//
// A track takes ceil((audio stream bytes + header room) / unit bytes) units, a unit being n x 256
// bytes. The audio stream is every segment the download carried (N x 256 bytes, padding segments
// and checksum bytes included), which is the track length the host writes into the header; the
// header room is the identity's fixed header area (64 KiB Kelvadro, 128 KiB Pelorivane). This is
// the room the host's own size estimate gives a track, so free units fall by exactly what the
// host expects and come back in full on delete and erase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/device_errors.h"
#include "protocol/records.h"
#include "sim/player_identity.h"

namespace sim {

struct StoredTrack {
  HeaderBlock header;
  // The audio part of the stream as it arrived: N segments of 255 bytes and a checksum byte.
  std::vector<unsigned char> audio;
  // Pelorivane: the album the track was downloaded into; empty for none.
  std::string album;
};

class TrackStore {
 public:
  explicit TrackStore(const PlayerIdentity& identity);

  std::size_t count() const { return tracks_.size(); }
  std::uint32_t total_units() const { return total_units_; }
  std::uint32_t free_units() const { return total_units_ - used_units_; }
  std::uint32_t used_units() const { return used_units_; }

  // Units a track with this many audio stream bytes takes; saturates at 0xFFFFFFFF.
  std::uint32_t UnitsFor(std::uint64_t audio_bytes) const;
  // Why a new track of `units` cannot be stored (TOO_MANY_TRACKS, INSUFFICIENT_MEMORY), or
  // NO_KV_ERROR when it can.
  protocol::DeviceError CheckRoom(std::uint32_t units) const;

  // 0-based positions. Callers check positions and room first; these do not fail.
  const StoredTrack& at(std::size_t index) const { return tracks_[index]; }
  const std::vector<StoredTrack>& tracks() const { return tracks_; }
  void Append(StoredTrack track);
  void Insert(std::size_t index, StoredTrack track);
  StoredTrack Remove(std::size_t index);
  // Takes the track out of `from` and inserts it so that it stands at `to` afterwards.
  void Move(std::size_t from, std::size_t to);
  std::vector<StoredTrack> TakeAll();
  // Replaces the whole memory; false (nothing changed) when the tracks do not fit.
  bool Replace(std::vector<StoredTrack> tracks);

  // Album names are told apart without regard to ASCII case.
  bool HasAlbum(std::string_view name) const;

 private:
  std::vector<StoredTrack> tracks_;
  std::uint32_t total_units_;
  std::uint32_t used_units_ = 0;
  std::uint32_t unit_bytes_;
  std::uint32_t header_room_bytes_;
  unsigned max_tracks_;
};

bool SameAlbumName(std::string_view a, std::string_view b);

}  // namespace sim
