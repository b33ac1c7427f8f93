// The stream the block writer produces, compared byte for byte with the stream computed straight
// from its definition (protocol/testing/reference_stream.h). Every test runs in both builds.
#include "drivers/engine/WrBlUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "drivers/engine/tests/loop_model.h"
#include "protocol/checksum.h"
#include "protocol/records.h"
#include "protocol/testing/reference_stream.h"

namespace wrbl_test {
namespace {

using protocol::kHeaderBytes;
using protocol::testing::ReferenceAudioStream;

std::vector<unsigned char> RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<unsigned char> out(n);
  for (auto& b : out) b = static_cast<unsigned char>(byte(rng));
  return out;
}

HeaderBlock MakeHeader(std::uint32_t seed) {
  HeaderBlock header;
  const auto bytes = RandomBytes(kHeaderBytes, seed);
  std::copy(bytes.begin(), bytes.end(), header.bytes.begin());
  return header;
}

// The sum the first segment's checksum also covers: the header's on the parallel port, whose
// engine does not clear the provider's sum when the audio starts; none on USB.
unsigned char HeaderSum(const HeaderBlock& header, bool cleared) {
  return cleared ? 0 : protocol::Sum8(header.data(), header.size());
}

std::vector<unsigned char> Expected(const HeaderBlock& header,
                                    const std::vector<unsigned char>& audio, std::uint32_t segments,
                                    bool cleared) {
  std::vector<unsigned char> out(header.bytes.begin(), header.bytes.end());
  const auto rest = ReferenceAudioStream(audio, segments, HeaderSum(header, cleared));
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Pieces as the engine passes them: each its own exact-size allocation, so that a read outside
// a piece is caught by the address sanitizer.
struct Pieces {
  std::vector<std::unique_ptr<unsigned char[]>> storage;
  std::vector<ULONG> lengths;

  void Add(const unsigned char* bytes, ULONG len) {
    auto piece = std::make_unique<unsigned char[]>(len == 0 ? 1 : len);
    std::copy(bytes, bytes + len, piece.get());
    storage.push_back(std::move(piece));
    lengths.push_back(len);
  }
};

// Cuts `bytes` into pieces of the given lengths.
Pieces Cut(const std::vector<unsigned char>& bytes, const std::vector<ULONG>& lengths) {
  Pieces pieces;
  std::size_t pos = 0;
  for (ULONG len : lengths) {
    pieces.Add(bytes.data() + pos, len);
    pos += len;
  }
  return pieces;
}

struct Path {
  LoopModel::Audio audio;
  ULONG burst;
  std::string name;
};

std::vector<Path> Paths() {
  std::vector<Path> paths = {{LoopModel::Audio::kBlocks, kDefaultBurst, "67-byte blocks"}};
  if (kUsbBuild) {
    paths.push_back({LoopModel::Audio::kBursts, 1024, "bursts of 1024"});
    paths.push_back({LoopModel::Audio::kBursts, 128, "bursts of 128"});
  }
  return paths;
}

// Sends after the stream holds `stream` bytes: whole 64-byte blocks, or the three header blocks
// and then whole bursts.
std::size_t SendsFor(const Path& path, std::size_t stream) {
  if (path.audio == LoopModel::Audio::kBlocks) return stream / 64;
  return 3 + (stream - kHeaderBytes) / path.burst;
}

TEST(WRBL_SUITE(BlockProviderHeader), ThreeBlocksThenTheFourthFillFails) {
  const HeaderBlock header = MakeHeader(1);
  auto provider = MakeProvider();
  provider->SetHeader(header.data(), kHeaderBytes);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    Block67 block;
    block.bytes[0] = protocol::kHeaderBlockType;
    ASSERT_TRUE(provider->fill_67(block.data()));
    // The header's own bytes, no segment checksum among them.
    EXPECT_TRUE(std::equal(block.payload(), block.payload() + 64, header.data() + 64 * i));
    EXPECT_EQ(block.bytes[65], 0x00);
    EXPECT_TRUE(block.ChecksumValid());
    EXPECT_EQ(block.bytes, Block67::Make(protocol::kHeaderBlockType, header.data() + 64 * i).bytes);
  }
  Block67 fourth;
  fourth.bytes.fill(0xEE);
  fourth.bytes[0] = protocol::kHeaderBlockType;
  EXPECT_FALSE(provider->fill_67(fourth.data()));
  EXPECT_EQ(provider->out_, nullptr) << "the failed fill must leave no block open";
  EXPECT_TRUE(std::all_of(fourth.bytes.begin() + 1, fourth.bytes.end(),
                          [](unsigned char b) { return b == 0xEE; }));
  // The header's bytes are all in the running sum, none taken out by a checksum.
  EXPECT_EQ(static_cast<unsigned char>(provider->sum_), protocol::Sum8(header.data(), 192));
}

TEST(WRBL_SUITE(BlockProviderHeader), NoBlockFromAHeaderShorterThanOneBlock) {
  const HeaderBlock header = MakeHeader(2);
  for (ULONG len : {0u, 1u, 63u}) {
    SCOPED_TRACE(len);
    LoopModel model;
    EXPECT_FALSE(model.Start(header.data(), len, 1, 0));
    EXPECT_EQ(model.sends(), 0u);
  }
}

TEST(WRBL_SUITE(BlockProvider), NextTakesOneSourceByteIntoTheSum) {
  const unsigned char bytes[] = {0x10, 0xF5};
  auto provider = MakeProvider();
  provider->SetHeader(bytes, 2);
  EXPECT_EQ(provider->next(), 0x10);
  EXPECT_EQ(provider->next(), 0xF5);
  EXPECT_EQ(provider->sum_, 0x105u);
  EXPECT_EQ(provider->cur_, bytes + 2);
}

// Each case: the pieces as passed (the first one's `skip` bytes are not audio), the audio the
// stream must carry (a prefix of the pieces' bytes after the skip: pieces after the one that
// ends the audio are ignored), N, and the stream bytes produced after each piece, header
// included. Boundaries covered: a piece ending inside a segment, exactly on a boundary (its
// checksum owed to what comes next), a segment split across pieces, a short piece ending the
// audio, skips inside, at and beyond the first piece, and an empty first piece.
struct StreamCase {
  const char* name;
  std::vector<ULONG> pieces;
  ULONG skip;
  std::size_t audio;
  std::uint32_t segments;
  std::vector<std::size_t> stream_after;
};

const StreamCase kStreamCases[] = {
    // 192 + 300 + the first checksum.
    {"one piece of 300 then the end", {300}, 0, 300, 2, {493}},
    // The checksum of the first segment is owed after the first piece and is the first byte the
    // second one gives: 447, then 447 + 1 + 100.
    {"a piece ends on a boundary, the next one follows", {255, 100}, 0, 355, 2, {447, 548}},
    // The second checksum is owed to the completion: 192 + 510 + 1.
    {"a piece ends on a boundary, then the end", {510}, 0, 510, 3, {703}},
    // The second segment runs from byte 255 of the first piece into the second piece.
    {"a segment split across pieces", {300, 400}, 0, 700, 3, {493, 894}},
    {"a segment split across three pieces", {300, 300, 300}, 0, 900, 4, {493, 794, 1095}},
    // 100 bytes are fewer than the 210 the open segment misses: the audio ends, 500 are ignored.
    {"a short piece ends the audio", {300, 100, 500}, 0, 400, 2, {493, 593, 593}},
    {"the skip inside the first piece", {1000, 300}, 100, 1200, 5, {1095, 1396}},
    // No audio is left in the first piece: it is shorter than a segment and ends the audio.
    {"a skip equal to the first piece", {100, 300}, 100, 0, 1, {192, 192}},
    {"a skip beyond the first piece", {100, 300}, 5000, 0, 1, {192, 192}},
    {"the largest skip", {100}, 0xFFFFFFFF, 0, 2, {192}},
    {"an empty first piece", {0}, 0, 0, 2, {192}},
    // An empty piece after a boundary does not end the audio: its owed checksum is still owed.
    {"an empty piece after a boundary", {255, 0, 100}, 0, 355, 2, {447, 447, 548}},
    {"an empty piece inside a segment ends the audio", {300, 0, 100}, 0, 300, 2, {493, 493, 493}},
    {"a full piece, then the short last one", {65536, 1000}, 0, 66536, 261, {65985, 66989}},
    {"padding segments after the audio", {10}, 0, 10, 4, {202}},
};

TEST(WRBL_SUITE(BlockProviderStream), MatchesTheReferenceStream) {
  const HeaderBlock header = MakeHeader(3);
  for (const StreamCase& c : kStreamCases) {
    for (const Path& path : Paths()) {
      SCOPED_TRACE(std::string(c.name) + ", " + path.name);
      std::size_t total = 0;
      for (ULONG len : c.pieces) total += len;
      const auto bytes = RandomBytes(total, 77);
      Pieces pieces = Cut(bytes, c.pieces);
      const std::size_t skip = std::min<std::size_t>(c.skip, c.pieces.empty() ? 0 : c.pieces[0]);
      const std::vector<unsigned char> audio(bytes.begin() + skip, bytes.begin() + skip + c.audio);

      LoopModel model(path.audio, path.burst);
      ASSERT_TRUE(model.Start(header.data(), kHeaderBytes, c.segments, c.skip));
      EXPECT_EQ(model.sends(), 3u);
      for (std::size_t i = 0; i < c.pieces.size(); ++i) {
        SCOPED_TRACE("piece " + std::to_string(i));
        ASSERT_TRUE(model.Piece(pieces.storage[i].get(), pieces.lengths[i]));
        EXPECT_EQ(model.sends(), SendsFor(path, c.stream_after[i]));
      }
      ASSERT_TRUE(model.Finish());
      EXPECT_EQ(model.accepted(), Expected(header, audio, c.segments, kUsbBuild));
    }
  }
}

// The literal stream of one piece of 300 bytes and the end, by its positions after the header.
TEST(WRBL_SUITE(BlockProviderStream), ThreeHundredBytesThenTheEnd) {
  const HeaderBlock header = MakeHeader(4);
  const auto audio = RandomBytes(300, 5);
  LoopModel model;
  ASSERT_TRUE(model.Start(header.data(), kHeaderBytes, 3, 0));
  ASSERT_TRUE(model.Piece(audio.data(), 300));
  ASSERT_TRUE(model.Finish());
  const auto& s = model.accepted();
  ASSERT_EQ(s.size(), 192u + 3 * 256);
  const unsigned char first_sum = protocol::Sum8(audio.data(), 255, HeaderSum(header, kUsbBuild));
  EXPECT_TRUE(std::equal(audio.begin(), audio.begin() + 255, s.begin() + 192));
  EXPECT_EQ(s[192 + 255], static_cast<unsigned char>(~first_sum));
  EXPECT_TRUE(std::equal(audio.begin() + 255, audio.end(), s.begin() + 192 + 256));
  EXPECT_TRUE(std::all_of(s.begin() + 192 + 301, s.begin() + 192 + 511,
                          [](unsigned char b) { return b == 0; }));  // 210 zero bytes
  EXPECT_EQ(s[192 + 511], CalculateChecksum(audio.data() + 255, audio.data() + 300));
  EXPECT_TRUE(std::all_of(s.begin() + 192 + 512, s.begin() + 192 + 767,
                          [](unsigned char b) { return b == 0; }));
  EXPECT_EQ(s[192 + 767], 0xFF);
}

// Whether the first segment's checksum covers the header depends only on the engine clearing
// the sum: the provider itself carries it over from the header.
TEST(WRBL_SUITE(BlockProviderStream), FirstSegmentChecksumCoversTheHeaderUnlessTheSumIsCleared) {
  HeaderBlock header;
  header.bytes.fill(0x01);                            // sums to 0xC0
  const std::vector<unsigned char> audio(255, 0x01);  // sums to 0xFF
  struct Case {
    bool cleared;
    unsigned char checksum;
  };
  const Case cases[] = {{false, static_cast<unsigned char>(~(0xC0 + 0xFF))}, {true, 0x00}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cleared);
    LoopModel model;
    ASSERT_TRUE(model.Start(header.data(), kHeaderBytes, 1, 0, c.cleared));
    ASSERT_TRUE(model.Piece(audio.data(), 255));
    ASSERT_TRUE(model.Finish());
    ASSERT_EQ(model.accepted().size(), 192u + 256);
    EXPECT_EQ(model.accepted()[192 + 255], c.checksum);
  }
}

