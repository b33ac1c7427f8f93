#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "server/track/trackhdr.h"

namespace {

// Every field of the Kelvadro layout at its offset; nothing else touched.
TEST(HeaderLayout, KelvadroByteByByte) {
  HeaderBlock h;
  std::memcpy(KelvadroHeader::Name(h), "Z:\\a.mp3", 9);
  KelvadroHeader::SetLength(h, 0x04030201);
  KelvadroHeader::SetEq(h, EqBlock{0x61, 0x5E, 0xE9, 0x0C});

  std::array<unsigned char, 192> expected{};
  std::memcpy(expected.data(), "Z:\\a.mp3", 9);
  expected[172] = 0x01;
  expected[173] = 0x02;
  expected[174] = 0x03;
  expected[175] = 0x04;
  expected[176] = 0x61;
  expected[177] = 0x5E;
  expected[178] = 0xE9;
  expected[179] = 0x0C;
  EXPECT_EQ(h.bytes, expected);
  EXPECT_EQ(KelvadroHeader::Length(h), 0x04030201u);
  const EqBlock eq = KelvadroHeader::Eq(h);
  EXPECT_EQ(eq.Bass, 0x61);
  EXPECT_EQ(eq.Prefactor, 0xE9);
  static_assert(KelvadroHeader::kReservedOffset + 12 == 192);
}

// The Pelorivane's length field is unaligned at 187 and the end pause is the last byte.
TEST(HeaderLayout, PelorivaneByteByByte) {
  HeaderBlock h;
  PelorivaneHeader::SetLength(h, 0xA1B2C3D4);
  PelorivaneHeader::SetEndPause(h, 12);

  std::array<unsigned char, 192> expected{};
  expected[187] = 0xD4;
  expected[188] = 0xC3;
  expected[189] = 0xB2;
  expected[190] = 0xA1;
  expected[191] = 0x0C;
  EXPECT_EQ(h.bytes, expected);
  EXPECT_EQ(PelorivaneHeader::Length(h), 0xA1B2C3D4u);
  EXPECT_EQ(PelorivaneHeader::EndPause(h), 12);
  static_assert(3 * (PelorivaneHeader::kMaxNameLength + 1) <= PelorivaneHeader::kNamesAreaBytes);
}

TEST(AlbumBlock, BuiltEmptyWithTheOpcode) {
  SetAlbumNameBlockEx album;
  std::array<unsigned char, 57> expected{};
  expected[0] = 9;
  EXPECT_EQ(album.bytes, expected);
  std::memcpy(album.Name(), "Greatest Hits", 13);
  album.SealChecksum();
  // 9 + the letters of "Greatest Hits" (1271) = 1280, which is 0 as an 8-bit sum; NOT 0 = 0xFF.
  EXPECT_EQ(album.bytes[56], 0xFF);
  EXPECT_TRUE(album.ChecksumValid());
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(album.Name()), &album.bytes[1]);
}

}  // namespace
