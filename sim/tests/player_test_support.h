// Test helpers: a scratch machine directory, command packets, and whole downloads sent the way
// the host's engine orders them, built by hand from the reference stream.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "protocol/checksum.h"
#include "protocol/commands.h"
#include "protocol/packets.h"
#include "protocol/records.h"
#include "protocol/testing/reference_stream.h"
#include "sim/player.h"

namespace sim::testing {

// A fresh directory under $ZELTO_TEST_TMP (else /tmp), removed with everything in it.
class TempDir {
 public:
  TempDir() {
    const char* root = std::getenv("ZELTO_TEST_TMP");
    std::filesystem::path base = root && *root ? root : "/tmp";
    std::filesystem::create_directories(base);
    std::string pattern = (base / "sim-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed in " << base;
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The bytes given, then their checksum.
inline std::vector<unsigned char> Packet(std::initializer_list<unsigned char> bytes) {
  std::vector<unsigned char> p(bytes);
  p.push_back(CalculateChecksum(p.data(), p.data() + p.size()));
  return p;
}

inline std::vector<unsigned char> Sealed(std::vector<unsigned char> p) {
  p.push_back(CalculateChecksum(p.data(), p.data() + p.size()));
  return p;
}

inline std::vector<unsigned char> ErasePacket() {
  return Packet({0, protocol::kEraseGuard[0], protocol::kEraseGuard[1], protocol::kEraseGuard[2]});
}

inline std::vector<unsigned char> AlbumPacket(const std::string& name) {
  std::vector<unsigned char> p(56, 0);
  p[0] = protocol::Code(protocol::CommandCode::SetAlbumName);
  for (std::size_t i = 0; i < name.size() && i < 55; ++i) {
    p[1 + i] = static_cast<unsigned char>(name[i]);
  }
  return Sealed(std::move(p));
}

inline std::vector<unsigned char> AsVector(const Block67& b) {
  return {b.bytes.begin(), b.bytes.end()};
}

// One track as the host would prepare it: header, audio, and the burst plan of the host's
// burst arithmetic (segments rounded up to whole bursts of n segments).
struct TrackSource {
  HeaderBlock header;
  std::vector<unsigned char> audio;
  std::uint32_t segments = 0;  // N
  std::uint32_t bursts = 0;
  std::uint32_t last_burst_bytes = 0;
};

inline TrackSource MakeTrack(std::size_t audio_bytes, unsigned char n, unsigned seed = 1) {
  TrackSource t;
  for (std::size_t i = 0; i < t.header.bytes.size(); ++i) {
    t.header.bytes[i] = static_cast<unsigned char>(seed * 31 + i * 7 + 1);
  }
  t.audio.resize(audio_bytes);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : t.audio) {
    x = x * 1103515245u + 12345u;
    b = static_cast<unsigned char>(x >> 16);
  }
  const std::uint32_t segs = static_cast<std::uint32_t>((audio_bytes + 254) / 255);
  t.bursts = (segs + n - 1) / n;
  const std::uint32_t last = segs % n != 0 ? segs % n : n;
  t.last_burst_bytes = last * 256;
  t.segments = t.bursts * n;
  return t;
}

inline unsigned char HeaderSum(const TrackSource& t) {
  return protocol::Sum8(t.header.data(), t.header.size());
}

// The audio part of the stream under the link's checksum rule.
inline std::vector<unsigned char> StreamOf(const TrackSource& t, Link link) {
  return protocol::testing::ReferenceAudioStream(t.audio, t.segments,
                                                 link == Link::kParallelPort ? HeaderSum(t) : 0);
}

inline std::vector<unsigned char> StartPacketOf(const TrackSource& t) {
  const auto p = protocol::MakeStartPacket(t.bursts, t.last_burst_bytes);
  return {p.begin(), p.end()};
}

inline std::vector<unsigned char> HeaderBlockOf(const TrackSource& t, std::size_t i) {
  return AsVector(Block67::Make(protocol::kHeaderBlockType, t.header.data() + 64 * i));
}

enum class Delivery { kBursts, kBlocks };

// Every exchange of one download in the host's order: start, three header blocks, the audio
// (announce + burst, or 67-byte blocks), end. Stops at the first exchange not accepted.
struct DownloadRun {
  bool all_accepted = true;
  std::size_t exchanges = 0;  // sent, the failing one included
  Exchange last;
};

class HostDownload {
 public:
  HostDownload(Player& player, const TrackSource& track, Delivery delivery,
               std::uint32_t burst_bytes = 1024)
      : player_(player),
        track_(track),
        delivery_(delivery),
        burst_bytes_(burst_bytes),
        stream_(StreamOf(track, player.link())) {}

  const std::vector<unsigned char>& stream() const { return stream_; }

  bool Start() { return Step(player_.Command(StartPacketOf(track_))); }
  bool Header(std::size_t blocks = protocol::kHeaderBlocks) {
    for (std::size_t i = 0; i < blocks; ++i) {
      if (!Step(player_.Command(HeaderBlockOf(track_, i)))) return false;
    }
    return true;
  }
  // Sends the audio up to `limit` stream bytes (all by default).
  bool Audio(std::size_t limit = SIZE_MAX) {
    const std::size_t end = std::min(limit, stream_.size());
    while (sent_ < end) {
      if (delivery_ == Delivery::kBlocks) {
        const Block67 b = Block67::Make(protocol::kAudioBlockType, stream_.data() + sent_);
        if (!Step(player_.Command(AsVector(b)))) return false;
        sent_ += 64;
      } else {
        const std::size_t n = std::min<std::size_t>(burst_bytes_, end - sent_);
        const auto announce = protocol::MakeBurstAnnounce(static_cast<std::uint32_t>(n));
        if (!Step(player_.Command(announce))) return false;
        if (!Step(player_.Burst({stream_.data() + sent_, n}))) return false;
        sent_ += n;
      }
    }
    return true;
  }
  bool End() { return Step(player_.Command(protocol::kEndPacket)); }
  bool All() { return Start() && Header() && Audio() && End(); }

  const DownloadRun& run() const { return run_; }

 private:
  bool Step(const Exchange& e) {
    ++run_.exchanges;
    run_.last = e;
    if (!e.accepted()) run_.all_accepted = false;
    return e.accepted();
  }

  Player& player_;
  TrackSource track_;  // a copy: callers often pass a temporary
  Delivery delivery_;
  std::uint32_t burst_bytes_;
  std::vector<unsigned char> stream_;
  std::size_t sent_ = 0;
  DownloadRun run_;
};

// A small Kelvadro: n = 4 (1 KiB units), 64 KiB of header room per track, room for a few.
inline PlayerIdentity SmallKelvadro() {
  PlayerIdentity id = PlayerIdentity::Kelvadro();
  id.total_units = 1024;
  return id;
}

inline PlayerIdentity SmallPelorivane() {
  PlayerIdentity id = PlayerIdentity::Pelorivane();
  id.unit_size = 4;
  id.total_units = 2048;
  return id;
}

inline std::unique_ptr<Player> ConnectedPlayer(const PlayerIdentity& id, Link link) {
  auto p = std::make_unique<Player>(id, link);
  EXPECT_EQ(p->Connect().outcome, Outcome::kAccepted);
  return p;
}

// The 192 header bytes as the host reads them back: SetReadTrack, then twelve ReadHeader reads
// whose replies each carry 16 bytes and a good checksum. Empty when any step failed.
inline std::vector<unsigned char> ReadBackHeader(Player& player, unsigned char track) {
  std::vector<unsigned char> out;
  if (!player.Command(Packet({protocol::Code(protocol::CommandCode::SetReadTrack), track}))
           .accepted()) {
    return {};
  }
  for (int i = 0; i < 12; ++i) {
    const Exchange e = player.Read(protocol::Code(protocol::CommandCode::ReadHeader));
    if (!e.accepted() || e.reply.size() != 17 ||
        e.reply[16] != CalculateChecksum(e.reply.data(), e.reply.data() + 16)) {
      return {};
    }
    out.insert(out.end(), e.reply.begin(), e.reply.begin() + 16);
  }
  return out;
}

}  // namespace sim::testing