// A block that finish starts carries the unit's current block type, whatever its buffer held:
// here both buffers held header blocks of type 2.
TEST(WRBL_SUITE(WriteBlockUnitFinish), UsesTheCurrentBlockType) {
  const HeaderBlock header = MakeHeader(6);
  for (unsigned char type : {protocol::kAudioBlockType, static_cast<unsigned char>(9)}) {
    SCOPED_TRACE(static_cast<int>(type));
    LoopModel model;
    WriteBlockUnit& unit = model.unit();
    ASSERT_TRUE(model.Start(header.data(), kHeaderBytes, 1, 0));
    ASSERT_EQ(unit.state_, WriteBlockUnit::states_.a_rep);
    ASSERT_EQ(unit.buf_b_[0], protocol::kHeaderBlockType);
    unit.block_type_ = type;
    model.provider().SetBuffer(nullptr, 0, 0);
    unit.state_->finish(&unit);
    const unsigned char* b = unit.state_->next(&unit);
    ASSERT_EQ(b, unit.buf_b_);
    unit.state_->finish(&unit);
    const unsigned char* a = unit.state_->next(&unit);
    ASSERT_EQ(a, unit.buf_a_);
    for (const unsigned char* block : {a, b}) {
      EXPECT_EQ(block[0], type);
      EXPECT_EQ(block[66], CalculateChecksum(block, block + 66));
    }
  }
}

