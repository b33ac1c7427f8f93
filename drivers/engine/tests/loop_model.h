// A model of the engine's download loops over the block writer, for tests: each pass fills the
// free buffer, collects the answer for the block or burst in flight, then sends what `next`
// names. A scripted device accepts or refuses each answer; the model keeps what was accepted, in
// order, so a test can compare it with the stream the device should have received.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "drivers/engine/WrBlUnit.h"
#include "protocol/checksum.h"
#include "protocol/records.h"

// Each test source runs in both builds' test programs; the suite names tell the builds apart.
#if defined(ZELTO_BUILD_USB)
#define WRBL_SUITE(name) WrBlUsb##name
#else
#define WRBL_SUITE(name) WrBlLpt##name
#endif

namespace wrbl_test {

struct UnitDeleter {
  void operator()(WriteBlockUnit* unit) const { delete unit; }
};
using UnitPtr = std::unique_ptr<WriteBlockUnit, UnitDeleter>;

#if defined(ZELTO_BUILD_USB)
inline constexpr bool kUsbBuild = true;
#else
inline constexpr bool kUsbBuild = false;
#endif

inline constexpr ULONG kSegLen = 255;
inline constexpr ULONG kDefaultBurst = 1024;

inline std::unique_ptr<BlockProvider> MakeProvider(ULONG burst = kDefaultBurst) {
#if defined(ZELTO_BUILD_USB)
  return std::make_unique<BlockProvider>(kSegLen, burst);
#else
  (void)burst;
  return std::make_unique<BlockProvider>(kSegLen);
#endif
}

class LoopModel {
 public:
  // How the audio travels: 67-byte blocks (the parallel port, and the USB build's block states)
  // or bursts (USB).
  enum class Audio { kBlocks, kBursts };

  explicit LoopModel(Audio audio = Audio::kBlocks, ULONG burst = kDefaultBurst,
                     ULONG block_resend_limit = 0)
      : audio_(audio), provider_(MakeProvider(burst)) {
    unit_.reset(WriteBlockUnit::Create(*provider_, block_resend_limit));
  }

  BlockProvider& provider() { return *provider_; }
  WriteBlockUnit& unit() { return *unit_; }
  bool ok() const { return ok_; }

  // The device's answers, consumed one per collected block or burst; accepted when empty.
  std::deque<bool>& refusals() { return refusals_; }

  // Accepted stream bytes: the header blocks' 64 bytes each, then the audio.
  const std::vector<unsigned char>& accepted() const { return accepted_; }
  std::size_t sends() const { return sends_; }
  ULONG granted_resends() const { return granted_; }

  // The download start: `clear_sum` as the USB engine does when the audio starts. False when no
  // header block could be filled.
  bool Start(const unsigned char* header, ULONG header_len, std::uint32_t segments, ULONG skip,
             bool clear_sum = kUsbBuild) {
    unit_->Initialize(protocol::kHeaderBlockType);
    provider_->SetHeader(header, header_len);
    if (!unit_->state_->fill(unit_.get())) return false;
    Send(unit_->state_->next(unit_.get()), Block67::kSize, true);
    while (ok_ && unit_->state_->fill(unit_.get())) {
      if (!Collect()) return false;
      Send(unit_->state_->next(unit_.get()), Block67::kSize, true);
    }
    skip_ = skip;
    clear_sum_ = clear_sum;
    pending_ = 4 * segments + 1;
    counting_ = true;
    first_piece_ = true;
    return ok_;
  }

  bool Piece(const unsigned char* data, ULONG len) {
    if (first_piece_) {
      provider_->SetBuffer(data, len, skip_);
      unit_->block_type_ = protocol::kAudioBlockType;
      if (clear_sum_) provider_->sum_ = 0;
      first_piece_ = false;
    } else {
      provider_->SetBuffer(data, len, 0);
    }
    for (int guard = 0; guard < kGuard; ++guard) {
      if (!Fill()) return ok_;
      if (!Collect()) return false;
      SendNext();
    }
    ADD_FAILURE() << "the send loop did not end";
    return false;
  }

