#include "drivers/engine/WrBlUnit.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "platform/kernel/pool.h"
#include "protocol/records.h"

ZELTO_ENGINE_BEGIN

namespace {

constexpr std::size_t kBlockStreamBytes = protocol::kBlockPayload;

// Copies `n` source bytes to the output and returns their sum, in one pass. Each 16-byte chunk is
// read once as eight 16-bit words, stored, and its even and odd bytes added into 16-bit lanes:
// fixed-count loops over plain arrays, which the compiler turns into vector instructions. The
// lanes are folded into the total before they can overflow. A run that does not end on a chunk
// takes its last 16 bytes again, the ones already taken masked out of the sum.
inline ULONG CopyAndSum(unsigned char* __restrict out, const unsigned char* __restrict in,
                        std::size_t n) {
  constexpr std::size_t kChunk = 16;
  constexpr std::size_t kWords = kChunk / 2;
  // A chunk adds at most 2 x 255 to each lane.
  constexpr std::size_t kChunksPerFold = 0xFFFF / (2 * 0xFF);
  // 16 bytes from offset k: 0x00 for the first 16 - k bytes of a chunk, 0xFF for its last k.
  static constexpr auto kTailMask = [] {
    std::array<unsigned char, 2 * kChunk> mask{};
    for (std::size_t j = kChunk; j < mask.size(); ++j) mask[j] = 0xFF;
    return mask;
  }();

  std::uint32_t total = 0;
  if (n < kChunk) {
    for (std::size_t i = 0; i < n; ++i) {
      out[i] = in[i];
      total += in[i];
    }
    return total;
  }
  const auto add = [](std::uint16_t(&lanes)[kWords], const std::uint16_t(&words)[kWords]) {
    for (std::size_t j = 0; j < kWords; ++j) {
      lanes[j] = static_cast<std::uint16_t>(lanes[j] + (words[j] & 0xFF) + (words[j] >> 8));
    }
  };
  const auto fold = [&total](const std::uint16_t(&lanes)[kWords]) {
    for (const std::uint16_t lane : lanes) total += lane;
  };
  std::size_t i = 0;
  while (n - i >= kChunk) {
    std::uint16_t lanes[kWords] = {};
    const std::size_t chunks = std::min((n - i) / kChunk, kChunksPerFold);
    for (const std::size_t end = i + chunks * kChunk; i != end; i += kChunk) {
      std::uint16_t words[kWords];
      std::memcpy(words, in + i, kChunk);
      std::memcpy(out + i, words, kChunk);
      add(lanes, words);
    }
    fold(lanes);
  }
  if (i != n) {
    std::uint16_t words[kWords];
    std::uint16_t mask[kWords];
    std::uint16_t lanes[kWords] = {};
    std::memcpy(words, in + n - kChunk, kChunk);
    std::memcpy(out + n - kChunk, words, kChunk);
    std::memcpy(mask, kTailMask.data() + (n - i), kChunk);
    for (std::size_t j = 0; j < kWords; ++j)
      words[j] = static_cast<std::uint16_t>(words[j] & mask[j]);
    add(lanes, words);
    fold(lanes);
  }
  return total;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// BlockProvider

#if defined(ZELTO_BUILD_USB)
BlockProvider::BlockProvider(ULONG seg_len, ULONG burst)
    : seg_len_(seg_len), burst_size_(burst < kMaxBurst ? burst : kMaxBurst) {
  Reset();
}
#else
BlockProvider::BlockProvider(ULONG seg_len) : seg_len_(seg_len) {
  Reset();
}
#endif

void BlockProvider::Reset() {
  cur_ = nullptr;
  seg_end_ = nullptr;
  carry_end_ = 0;
  end_ = nullptr;
  out_ = nullptr;
  out_end_ = nullptr;
  sum_ = 0;
  mode_ = -1;
  block_sum_ = 0;
#if defined(ZELTO_BUILD_USB)
  burst_len_ = burst_size_;
#endif
}

void BlockProvider::SetHeader(const unsigned char* data, ULONG len) {
  mode_ = -1;
  cur_ = data;
  end_ = data + len;
  seg_end_ = end_;
}

void BlockProvider::SetBuffer(const unsigned char* data, ULONG len, ULONG skip) {
  if (mode_ >= 0) return;  // the audio has ended; later pieces are not part of it
  // A skip beyond the piece leaves out the whole piece and nothing more: the piece is then
  // shorter than the open segment and ends the audio.
  if (skip > len) skip = len;
  // The bytes still missing from the open segment. carry_end_ was counted from this end_.
  const ULONG remaining =
      carry_end_ != 0 ? static_cast<ULONG>(carry_end_ - reinterpret_cast<std::uintptr_t>(end_))
                      : seg_len_;
  cur_ = data + skip;
  end_ = data + len;
  if (mode_ == -2) {
    // The previous source ended on a boundary: its checksum is the first byte due.
    seg_end_ = cur_;
    return;
  }
  const auto available = static_cast<ULONG>(end_ - cur_);
  if (remaining > available) {
    mode_ = static_cast<LONG>(remaining - available);
    seg_end_ = end_;
  } else {
    seg_end_ = cur_ + remaining;
    mode_ = -2;
  }
}

unsigned char BlockProvider::next() {
  const unsigned char byte = *cur_++;
  sum_ += byte;
  return byte;
}

unsigned char BlockProvider::EmitChecksum() {
  const auto checksum = static_cast<unsigned char>(~sum_);
  sum_ = 0;
  return checksum;
}

unsigned char BlockProvider::next_action() {
  switch (mode_) {
    case -2: {
      // Move to the following boundary; when it lies beyond this source, remember how far.
      const auto left = static_cast<ULONG>(end_ - seg_end_);
      if (seg_len_ > left) {
        mode_ = -1;
        carry_end_ = reinterpret_cast<std::uintptr_t>(seg_end_) + seg_len_;
        seg_end_ = end_;
      } else {
        seg_end_ += seg_len_;
      }
      return EmitChecksum();
    }
    case 0:
      mode_ = static_cast<LONG>(seg_len_);
      return EmitChecksum();
    case -1:
      mode_ = static_cast<LONG>(seg_len_) - 1;
      return 0x00;
    default:
      --mode_;
      return 0x00;
  }
}

template <bool kBlockSum, bool kStopAtEnd>
bool BlockProvider::Stream() {
  while (out_ < out_end_) {
    if (cur_ == seg_end_) {
      // seg_end_ never lies beyond end_, so this is the only place the source can run out.
      if (kStopAtEnd && cur_ >= end_) return false;
      const unsigned char byte = next_action();
      if constexpr (kBlockSum) block_sum_ += byte;
      *out_++ = byte;
      continue;
    }
    // A run of source bytes up to the next boundary or the end of the output.
    auto run = static_cast<std::size_t>(seg_end_ - cur_);
    const auto room = static_cast<std::size_t>(out_end_ - out_);
    if (run > room) run = room;
    // Most runs of a block are its whole 64 bytes: a fixed count lets the copy unroll.
    const ULONG run_sum = run == kBlockStreamBytes ? CopyAndSum(out_, cur_, kBlockStreamBytes)
                                                   : CopyAndSum(out_, cur_, run);
    sum_ += run_sum;
    if constexpr (kBlockSum) block_sum_ += run_sum;
    cur_ += run;
    out_ += run;
  }
  return true;
}

void BlockProvider::OpenBlock(unsigned char* block) {
  out_ = block + 1;
  out_end_ = out_ + kBlockStreamBytes;
  block_sum_ = block[0];
}

void BlockProvider::CloseBlock() {
  out_end_[0] = 0x00;
  out_end_[1] = static_cast<unsigned char>(~block_sum_);
  out_ = nullptr;
}

bool BlockProvider::fill_67(unsigned char* block) {
  if (cur_ >= end_) return false;
  if (out_ == nullptr) OpenBlock(block);
  if (!Stream<true, true>()) return false;
  CloseBlock();
  return true;
}

void BlockProvider::finish_67(unsigned char* block) {
  if (out_ == nullptr) OpenBlock(block);
  Stream<true, false>();
  CloseBlock();
}

#if defined(ZELTO_BUILD_USB)
void BlockProvider::OpenBurst(unsigned char* burst) {
  out_ = burst;
  // The unit's buffers hold burst_size_ bytes, so no burst may be longer.
  out_end_ = burst + (burst_len_ < burst_size_ ? burst_len_ : burst_size_);
}

bool BlockProvider::fill_burst(unsigned char* burst) {
  if (cur_ >= end_) return false;
  if (out_ == nullptr) OpenBurst(burst);
  if (!Stream<false, true>()) return false;
  out_ = nullptr;
  return true;
}

void BlockProvider::finish_burst(unsigned char* burst) {
  if (out_ == nullptr) OpenBurst(burst);
  Stream<false, false>();
  out_ = nullptr;
}
#endif

// ---------------------------------------------------------------------------------------------
// WriteBlockUnit states

const unsigned char* WriteBlockUnit::StateBase::next(WriteBlockUnit*) const {
  return nullptr;
}
bool WriteBlockUnit::StateBase::recover(WriteBlockUnit*) const {
  return false;
}
bool WriteBlockUnit::StateBase::fill(WriteBlockUnit*) const {
  return true;
}
void WriteBlockUnit::StateBase::finish(WriteBlockUnit*) const {}
#if defined(ZELTO_BUILD_USB)
bool WriteBlockUnit::StateBase::fill_burst(WriteBlockUnit*) const {
  return true;
}
void WriteBlockUnit::StateBase::finish_burst(WriteBlockUnit*) const {}
#endif

namespace {

using StateBase = WriteBlockUnit::StateBase;
using StateSlot = const StateBase* WriteBlockUnit::StateSet::*;

enum class Buffer { kA, kB };

unsigned char* BufferOf(WriteBlockUnit* unit, Buffer buffer) {
  return buffer == Buffer::kA ? unit->buf_a_ : unit->buf_b_;
}

void MoveTo(WriteBlockUnit* unit, StateSlot to) {
  unit->state_ = WriteBlockUnit::states_.*to;
}

// A state with a free buffer: fill and finish put the next block or burst there.
template <Buffer kFree, StateSlot kFilled>
class FillsState : public StateBase {
 public:
  bool fill(WriteBlockUnit* unit) const override {
    if (!(kFree == Buffer::kA ? unit->fill_a() : unit->fill_b())) return false;
    MoveTo(unit, kFilled);
    return true;
  }
  void finish(WriteBlockUnit* unit) const override {
    unsigned char* block = BufferOf(unit, kFree);
    block[0] = unit->block_type_;
    unit->provider_.finish_67(block);
    MoveTo(unit, kFilled);
  }
#if defined(ZELTO_BUILD_USB)
  bool fill_burst(WriteBlockUnit* unit) const override {
    if (!unit->provider_.fill_burst(BufferOf(unit, kFree))) return false;
    MoveTo(unit, kFilled);
    return true;
  }
  void finish_burst(WriteBlockUnit* unit) const override {
    unit->provider_.finish_burst(BufferOf(unit, kFree));
    MoveTo(unit, kFilled);
  }
#endif
};

// A state with a filled buffer waiting: next sends it.
template <Buffer kWaiting, StateSlot kSent>
class SendsState : public StateBase {
 public:
  const unsigned char* next(WriteBlockUnit* unit) const override {
    MoveTo(unit, kSent);
    return BufferOf(unit, kWaiting);
  }
};

// A buffer waits and the other one, sent last, is held: recover makes the held one go again.
template <Buffer kWaiting, StateSlot kSent, StateSlot kRecovered>
class SendsOrRecoversState : public SendsState<kWaiting, kSent> {
 public:
  bool recover(WriteBlockUnit* unit) const override {
    if (!unit->allow_recover()) return false;
    MoveTo(unit, kRecovered);
    return true;
  }
};

using Set = WriteBlockUnit::StateSet;

}  // namespace

class WriteBlockUnit::EmptyStateBFP final : public FillsState<Buffer::kA, &Set::a_full> {};
class WriteBlockUnit::AFullStateBFP final : public SendsState<Buffer::kA, &Set::a_rep> {};
class WriteBlockUnit::ARepStateBFP final : public FillsState<Buffer::kB, &Set::b_full_a_rep> {};
class WriteBlockUnit::BFullARepStateBFP final
    : public SendsOrRecoversState<Buffer::kB, &Set::b_rep, &Set::a_next_b_full> {};
class WriteBlockUnit::ANextBFullStateBFP final : public SendsState<Buffer::kA, &Set::b_full_a_rep> {
};
class WriteBlockUnit::BRepStateBFP final : public FillsState<Buffer::kA, &Set::a_full_b_rep> {};
class WriteBlockUnit::AFullBRepStateBFP final
    : public SendsOrRecoversState<Buffer::kA, &Set::a_rep, &Set::b_next_a_full> {};
class WriteBlockUnit::BNextAFullStateBFP final : public SendsState<Buffer::kB, &Set::a_full_b_rep> {
};

// ---------------------------------------------------------------------------------------------
// WriteBlockUnit

WriteBlockUnit::StateSet WriteBlockUnit::states_{};
#if defined(ZELTO_BUILD_USB)
ULONG WriteBlockUnit::ref_count_ = 0;
#endif

namespace {

// The units of two USB devices are made and destroyed in their own request threads, possibly at
// the same moment; the shared state objects must be made once and destroyed after the last unit.
std::mutex& StatesLock() {
  static std::mutex lock;
  return lock;
}

template <class State>
bool MakeState(const StateBase*& slot) {
  slot = new (NonPagedPool) State;
  return slot != nullptr;
}

void DeleteState(const StateBase*& slot) {
  delete slot;
  slot = nullptr;
}

}  // namespace

bool WriteBlockUnit::CreateStates() {
  StateSet& s = states_;
  if (MakeState<EmptyStateBFP>(s.empty) && MakeState<AFullStateBFP>(s.a_full) &&
      MakeState<ARepStateBFP>(s.a_rep) && MakeState<BFullARepStateBFP>(s.b_full_a_rep) &&
      MakeState<ANextBFullStateBFP>(s.a_next_b_full) && MakeState<BRepStateBFP>(s.b_rep) &&
      MakeState<AFullBRepStateBFP>(s.a_full_b_rep) &&
      MakeState<BNextAFullStateBFP>(s.b_next_a_full)) {
    return true;
  }
  DestroyStates();
  return false;
}

void WriteBlockUnit::DestroyStates() {
  StateSet& s = states_;
  DeleteState(s.empty);
  DeleteState(s.a_full);
  DeleteState(s.a_rep);
  DeleteState(s.b_full_a_rep);
  DeleteState(s.a_next_b_full);
  DeleteState(s.b_rep);
  DeleteState(s.a_full_b_rep);
  DeleteState(s.b_next_a_full);
}

bool WriteBlockUnit::AcquireStates() {
  const std::lock_guard<std::mutex> guard(StatesLock());
#if defined(ZELTO_BUILD_USB)
  if (ref_count_ == 0 && !CreateStates()) return false;
  ++ref_count_;
  return true;
#else
  // The parallel-port driver has one engine and so one unit; a second one would destroy the
  // states under the first.
  if (states_.empty != nullptr) return false;
  return CreateStates();
#endif
}

void WriteBlockUnit::ReleaseStates() {
  const std::lock_guard<std::mutex> guard(StatesLock());
#if defined(ZELTO_BUILD_USB)
  if (--ref_count_ == 0) DestroyStates();
#else
  DestroyStates();
#endif
}

WriteBlockUnit* WriteBlockUnit::Create(BlockProvider& provider, ULONG block_resend_limit) {
  WriteBlockUnit* unit = new (NonPagedPool) WriteBlockUnit(provider, block_resend_limit);
  if (unit == nullptr) return nullptr;
  if (!unit->built_) {
    delete unit;
    return nullptr;
  }
  return unit;
}

WriteBlockUnit::WriteBlockUnit(BlockProvider& provider, ULONG block_resend_limit)
    : state_(nullptr),
      provider_(provider),
      block_resends_(0),
      block_resend_limit_(block_resend_limit),
      total_resends_(0),
      total_resend_limit_(kTotalResendLimit),
#if defined(ZELTO_BUILD_USB)
      buf_a_(nullptr),
      buf_b_(nullptr),
#else
      buf_a_{},
      buf_b_{},
#endif
      block_type_(protocol::kHeaderBlockType) {
#if defined(ZELTO_BUILD_USB)
  // The header travels in 67-byte blocks through the same buffers as the bursts.
  if (provider.burst_size_ < Block67::kSize) return;
  auto* buffers =
      static_cast<unsigned char*>(ExAllocatePool(NonPagedPool, 2 * provider.burst_size_));
  if (buffers == nullptr) return;
  buf_a_ = buffers;
  buf_b_ = buffers + provider.burst_size_;
#endif
  built_ = AcquireStates();
}

WriteBlockUnit::~WriteBlockUnit() {
  if (built_) ReleaseStates();
#if defined(ZELTO_BUILD_USB)
  if (buf_a_ != nullptr) ExFreePool(buf_a_);
#endif
}

const WriteBlockUnit::StateBase* WriteBlockUnit::InitialState() {
  return states_.empty;
}

void WriteBlockUnit::Initialize(unsigned char type) {
  state_ = InitialState();
  block_resends_ = 0;
  total_resends_ = 0;
  block_type_ = type;
  provider_.Reset();
}

bool WriteBlockUnit::fill_a() {
  buf_a_[0] = block_type_;
  return provider_.fill_67(buf_a_);
}

bool WriteBlockUnit::fill_b() {
  buf_b_[0] = block_type_;
  return provider_.fill_67(buf_b_);
}

bool WriteBlockUnit::allow_recover() {
  ++block_resends_;
  if (block_resends_ > block_resend_limit_) return false;
  ++total_resends_;
  if (total_resends_ > total_resend_limit_) return false;
  return true;
}

ZELTO_ENGINE_END