// Once the audio has ended, a piece is ignored at every point of the filler, also when the zero
// bytes of the last segment are all out and only its checksum is still due. A one-byte header
// puts that point on a block boundary: 1 + 100 audio bytes + 155 zero bytes = 4 blocks.
TEST(WRBL_SUITE(BlockProviderStream), APieceAfterTheEndIsIgnoredWhileTheFillerRuns) {
  const unsigned char header[1] = {0x40};
  const auto audio = RandomBytes(100, 10);
  const auto late = RandomBytes(300, 11);
  auto provider = MakeProvider();
  Block67 block;
  block.bytes[0] = protocol::kAudioBlockType;
  provider->SetHeader(header, 1);
  EXPECT_FALSE(provider->fill_67(block.data()));
  provider->SetBuffer(audio.data(), 100, 0);  // shorter than a segment: the audio ends here
  EXPECT_TRUE(provider->fill_67(block.data()));
  EXPECT_FALSE(provider->fill_67(block.data()));
  provider->SetBuffer(nullptr, 0, 0);
  for (int i = 0; i < 3; ++i) {
    provider->finish_67(block.data());
    provider->SetBuffer(late.data(), 300, 0);
  }
  EXPECT_EQ(provider->mode_, 0) << "only the checksum is due";
  provider->SetBuffer(late.data(), 300, 0);
  EXPECT_FALSE(provider->fill_67(block.data()));
  provider->finish_67(block.data());
  const unsigned char sum = protocol::Sum8(audio.data(), 100, header[0]);
  EXPECT_EQ(block.payload()[0], static_cast<unsigned char>(~sum));
  EXPECT_TRUE(std::all_of(block.payload() + 1, block.payload() + 64,
                          [](unsigned char b) { return b == 0; }));
  EXPECT_TRUE(block.ChecksumValid());
}

