#include "protocol/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "protocol/checksum.h"
#include "protocol/packets.h"
#include "protocol/testing/reference_stream.h"

namespace protocol {
namespace {

TEST(Checksum, IsTheInvertedEightBitSum) {
  EXPECT_EQ(CalculateChecksum(nullptr, nullptr), 0xFF);  // the empty run
  const unsigned char release[] = {0x12, 0x00};
  EXPECT_EQ(CalculateChecksum(release, release + 2), 0xED);
  const unsigned char end[] = {0x06, 0x00};
  EXPECT_EQ(CalculateChecksum(end, end + 2), 0xF9);
  // The sum wraps at 8 bits: 0x80 + 0x80 + 0x01 = 0x101 -> 0x01 -> 0xFE.
  const unsigned char wrap[] = {0x80, 0x80, 0x01};
  EXPECT_EQ(CalculateChecksum(wrap, wrap + 3), 0xFE);
  std::vector<unsigned char> zeros(255, 0);
  EXPECT_EQ(CalculateChecksum(zeros.data(), zeros.data() + zeros.size()), 0xFF);
}

// Sum8 adds in lanes of 32 and 8 bytes and then byte by byte: every length around those widths,
// from every start value and alignment, must give the plain byte-by-byte sum.
TEST(Checksum, Sum8IsThePlainSumAtEveryLengthAndAlignment) {
  std::vector<unsigned char> bytes(400);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 151 + 7);
  for (std::size_t offset = 0; offset < 3; ++offset) {
    for (std::size_t length = 0; length + offset <= bytes.size(); ++length) {
      SCOPED_TRACE(::testing::Message() << "offset " << offset << ", length " << length);
      const unsigned char* p = bytes.data() + offset;
      const unsigned char start = static_cast<unsigned char>(length * 3);
      unsigned char expected = start;
      for (std::size_t i = 0; i < length; ++i)
        expected = static_cast<unsigned char>(expected + p[i]);
      ASSERT_EQ(Sum8(p, length, start), expected);
    }
  }
  static_assert(Sum8(nullptr, 0, 0x42) == 0x42);
}

TEST(EnginePackets, ReleaseAndEndCarryTheirChecksums) {
  EXPECT_EQ(kReleasePacket, (std::array<unsigned char, 3>{0x12, 0x00, 0xED}));
  EXPECT_EQ(kEndPacket, (std::array<unsigned char, 3>{0x06, 0x00, 0xF9}));
  EXPECT_EQ(kReleasePacket[2], CalculateChecksum(kReleasePacket.data(), kReleasePacket.data() + 2));
  EXPECT_EQ(kEndPacket[2], CalculateChecksum(kEndPacket.data(), kEndPacket.data() + 2));
}

TEST(EnginePackets, StartPacketTakesLowBytesOfTheStartRecord) {
  struct Case {
    std::uint32_t bursts;
    std::uint32_t last_burst_bytes;
    StartPacket expected;
  };
  const Case cases[] = {
      {5, 0x300, {0x01, 0x05, 0x00, 0x00, 0x00, 0x03, 0xF6}},
      // The top byte of the burst count and the top half of the byte count are not sent.
      {0x01123456,
       0x00AB0100,
       {0x01, 0x56, 0x34, 0x12, 0x00, 0x01,
        static_cast<unsigned char>(~(0x01 + 0x56 + 0x34 + 0x12 + 0x00 + 0x01))}},
      {0, 0, {0x01, 0, 0, 0, 0, 0, 0xFE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bursts);
    DownloadStartBlock start;
    start.set_bursts(c.bursts);
    start.set_last_burst_bytes(c.last_burst_bytes);
    EXPECT_EQ(MakeStartPacket(start), c.expected);
    EXPECT_EQ(start.bytes[DownloadStartBlock::kBurstsOffset], static_cast<unsigned char>(c.bursts));
  }
}

TEST(EnginePackets, BurstAnnounceCountsSixtyFourBytePackets) {
  EXPECT_EQ(MakeBurstAnnounce(1024), (BurstAnnounce{0x04, 0x10, 0x00}));
  EXPECT_EQ(MakeBurstAnnounce(256), (BurstAnnounce{0x04, 0x04, 0x00}));
  EXPECT_EQ(MakeBurstAnnounce(8192), (BurstAnnounce{0x04, 0x80, 0x00}));
  EXPECT_EQ(MakeBurstAnnounce(64 * 0x1234), (BurstAnnounce{0x04, 0x34, 0x12}));
}

TEST(Records, FieldsSitAtTheirOffsetsLittleEndian) {
  ReadStatusBlock status;
  status.bytes = {0x07, 0x0D, 0x78, 0x56, 0x34, 0x12, 3, 180, 0xAA, 0x03, 0xBB, 0};
  status.SealChecksum();
  EXPECT_TRUE(status.ChecksumValid());
  EXPECT_EQ(status.failed_command(), 7);
  EXPECT_EQ(status.device_error(), 13);
  EXPECT_EQ(status.free_units(), 0x12345678u);
  EXPECT_EQ(status.track_count(), 3);
  EXPECT_EQ(status.battery_level(), 180);
  EXPECT_EQ(status.power_flags(),
            ReadStatusBlock::kPowerBatteryLow | ReadStatusBlock::kPowerExternal);
  status.bytes[5] ^= 1;
  EXPECT_FALSE(status.ChecksumValid());

  ReadParametersBlock params;
  params.bytes = {4, 0x03, 0x34, 0x12, 0xEE, 0x00, 0x10, 0x00, 0x00, 0};
  params.SealChecksum();
  EXPECT_TRUE(params.ChecksumValid());
  EXPECT_EQ(params.unit_size(), 4);
  EXPECT_TRUE(params.non_volatile());
  EXPECT_TRUE(params.is_pelorivane());
  EXPECT_EQ(params.firmware_word(), 0x1234);
  EXPECT_EQ(params.total_units(), 0x1000u);

  DownloadStartBlock start;
  start.set_skip(0x11223344);
  start.set_segments(4);
  start.set_resend_limit(2);
  EXPECT_EQ(start.bytes[192], 0x44);
  EXPECT_EQ(start.bytes[195], 0x11);
  EXPECT_EQ(start.skip(), 0x11223344u);
  EXPECT_EQ(start.segments(), 4u);
  EXPECT_EQ(start.resend_limit(), 2u);
  EXPECT_EQ(start.bytes[208], 2);
  EXPECT_EQ(start.acknowledgements_due(), 17u);  // 4N + 1
}

TEST(Records, Block67IsTypePayloadZeroChecksum) {
  unsigned char payload[64];
  std::iota(payload, payload + 64, 1);
  const Block67 b = Block67::Make(kAudioBlockType, payload);
  EXPECT_EQ(b.type(), 3);
  EXPECT_EQ(b.bytes[1], 1);
  EXPECT_EQ(b.bytes[64], 64);
  EXPECT_EQ(b.bytes[65], 0);
  // 3 + (1 + ... + 64) = 3 + 2080 = 2083; 2083 mod 256 = 35; ~35 = 0xDC.
  EXPECT_EQ(b.bytes[66], 0xDC);
  EXPECT_TRUE(b.ChecksumValid());
}

using testing::ReferenceAudioStream;

TEST(Stream, TenBytesOfAudioInFourSegments) {
  std::vector<unsigned char> audio(10);
  std::iota(audio.begin(), audio.end(), 0x10);
  const auto stream = ReferenceAudioStream(audio, 4, 0);
  ASSERT_EQ(stream.size(), 1024u);
  EXPECT_TRUE(std::equal(audio.begin(), audio.end(), stream.begin()));
  EXPECT_TRUE(
      std::all_of(stream.begin() + 10, stream.begin() + 255, [](auto b) { return b == 0; }));
  EXPECT_EQ(stream[255], CalculateChecksum(audio.data(), audio.data() + audio.size()));
  for (int s = 1; s < 4; ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(stream[s * 256 + 255], 0xFF);  // a padding segment
  }
}

TEST(Stream, ParallelPortFirstSegmentSumsTheHeaderToo) {
  HeaderBlock header;
  for (std::size_t i = 0; i < header.size(); ++i)
    header.bytes[i] = static_cast<unsigned char>(i * 7);
  const unsigned char s = Sum8(header.data(), header.size());
  std::vector<unsigned char> audio(300, 0x5A);
  const auto lpt = ReferenceAudioStream(audio, 2, s);
  const auto usb = ReferenceAudioStream(audio, 2, 0);
  const unsigned char segment_sum = Sum8(audio.data(), 255);
  EXPECT_EQ(lpt[255], static_cast<unsigned char>(~(s + segment_sum)));
  EXPECT_EQ(usb[255], static_cast<unsigned char>(~segment_sum));
  EXPECT_EQ(lpt[511], usb[511]);  // later segments cover their own bytes only
}

}  // namespace
}  // namespace protocol
