// The 4-byte tone block of a Kelvadro track header: bass and treble corrections, the prefactor
// that keeps the boosted signal from clipping, and the pause after the track.
#pragma once

#include <cstdint>

struct EqBlock {
  std::int8_t Bass;
  std::int8_t Treble;
  std::uint8_t Prefactor;
  std::uint8_t EndPause;
};
static_assert(sizeof(EqBlock) == 4);

// The end pause of every block the system builds.
inline constexpr std::uint8_t kStandardEndPause = 12;

// 0x42 0x24 0xD2 0x0C: +10 dB bass, +6 dB treble.
extern const EqBlock DefaultEqBlock;

// Bass = dB x 647 / 100, Treble = dB x 633 / 100 (truncating toward zero), Prefactor = 128 + 7 x
// the larger boost (128 when both are cuts); each the low byte of the result. Returns out.
EqBlock* MakeEqBlock(EqBlock* out, int bassDb, int trebleDb, std::uint8_t endPause);

// The block's bytes back in whole decibels, rounded to the nearest.
int EqBassToDb(std::int8_t bass);
int EqTrebleToDb(std::int8_t treble);