#if defined(ZELTO_BUILD_USB)
// The engine lowers burst_len_ for the last bursts of a track; a burst opened before that is
// completed to the length it was opened with, and only the next one is shorter.
TEST(WRBL_SUITE(BlockProviderBursts), AnOpenBurstKeepsItsLength) {
  const auto audio = RandomBytes(600, 8);
  const auto stream = ReferenceAudioStream(audio, 8);
  auto provider = MakeProvider(1024);
  std::vector<unsigned char> a(1024 + 16, 0xEE), b(1024 + 16, 0xEE);
  provider->SetBuffer(audio.data(), 600, 0);
  ASSERT_FALSE(provider->fill_burst(a.data()));  // 602 stream bytes: the burst stays open
  provider->burst_len_ = 256;
  provider->SetBuffer(nullptr, 0, 0);
  provider->finish_burst(a.data());
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 1024, stream.begin()));
  EXPECT_EQ(a[1024], 0xEE);
  provider->finish_burst(b.data());
  EXPECT_TRUE(std::equal(b.begin(), b.begin() + 256, stream.begin() + 1024));
  EXPECT_EQ(b[256], 0xEE) << "a burst opened after the change has the new length";
  provider->finish_burst(a.data());
  EXPECT_TRUE(std::equal(a.begin(), a.begin() + 256, stream.begin() + 1280));
}

TEST(WRBL_SUITE(BlockProviderBursts), BurstSizeIsLimitedTo8192) {
  struct Case {
    ULONG burst;
    ULONG size;
  };
  const Case cases[] = {{1024, 1024}, {8192, 8192}, {8193, 8192}, {0xFFFFFFFF, 8192}, {67, 67}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.burst);
    BlockProvider provider(kSegLen, c.burst);
    EXPECT_EQ(provider.burst_size_, c.size);
    EXPECT_EQ(provider.burst_len_, c.size);
    provider.burst_len_ = 64;
    provider.Reset();
    EXPECT_EQ(provider.burst_len_, c.size);
  }
}
#endif

