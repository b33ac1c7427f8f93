// The 4-byte tone block of a Kelvadro track header: bass and treble corrections, the prefactor
// that keeps the boosted signal from clipping, and the pause after the track.
#pragma once

#include <cstdint>

#include "platform/win32/types.h"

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

// The registry values under the EQ_Settings key, one REG_DWORD per byte of the block.
extern const char* const kEqValueBass;       // "Bass"
extern const char* const kEqValueTreble;     // "Treble"
extern const char* const kEqValuePrefactor;  // "Prefactor"
extern const char* const kEqValueEndPause;   // "EndPause"

// *out := DefaultEqBlock, then each byte whose value is a 4-byte REG_DWORD takes that value's low
// byte. A missing value, or one of another type or size, keeps the default's byte. `key` is the
// open EQ_Settings key.
void LoadEqSettings(EqBlock* out, HKEY key);

// Writes the four values: Bass, Treble and Prefactor sign-extended to 32 bits, EndPause
// zero-extended. Failures are not reported; loading reads the low byte, so either extension
// gives the same block back.
void SaveEqSettings(const EqBlock* block, HKEY key);
