// Tracks stored from what the engine's block writer produces, driven in the order of the
// engine's send loops (fill the free buffer, collect the answer in flight, send what `next`
// names). Built once per engine build: USB sends the audio as announced bursts, the parallel
// port as 67-byte blocks with the header sum carried into the first segment.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "drivers/engine/WrBlUnit.h"
#include "protocol/packets.h"
#include "protocol/testing/reference_stream.h"
#include "sim/player.h"
#include "sim/tests/player_test_support.h"

namespace sim {
namespace {

#if defined(ZELTO_BUILD_USB)
constexpr Link kLink = Link::kUsb;
#define WRITER_SUITE WriterStreamUsb
#else
constexpr Link kLink = Link::kParallelPort;
#define WRITER_SUITE WriterStreamLpt
#endif

constexpr ULONG kBurst = 1024;  // the USB pipe's transfer size

struct UnitDeleter {
  void operator()(WriteBlockUnit* unit) const { delete unit; }
};

// Sends what the writer produces to the player, one block or burst in flight at a time. Each
// answer is kept when the buffer is sent and looked at when the engine would collect it.
class WriterHost {
 public:
  WriterHost(Player& player, bool bursts) : player_(player), bursts_(bursts) {
#if defined(ZELTO_BUILD_USB)
    provider_ = std::make_unique<BlockProvider>(255, kBurst);
#else
    provider_ = std::make_unique<BlockProvider>(255);
#endif
    unit_.reset(WriteBlockUnit::Create(*provider_, 0));
  }

  bool Download(const DownloadStartBlock& start,
                const std::vector<std::vector<unsigned char>>& pieces) {
    if (!unit_) return false;
    if (!player_.Command(protocol::MakeStartPacket(start)).accepted()) return false;
    unit_->Initialize(protocol::kHeaderBlockType);
    provider_->SetHeader(start.header(), protocol::kHeaderBytes);
    in_flight_ = 1;
    if (!unit_->state_->fill(unit_.get())) return false;
    SendBlock();
    while (unit_->state_->fill(unit_.get())) {
      if (!Collect()) return false;
      SendBlock();
    }
    pending_ = 4 * start.segments() + 1;
    counting_ = true;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const auto& piece = pieces[i];
      const ULONG len = static_cast<ULONG>(piece.size());
      if (i == 0) {
        provider_->SetBuffer(piece.data(), len, start.skip());
        unit_->block_type_ = protocol::kAudioBlockType;
        if (kLink == Link::kUsb) provider_->sum_ = 0;
      } else {
        provider_->SetBuffer(piece.data(), len, 0);
      }
      while (Fill()) {
        if (!Collect()) return false;
        SendNext();
      }
    }
    provider_->SetBuffer(nullptr, 0, 0);
    for (;;) {
      Finish();
      if (!Collect()) return false;
      if (pending_ == 0) break;
      SendNext();
    }
    return player_.Command(protocol::kEndPacket).accepted();
  }

 private:
  bool Fill() {
#if defined(ZELTO_BUILD_USB)
    if (bursts_) return unit_->state_->fill_burst(unit_.get());
#endif
    return unit_->state_->fill(unit_.get());
  }
  void Finish() {
#if defined(ZELTO_BUILD_USB)
    if (bursts_) {
      if (pending_ != in_flight_) {
        const ULONG left = (pending_ - in_flight_) * 64;
        provider_->burst_len_ = left < provider_->burst_size_ ? left : provider_->burst_size_;
      }
      unit_->state_->finish_burst(unit_.get());
      return;
    }
#endif
    unit_->state_->finish(unit_.get());
  }
  void SendBlock() {
    const unsigned char* block = unit_->state_->next(unit_.get());
    answer_ = player_.Command({block, Block67::kSize});
    in_flight_ = 1;
  }
  void SendNext() {
#if defined(ZELTO_BUILD_USB)
    if (bursts_) {
      const ULONG len = provider_->burst_len_;
      const unsigned char* burst = unit_->state_->next(unit_.get());
      in_flight_ = len / 64;
      answer_ = player_.Command(protocol::MakeBurstAnnounce(len));
      if (answer_.accepted()) answer_ = player_.Burst({burst, len});
      return;
    }
#endif
    SendBlock();
  }
  bool Collect() {
    if (!answer_.accepted()) {
      ADD_FAILURE() << "refused: " << DeviceErrorName(answer_.error);
      return false;
    }
    if (counting_) pending_ -= in_flight_;
    return true;
  }

  Player& player_;
  bool bursts_;
  std::unique_ptr<BlockProvider> provider_;
  std::unique_ptr<WriteBlockUnit, UnitDeleter> unit_;
  Exchange answer_;
  std::uint32_t in_flight_ = 1;
  std::uint32_t pending_ = 0;
  bool counting_ = false;
};

// Boundaries: pieces that end inside segments and inside bursts, a skip inside the first piece,
// a track whose last burst is short, and one that ends on a whole burst.
TEST(WRITER_SUITE, PlayerStoresTheWritersStreamByteExact) {
  struct Case {
    std::size_t audio;
    std::uint32_t skip;
    std::vector<std::size_t> pieces;
    bool bursts;
  };
  std::vector<Case> cases = {
      {600, 0, {600}, false},
      {1100, 100, {700, 400}, false},
      {255 * 8, 0, {1000, 1040}, false},
      {70000, 37, {65536, 4464}, false},
  };
  if (kLink == Link::kUsb) {
    const std::size_t n = cases.size();
    for (std::size_t i = 0; i < n; ++i) {
      Case c = cases[i];
      c.bursts = true;
      cases.push_back(c);
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.audio << " bytes, skip " << c.skip << (c.bursts ? ", bursts" : ", blocks"));
    PlayerIdentity id = PlayerIdentity::Kelvadro();
    auto player = testing::ConnectedPlayer(id, kLink);
    const testing::TrackSource track = testing::MakeTrack(c.audio - c.skip, id.unit_size, 11);

    DownloadStartBlock start;
    std::copy(track.header.bytes.begin(), track.header.bytes.end(), start.header());
    start.set_skip(c.skip);
    start.set_segments(track.segments);
    start.set_bursts(track.bursts);
    start.set_last_burst_bytes(track.last_burst_bytes);
    // The pieces: `skip` bytes the writer drops, then the track's audio.
    std::vector<unsigned char> file(c.skip, 0xEE);
    file.insert(file.end(), track.audio.begin(), track.audio.end());
    std::size_t total = 0;
    for (const std::size_t len : c.pieces) total += len;
    ASSERT_EQ(total, file.size());
    std::vector<std::vector<unsigned char>> pieces;
    std::size_t pos = 0;
    for (const std::size_t len : c.pieces) {
      pieces.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(pos),
                          file.begin() + static_cast<std::ptrdiff_t>(pos + len));
      pos += len;
    }

    WriterHost host(*player, c.bursts);
    ASSERT_TRUE(host.Download(start, pieces));
    ASSERT_EQ(player->memory().count(), 1u);
    EXPECT_EQ(player->memory().at(0).audio, testing::StreamOf(track, kLink));
    EXPECT_EQ(testing::ReadBackHeader(*player, 1),
              std::vector<unsigned char>(track.header.bytes.begin(), track.header.bytes.end()));
  }
}

}  // namespace
}  // namespace sim
