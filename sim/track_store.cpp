#include "sim/track_store.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace sim {

TrackStore::TrackStore(const PlayerIdentity& identity)
    : total_units_(identity.total_units),
      unit_bytes_(identity.unit_bytes()),
      header_room_bytes_(identity.header_room_bytes()),
      max_tracks_(identity.max_tracks) {}

std::uint32_t TrackStore::UnitsFor(std::uint64_t audio_bytes) const {
  const std::uint64_t bytes = audio_bytes + header_room_bytes_;
  const std::uint64_t units = (bytes + unit_bytes_ - 1) / unit_bytes_;
  return units > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(units);
}

protocol::DeviceError TrackStore::CheckRoom(std::uint32_t units) const {
  if (tracks_.size() >= max_tracks_) return protocol::DeviceError::TOO_MANY_TRACKS;
  if (units > free_units()) return protocol::DeviceError::INSUFFICIENT_MEMORY;
  return protocol::DeviceError::NO_KV_ERROR;
}

void TrackStore::Append(StoredTrack track) {
  Insert(tracks_.size(), std::move(track));
}

void TrackStore::Insert(std::size_t index, StoredTrack track) {
  used_units_ += UnitsFor(track.audio.size());
  tracks_.insert(tracks_.begin() + static_cast<std::ptrdiff_t>(index), std::move(track));
}

StoredTrack TrackStore::Remove(std::size_t index) {
  const auto it = tracks_.begin() + static_cast<std::ptrdiff_t>(index);
  StoredTrack track = std::move(*it);
  tracks_.erase(it);
  used_units_ -= UnitsFor(track.audio.size());
  return track;
}

void TrackStore::Move(std::size_t from, std::size_t to) {
  const auto first = tracks_.begin();
  if (from < to) {
    std::rotate(first + static_cast<std::ptrdiff_t>(from),
                first + static_cast<std::ptrdiff_t>(from) + 1,
                first + static_cast<std::ptrdiff_t>(to) + 1);
  } else if (to < from) {
    std::rotate(first + static_cast<std::ptrdiff_t>(to), first + static_cast<std::ptrdiff_t>(from),
                first + static_cast<std::ptrdiff_t>(from) + 1);
  }
}

std::vector<StoredTrack> TrackStore::TakeAll() {
  used_units_ = 0;
  return std::exchange(tracks_, {});
}

bool TrackStore::Replace(std::vector<StoredTrack> tracks) {
  if (tracks.size() > max_tracks_) return false;
  std::uint64_t used = 0;
  for (const StoredTrack& t : tracks) used += UnitsFor(t.audio.size());
  if (used > total_units_) return false;
  tracks_ = std::move(tracks);
  used_units_ = static_cast<std::uint32_t>(used);
  return true;
}

bool TrackStore::HasAlbum(std::string_view name) const {
  return std::any_of(tracks_.begin(), tracks_.end(),
                     [name](const StoredTrack& t) { return SameAlbumName(t.album, name); });
}

bool SameAlbumName(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(static_cast<unsigned char>(x)) == lower(static_cast<unsigned char>(y));
         });
}

}  // namespace sim