  bool Finish() {
    provider_->SetBuffer(nullptr, 0, 0);
    for (int guard = 0; guard < kGuard; ++guard) {
      if (audio_ == Audio::kBursts) {
#if defined(ZELTO_BUILD_USB)
        if (pending_ != in_flight_) {
          const ULONG left = (pending_ - in_flight_) * 64;
          provider_->burst_len_ = left < provider_->burst_size_ ? left : provider_->burst_size_;
        }
        unit_->state_->finish_burst(unit_.get());
#endif
      } else {
        unit_->state_->finish(unit_.get());
      }
      if (!Collect()) return false;
      if (pending_ == 0) return true;
      SendNext();
    }
    ADD_FAILURE() << "the finish loop did not end";
    return false;
  }

 private:
  static constexpr int kGuard = 1 << 20;

  bool Fill() {
#if defined(ZELTO_BUILD_USB)
    if (audio_ == Audio::kBursts) return unit_->state_->fill_burst(unit_.get());
#endif
    return unit_->state_->fill(unit_.get());
  }

  void SendNext() {
#if defined(ZELTO_BUILD_USB)
    if (audio_ == Audio::kBursts) {
      Send(unit_->state_->next(unit_.get()), provider_->burst_len_, false);
      return;
    }
#endif
    Send(unit_->state_->next(unit_.get()), Block67::kSize, true);
  }

  void Send(const unsigned char* buffer, std::size_t len, bool block) {
    ASSERT_NE(buffer, nullptr) << "next named no buffer after a fill";
    std::vector<unsigned char> bytes(buffer, buffer + len);
    if (resend_due_) {
      EXPECT_EQ(bytes, in_flight_bytes_) << "a resend must repeat the refused bytes";
      resend_due_ = false;
    }
    in_flight_bytes_ = std::move(bytes);
    in_flight_is_block_ = block;
    in_flight_ = static_cast<std::uint32_t>(block ? 1 : len / 64);
    ++sends_;
  }

  // The answer for what is in flight: accepted bytes are kept, a refusal asks for a resend.
  bool Collect() {
    const bool refused = !refusals_.empty() && refusals_.front();
    if (!refusals_.empty()) refusals_.pop_front();
    if (refused) {
      if (!unit_->state_->recover(unit_.get())) {
        ok_ = false;
        return false;
      }
      ++granted_;
      resend_due_ = true;
      return true;
    }
    if (in_flight_is_block_) {
      const Block67 block = ToBlock(in_flight_bytes_);
      EXPECT_TRUE(block.ChecksumValid()) << "block " << sends_;
      EXPECT_EQ(block.bytes[65], 0x00);
      EXPECT_EQ(block.type(), accepted_.size() < protocol::kHeaderBytes
                                  ? protocol::kHeaderBlockType
                                  : protocol::kAudioBlockType);
      accepted_.insert(accepted_.end(), block.payload(), block.payload() + protocol::kBlockPayload);
    } else {
      accepted_.insert(accepted_.end(), in_flight_bytes_.begin(), in_flight_bytes_.end());
    }
    // The parallel-port engine clears the block's resend count whenever a block is accepted.
    unit_->block_resends_ = 0;
    if (counting_) pending_ -= in_flight_;
    return true;
  }

  static Block67 ToBlock(const std::vector<unsigned char>& bytes) {
    Block67 block;
    for (std::size_t i = 0; i < Block67::kSize; ++i) block.bytes[i] = bytes[i];
    return block;
  }

  Audio audio_;
  std::unique_ptr<BlockProvider> provider_;
  UnitPtr unit_;
  std::deque<bool> refusals_;
  std::vector<unsigned char> accepted_;
  std::vector<unsigned char> in_flight_bytes_;
  bool in_flight_is_block_ = true;
  std::uint32_t in_flight_ = 1;
  std::uint32_t pending_ = 0;
  bool counting_ = false;
  bool first_piece_ = true;
  bool clear_sum_ = false;
  bool resend_due_ = false;
  bool ok_ = true;
  ULONG skip_ = 0;
  std::size_t sends_ = 0;
  ULONG granted_ = 0;
};

}  // namespace wrbl_test