// Random audio lengths, piece splits and skips: what the device accepts is always the header,
// the audio, zero fill and correct segment checksums. Refused blocks are sent again and change
// nothing in the stream.
TEST(WRBL_SUITE(BlockProviderStream), PropertyRandomSplitsGiveTheReferenceStream) {
  std::mt19937 rng(20240611);
  auto pick = [&rng](std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
  };
  const HeaderBlock header = MakeHeader(9);
  const ULONG bursts[] = {128, 256, 1024, 4096, 8192};
  for (int iteration = 0; iteration < 400; ++iteration) {
    const std::size_t audio_len = pick(0, 20) == 0 ? pick(60000, 140000) : pick(0, 3000);
    const auto skip = static_cast<ULONG>(pick(0, 600));
    std::vector<ULONG> lengths;
    std::size_t stream_audio = audio_len;
    bool ended = false;
    if (pick(0, 30) == 0) {
      // A first piece no longer than the skip: it gives no audio and ends it.
      lengths.push_back(static_cast<ULONG>(pick(0, skip == 0 ? 0 : skip - 1)));
      stream_audio = 0;
      ended = true;
    } else {
      // Every piece holds at least what the open segment misses, and so does not end the audio,
      // unless it is the last one. The first piece carries the skip bytes in front.
      std::size_t taken = 0;
      while (true) {
        const std::size_t left = audio_len - taken;
        const std::size_t missing = taken == 0 ? 255 : (taken % 255 == 0 ? 0 : 255 - taken % 255);
        std::size_t len = 0;
        switch (pick(0, 5)) {
          case 0:
            len = left;
            break;
          case 1:  // up to a boundary
            len = std::min(left, missing + 255 * pick(0, 3));
            break;
          case 2:
            len = std::min<std::size_t>(left, 65536);
            break;
          default:
            len = pick(std::min(missing, left), left);
            break;
        }
        len = std::max(len, std::min(missing, left));
        lengths.push_back(static_cast<ULONG>(len + (taken == 0 && lengths.empty() ? skip : 0)));
        taken += len;
        if (len < missing) {
          ended = true;
          break;
        }
        if (taken == audio_len) break;
      }
    }
    if (ended && pick(0, 2) == 0) lengths.push_back(static_cast<ULONG>(pick(0, 3000)));

    std::size_t total = 0;
    for (ULONG len : lengths) total += len;
    const auto bytes = RandomBytes(total, static_cast<std::uint32_t>(iteration));
    const std::size_t first_skip = std::min<std::size_t>(skip, lengths[0]);
    const std::vector<unsigned char> audio(bytes.begin() + first_skip,
                                           bytes.begin() + first_skip + stream_audio);
    const auto segments = static_cast<std::uint32_t>((stream_audio + 254) / 255 + pick(0, 3));

    const bool use_bursts = kUsbBuild && pick(0, 1) == 1;
    const ULONG burst = bursts[pick(0, 4)];
    SCOPED_TRACE("iteration " + std::to_string(iteration) + ", audio " +
                 std::to_string(stream_audio) + ", pieces " + std::to_string(lengths.size()) +
                 ", skip " + std::to_string(skip) + (use_bursts ? ", bursts " : ", blocks ") +
                 std::to_string(burst));
    LoopModel model(use_bursts ? LoopModel::Audio::kBursts : LoopModel::Audio::kBlocks, burst, 2);
    if (!use_bursts) {
      // At most ten refusals in the download and at most two in a row.
      int refusals = 0;
      for (int i = 0; i < 3000; ++i) {
        const bool refuse = refusals < 10 && pick(0, 40) == 0;
        model.refusals().push_back(refuse);
        if (refuse) {
          ++refusals;
          model.refusals().push_back(false);
        }
      }
    }
    const bool cleared = pick(0, 1) == 1;
    Pieces pieces = Cut(bytes, lengths);
    ASSERT_TRUE(model.Start(header.data(), kHeaderBytes, segments, skip, cleared));
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      ASSERT_TRUE(model.Piece(pieces.storage[i].get(), pieces.lengths[i]));
    }
    ASSERT_TRUE(model.Finish());
    ASSERT_EQ(model.accepted(), Expected(header, audio, segments, cleared));
  }
}

}  // namespace
}  // namespace wrbl_test
