// The block writer: what a track download sends, cut into 67-byte blocks (the header on both
// transports, the audio on the parallel port) or raw bursts (the audio on USB), and the two
// transmit buffers that let the next block be filled while the device answers the last one.
#pragma once

#include <cstdint>

#include "drivers/engine/engine_build.h"
#include "platform/kernel/ntdef.h"

ZELTO_ENGINE_BEGIN

// Turns the header and then the audio pieces of one download into the stream the device takes:
// the header as it stands, then the audio in 255-byte segments each followed by its checksum
// byte, then zero filler for as long as it is asked for. Pieces are read in place; each byte is
// stored once, into the block or burst being built, and nothing is allocated.
class BlockProvider {
 public:
#if defined(ZELTO_BUILD_USB)
  // Bursts never exceed this, whatever the pipe allows.
  static constexpr ULONG kMaxBurst = 8192;

  BlockProvider(ULONG seg_len, ULONG burst);
#else
  explicit BlockProvider(ULONG seg_len);
#endif
  BlockProvider(const BlockProvider&) = delete;
  BlockProvider& operator=(const BlockProvider&) = delete;

  void Reset();
  // Header mode: the bytes pass through without segment checksums.
  void SetHeader(const unsigned char* data, ULONG len);
  // The next audio piece, its first `skip` bytes left out; a skip beyond the piece leaves all of
  // it out. SetBuffer(nullptr, 0, 0) marks the end of the audio. Ignored once the audio has
  // ended.
  void SetBuffer(const unsigned char* data, ULONG len, ULONG skip);

  unsigned char next();
  unsigned char next_action();

  // `block` holds its type byte in byte 0. False when the source ran out first: the block stays
  // open and the next call, on the same buffer, goes on with it.
  bool fill_67(unsigned char* block);
  // Completes the open block, or a new one, from filler; used once the audio has ended.
  void finish_67(unsigned char* block);
#if defined(ZELTO_BUILD_USB)
  // As fill_67 and finish_67, for a burst of stream bytes only. A burst keeps the length it was
  // opened with (burst_len_ at that time).
  bool fill_burst(unsigned char* burst);
  void finish_burst(unsigned char* burst);
#endif

  // The engine reads and sets sum_, burst_len_ and burst_size_ directly; the rest is the
  // provider's own.

  const unsigned char* cur_;
  // At most end_: while the open segment ends beyond the current source, it equals end_.
  const unsigned char* seg_end_;
  // Where the open segment ends, counted on past the end of the previous source; 0 when there is
  // none. Held as an address value, since no pointer may point that far past a piece.
  std::uintptr_t carry_end_;
  const unsigned char* end_;
  ULONG seg_len_;
  ULONG sum_;
  // -1: no boundary inside the current source; -2: the next boundary is at seg_end_; n >= 0: the
  // audio has ended and n zero bytes remain before the next checksum byte.
  LONG mode_;
  unsigned char* out_;
  unsigned char* out_end_;
  ULONG block_sum_;
#if defined(ZELTO_BUILD_USB)
  // Fixed once a unit is built on this provider: the unit's buffers are this long.
  ULONG burst_size_;
  // Length of the next burst to be opened; no burst is longer than burst_size_.
  ULONG burst_len_;
#endif

 private:
  // Writes stream bytes up to out_end_. With kStopAtEnd it returns false as soon as a boundary
  // action falls at the end of the source; otherwise it always completes.
  template <bool kBlockSum, bool kStopAtEnd>
  bool Stream();
  void OpenBlock(unsigned char* block);
  // Byte 65 is 0x00 and adds nothing to the block's sum.
  void CloseBlock();
#if defined(ZELTO_BUILD_USB)
  void OpenBurst(unsigned char* burst);
#endif
  unsigned char EmitChecksum();
};

// The two transmit buffers A and B and the state they are in. The engine calls the operations of
// the current state (state_->fill(unit), ...), which move it through eight states.
class WriteBlockUnit {
 public:
  class StateBase {
   public:
    StateBase() = default;
    StateBase(const StateBase&) = delete;
    StateBase& operator=(const StateBase&) = delete;
    virtual ~StateBase() = default;

    // The buffer to send now; null when none is waiting.
    virtual const unsigned char* next(WriteBlockUnit* unit) const;
    // Makes the buffer sent last the next one to send again; false when it may not be.
    virtual bool recover(WriteBlockUnit* unit) const;
    // Has a 67-byte block ready to send; false when the source ran out first.
    virtual bool fill(WriteBlockUnit* unit) const;
    // Has a 67-byte block ready after the end of the audio.
    virtual void finish(WriteBlockUnit* unit) const;
#if defined(ZELTO_BUILD_USB)
    virtual bool fill_burst(WriteBlockUnit* unit) const;
    virtual void finish_burst(WriteBlockUnit* unit) const;
#endif
  };

  class EmptyStateBFP;
  class AFullStateBFP;
  class ARepStateBFP;
  class BFullARepStateBFP;
  class ANextBFullStateBFP;
  class BRepStateBFP;
  class AFullBRepStateBFP;
  class BNextAFullStateBFP;

  // The eight state objects, shared by every live unit; all null while no unit lives.
  struct StateSet {
    const StateBase* empty;
    const StateBase* a_full;
    const StateBase* a_rep;
    const StateBase* b_full_a_rep;
    const StateBase* a_next_b_full;
    const StateBase* b_rep;
    const StateBase* a_full_b_rep;
    const StateBase* b_next_a_full;
  };
  static StateSet states_;
#if defined(ZELTO_BUILD_USB)
  // Live units; the state objects exist while it is above 0.
  static ULONG ref_count_;
#endif

  static constexpr ULONG kTotalResendLimit = 10;

  // Makes a unit on the non-paged pool over `provider`, which must outlive it. Returns null when
  // the unit, its buffers or the state objects cannot be had, when the provider's bursts could
  // not hold a 67-byte block (USB), or when a unit already exists (parallel port, which has only
  // one); whatever it had obtained is released again. The engine fails its download start then.
  static WriteBlockUnit* Create(BlockProvider& provider, ULONG block_resend_limit);
  ~WriteBlockUnit();
  WriteBlockUnit(const WriteBlockUnit&) = delete;
  WriteBlockUnit& operator=(const WriteBlockUnit&) = delete;

  // Start of a download: the empty state, no resends counted, blocks of `type`, provider reset.
  void Initialize(unsigned char type);
  bool fill_a();
  bool fill_b();
  // Counts one resend; false when the block's or the download's limit forbids it.
  bool allow_recover();

  // The engine reads and sets these directly.

  const StateBase* state_;
  BlockProvider& provider_;
  ULONG block_resends_;
  ULONG block_resend_limit_;
  ULONG total_resends_;
  ULONG total_resend_limit_;
#if defined(ZELTO_BUILD_USB)
  // One allocation of 2 x burst_size_ bytes; B starts burst_size_ bytes after A.
  unsigned char* buf_a_;
  unsigned char* buf_b_;
#else
  unsigned char buf_a_[67];
  unsigned char buf_b_[67];
#endif
  unsigned char block_type_;

 private:
  WriteBlockUnit(BlockProvider& provider, ULONG block_resend_limit);
  static const StateBase* InitialState();
  static bool AcquireStates();
  static void ReleaseStates();
  static bool CreateStates();
  static void DestroyStates();

  // Set once the constructor has everything the unit needs.
  bool built_ = false;
};

ZELTO_ENGINE_END
