#include "sim/track_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sim {
namespace {

StoredTrack TrackOf(std::size_t audio_bytes, unsigned char tag, std::string album = {}) {
  StoredTrack t;
  t.header.bytes[0] = tag;
  t.audio.assign(audio_bytes, tag);
  t.album = std::move(album);
  return t;
}

std::vector<int> Order(const TrackStore& store) {
  std::vector<int> out;
  for (const StoredTrack& t : store.tracks()) out.push_back(t.header.bytes[0]);
  return out;
}

// A track takes its audio plus the header room, rounded up to whole units.
TEST(TrackStore, UnitsCountAudioAndHeaderRoomRoundedUp) {
  struct Case {
    PlayerModel model;
    unsigned char n;
    std::uint64_t audio;
    std::uint32_t units;
  };
  const Case cases[] = {
      {PlayerModel::kKelvadro, 4, 1024, 64 + 1},  // 64 KiB header room in 1 KiB units
      {PlayerModel::kKelvadro, 4, 256, 64 + 1},   // a part unit counts whole
      {PlayerModel::kKelvadro, 4, 4096, 64 + 4},
      {PlayerModel::kPelorivane, 4, 1024, 128 + 1},                 // 128 KiB header room
      {PlayerModel::kKelvadro, 3, 768, (65536 + 768 + 767) / 768},  // n that does not divide it
      {PlayerModel::kKelvadro, 1, std::uint64_t{1} << 40, 0xFFFFFFFFu},  // saturates
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.audio);
    PlayerIdentity id;
    id.model = c.model;
    id.unit_size = c.n;
    TrackStore store(id);
    EXPECT_EQ(store.UnitsFor(c.audio), c.units);
  }
}

TEST(TrackStore, FreeUnitsFollowAppendRemoveAndTakeAll) {
  PlayerIdentity id;
  id.total_units = 200;
  TrackStore store(id);
  store.Append(TrackOf(1024, 1));  // 65 units
  store.Append(TrackOf(2048, 2));  // 66 units
  EXPECT_EQ(store.free_units(), 200u - 65 - 66);
  EXPECT_EQ(store.CheckRoom(69), protocol::DeviceError::NO_KV_ERROR);
  EXPECT_EQ(store.CheckRoom(70), protocol::DeviceError::INSUFFICIENT_MEMORY);
  const StoredTrack gone = store.Remove(0);
  EXPECT_EQ(gone.header.bytes[0], 1);
  EXPECT_EQ(store.free_units(), 200u - 66);
  store.TakeAll();
  EXPECT_EQ(store.free_units(), 200u);
  EXPECT_EQ(store.count(), 0u);
}

TEST(TrackStore, TrackLimitComesBeforeRoom) {
  PlayerIdentity id;
  id.max_tracks = 1;
  TrackStore store(id);
  store.Append(TrackOf(256, 1));
  EXPECT_EQ(store.CheckRoom(1), protocol::DeviceError::TOO_MANY_TRACKS);
}

// Moving takes the track out and inserts it so that it stands at the new place.
TEST(TrackStore, MoveTakesOutAndInserts) {
  struct Case {
    std::size_t from, to;
    std::vector<int> order;
  };
  const Case cases[] = {
      {0, 3, {2, 3, 4, 1}}, {3, 0, {4, 1, 2, 3}}, {1, 2, {1, 3, 2, 4}},
      {2, 1, {1, 3, 2, 4}}, {2, 2, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to);
    TrackStore store{PlayerIdentity{}};
    for (unsigned char i = 1; i <= 4; ++i) store.Append(TrackOf(256, i));
    const std::uint32_t before = store.free_units();
    store.Move(c.from, c.to);
    EXPECT_EQ(Order(store), c.order);
    EXPECT_EQ(store.free_units(), before);
  }
}

TEST(TrackStore, ReplaceRefusesWhatDoesNotFit) {
  PlayerIdentity id;
  id.total_units = 100;
  TrackStore store(id);
  store.Append(TrackOf(256, 9));
  std::vector<StoredTrack> big;
  big.push_back(TrackOf(256, 1));
  big.push_back(TrackOf(256, 2));  // 2 x 65 units > 100
  EXPECT_FALSE(store.Replace(std::move(big)));
  EXPECT_EQ(Order(store), std::vector<int>{9});
  EXPECT_EQ(store.free_units(), 35u);
}

TEST(TrackStore, AlbumsAreFoundIgnoringAsciiCase) {
  TrackStore store{PlayerIdentity{}};
  store.Append(TrackOf(256, 1, "Greatest Hits"));
  EXPECT_TRUE(store.HasAlbum("greatest HITS"));
  EXPECT_FALSE(store.HasAlbum("Greatest Hit"));
  EXPECT_FALSE(store.HasAlbum("Greatest Hits "));
  EXPECT_FALSE(SameAlbumName("\xC9t\xE9", "\xE9t\xE9"));  // only ASCII letters fold
}

}  // namespace
}  // namespace sim
