#include "server/track/eqblock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

std::array<unsigned char, 4> BytesOf(const EqBlock& b) {
  std::array<unsigned char, 4> out;
  std::memcpy(out.data(), &b, 4);
  return out;
}

// The tone page's range ends, flat, mixed signs, cuts that truncate toward zero, boosts past
// the page's range (low byte only).
TEST(EqBlock, MakeEqBlock) {
  struct Case {
    int bass, treble;
    unsigned char end_pause;
    std::array<unsigned char, 4> bytes;
  };
  const Case cases[] = {
      {0, 0, 12, {0x00, 0x00, 0x80, 0x0C}},     {15, 15, 12, {0x61, 0x5E, 0xE9, 0x0C}},
      {-15, -15, 12, {0x9F, 0xA2, 0x80, 0x0C}}, {10, -5, 12, {0x40, 0xE1, 0xC6, 0x0C}},
      {-3, -1, 12, {0xED, 0xFA, 0x80, 0x0C}},   {10, 6, 12, {0x40, 0x25, 0xC6, 0x0C}},
      {-1, 1, 0, {0xFA, 0x06, 0x87, 0x00}},     {0, -20, 200, {0x00, 0x82, 0x80, 0xC8}},
      {20, 0, 12, {0x81, 0x00, 0x0C, 0x0C}},  // 129 and 128 + 140 = 268, low bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.bass << " " << c.treble);
    EqBlock block{};
    EXPECT_EQ(MakeEqBlock(&block, c.bass, c.treble, c.end_pause), &block);
    EXPECT_EQ(BytesOf(block), c.bytes);
  }
}

TEST(EqBlock, DefaultBlock) {
  EXPECT_EQ(BytesOf(DefaultEqBlock), (std::array<unsigned char, 4>{0x42, 0x24, 0xD2, 0x0C}));
  EXPECT_EQ(EqBassToDb(DefaultEqBlock.Bass), 10);
  EXPECT_EQ(EqTrebleToDb(DefaultEqBlock.Treble), 6);
}

TEST(EqBlock, BackToDecibels) {
  struct Case {
    int byte;
    int bass_db, treble_db;
  };
  const Case cases[] = {
      {0, 0, 0},        {0x42, 10, 10}, {0x24, 6, 6},    {97, 15, 15}, {-97, -15, -15},
      {3, 0, 0},        {4, 1, 1},      {-3, 0, 0},      {-4, -1, -1}, {127, 20, 20},
      {-128, -20, -20}, {94, 15, 15},   {-94, -15, -15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.byte);
    EXPECT_EQ(EqBassToDb(static_cast<std::int8_t>(c.byte)), c.bass_db);
    EXPECT_EQ(EqTrebleToDb(static_cast<std::int8_t>(c.byte)), c.treble_db);
  }
}

TEST(EqBlock, EveryPageSettingConvertsBack) {
  for (int bass = -15; bass <= 15; ++bass) {
    for (int treble = -15; treble <= 15; ++treble) {
      EqBlock block{};
      MakeEqBlock(&block, bass, treble, kStandardEndPause);
      ASSERT_EQ(EqBassToDb(block.Bass), bass) << bass << " " << treble;
      ASSERT_EQ(EqTrebleToDb(block.Treble), treble) << bass << " " << treble;
      ASSERT_EQ(block.Prefactor, bass < 0 && treble < 0 ? 128 : 128 + 7 * std::max(bass, treble));
    }
  }
}

}  // namespace
