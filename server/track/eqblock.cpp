#include "server/track/eqblock.h"

#include <algorithm>

const EqBlock DefaultEqBlock = {0x42, 0x24, 0xD2, kStandardEndPause};

namespace {

// The low byte of a value that may lie outside the byte's range: dB values come from the tone
// page's sliders, but nothing stops a caller from passing more.
std::uint8_t LowByte(std::int64_t value) {
  return static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) & 0xFF);
}

int ToDb(std::int8_t byte, int half, int step) {
  const int b = byte;
  if (b > 0) return (100 * b + half) / step;
  if (b < 0) return (100 * b - half) / step;
  return 0;
}

}  // namespace

EqBlock* MakeEqBlock(EqBlock* out, int bassDb, int trebleDb, std::uint8_t endPause) {
  const std::int64_t larger = std::max(bassDb, trebleDb);
  const std::int64_t boost = std::max<std::int64_t>(7 * larger, 0);
  out->Prefactor = LowByte(128 + boost);
  // C++ division truncates toward zero, which is what the device's tables were made with.
  out->Bass = static_cast<std::int8_t>(LowByte(std::int64_t{bassDb} * 647 / 100));
  out->Treble = static_cast<std::int8_t>(LowByte(std::int64_t{trebleDb} * 633 / 100));
  out->EndPause = endPause;
  return out;
}

int EqBassToDb(std::int8_t bass) {
  return ToDb(bass, 323, 647);
}

int EqTrebleToDb(std::int8_t treble) {
  return ToDb(treble, 316, 633);
}
