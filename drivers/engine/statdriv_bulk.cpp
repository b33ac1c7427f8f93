// The track download: the start, the header, the send loops over the block writer, the block,
// burst and answer steps, and every way a download ends.
#include "drivers/engine/statdriv.h"

#include "drivers/engine/WrBlUnit.h"
#include "platform/kernel/ke_time.h"
#include "platform/kernel/pool.h"
#include "protocol/commands.h"
#include "protocol/device_errors.h"
#include "protocol/packets.h"
#include "protocol/records.h"

ZELTO_ENGINE_BEGIN

namespace {

constexpr ULONG kSegmentLength = protocol::kSegmentAudioBytes;
constexpr ULONG kHeaderLength = protocol::kHeaderBytes;
// The largest N whose 4N + 1 acknowledgement units the count can hold.
constexpr ULONG kMaxSegments = (0xFFFFFFFFu - 1) / protocol::kUnitsPerSegment;

#if defined(ZELTO_BUILD_USB)
constexpr bool kUsbBuild = true;
constexpr ULONG kPacketBytes = protocol::kUsbPacketBytes;
// What the unit's status block names as the command of a refused burst.
constexpr unsigned char kAudioCommand = protocol::Code(protocol::CommandCode::SBWriteAudio);

bool Accepted(KV_USB_Statuses status) {
  return status == protocol::kUsbAccepted;
}
#else
constexpr bool kUsbBuild = false;
constexpr unsigned char kAudioCommand = protocol::Code(protocol::CommandCode::WriteAudio);
#endif

void YieldAfterSend() {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  KeDelayExecutionThread(KernelMode, FALSE, &zero);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Start and header.

bool CoreDriver::StartDownload() {
  if (block_unit_ == nullptr) {
#if defined(ZELTO_BUILD_USB)
    // A burst must be whole 64-byte packets, or its announcement would count it short.
    ULONG burst = device_.MaxBurstTransferSize();
    if (burst > BlockProvider::kMaxBurst) burst = BlockProvider::kMaxBurst;
    burst -= burst % kPacketBytes;
    block_provider_ = new (NonPagedPool) BlockProvider(kSegmentLength, burst);
#else
    block_provider_ = new (NonPagedPool) BlockProvider(kSegmentLength);
#endif
    if (block_provider_ == nullptr) return false;
    block_unit_ = WriteBlockUnit::Create(*block_provider_, 0);
    if (block_unit_ == nullptr) {
      // The next start tries again from nothing.
      delete block_provider_;
      block_provider_ = nullptr;
      return false;
    }
  }
  block_unit_->Initialize(protocol::kHeaderBlockType);
  return true;
}

ULONG BulkStartingDriver::BulkStart(CoreDriver* core, const DownloadStartBlock* block) const {
  const ULONG segments = block->segments();
  // More segments than the count can hold is more audio than any unit takes.
  if (segments > kMaxSegments) {
    return core->DeclareOverrun(protocol::Code(protocol::CommandCode::StartTrack));
  }
  if (!core->StartDownload()) return core->DeclareError(UnitBufferTooSmall);
#if defined(ZELTO_BUILD_LPT)
  core->block_unit_->block_resend_limit_ = block->resend_limit();
#endif
  const protocol::StartPacket start = protocol::MakeStartPacket(*block);
  // This state's own write: after a connect it is the unit's first exchange.
  ULONG result = Write(core, start.data(), start.size());
  if (result != 0) return result;
  result = core->BulkSendHeader(block->header());
  if (result != 0) return result;
  core->skip_ = block->skip();
  core->pending_ = segments * protocol::kUnitsPerSegment + 1;
  core->audio_room_ = ULONGLONG{segments} * kSegmentLength;
#if defined(ZELTO_BUILD_USB)
  core->current_ = core->states_.first_download_burst;
#else
  core->current_ = core->states_.first_download;
#endif
  return 0;
}

ULONG CoreDriver::BulkSendHeader(const unsigned char* header) {
#if defined(ZELTO_BUILD_USB)
  in_flight_ = 1;
#endif
  WriteBlockUnit* unit = block_unit_;
  block_provider_->SetHeader(header, kHeaderLength);
  if (!unit->state_->fill(unit)) return DeclareError(UnitBufferTooSmall);
  const ULONG result = WriteBuffer_67(unit->state_->next(unit));
  if (result != 0) return result;
  // The parallel port sends the header without giving up the processor between blocks. The
  // third block's answer stays due: the first audio pass collects it.
  return SendBlock(kUsbBuild);
}

// ---------------------------------------------------------------------------------------------
// Audio pieces.

bool CoreDriver::TakePiece(const unsigned char* data, ULONG length, ULONG skip) {
  BlockProvider& provider = *block_provider_;
  // Once the audio has ended the provider ignores further pieces, so they carry nothing.
  if (provider.mode_ < 0) {
    const ULONG taken = skip < length ? length - skip : 0;
    if (taken > audio_room_) return false;
    audio_room_ -= taken;
  }
  provider.SetBuffer(data, length, skip);
  return true;
}

bool CoreDriver::StartMusic(const unsigned char* data, ULONG length) {
  if (!TakePiece(data, length, skip_)) return false;
  block_unit_->block_type_ = protocol::kAudioBlockType;
#if defined(ZELTO_BUILD_USB)
  // The first segment's checksum covers the segment alone; the parallel port's goes on from the
  // header's sum.
  block_provider_->sum_ = 0;
#endif
  return true;
}

ULONG CoreDriver::DeclareOverrun(unsigned char command) {
  // The unit refuses audio beyond its track with AUDIO_WRITE_OVERRUN; refused here in the same
  // words, it reaches the server as the unit's refusal would.
  ReadStatusBlock block;
  block.bytes[0] = command;
  block.bytes[1] = static_cast<unsigned char>(protocol::DeviceError::AUDIO_WRITE_OVERRUN);
  return DeclareError(block, false, false);
}

ULONG CoreDriver::RefuseSurplus() {
  // The answer still due comes first, so that the end packet's answer is its own.
  const ULONG result = Collect();
  if (result != 0) return result;
  AbortDownload(nullptr);
  return DeclareOverrun(kAudioCommand);
}

// ---------------------------------------------------------------------------------------------
// Blocks, bursts and their answers.

#if defined(ZELTO_BUILD_USB)

ULONG CoreDriver::WriteBuffer_67(const unsigned char* block) {
  if (device_.StartWrite(block, Block67::kSize)) return 0;
  // The transfer never reached the unit, so the last status read belongs to the exchange before
  // it and says nothing about this one.
  last_status_ = protocol::kUsbTransferFailed;
  return get_write_error(false, false);
}

ULONG CoreDriver::WriteBurstBuffer(const unsigned char* burst, ULONG length) {
  in_flight_ = length / kPacketBytes;
  const protocol::BurstAnnounce announce = protocol::MakeBurstAnnounce(length);
  last_status_ = device_.Write(announce.data(), announce.size());
  // A refused announcement leaves no burst in flight, while the block writer counts it as sent:
  // the download cannot go on, and no answer may be awaited for it. It ends as a refused burst
  // does: recorded, with the end packet when the unit can still take one.
  if (!Accepted(last_status_)) return get_write_error(false, true);
  if (device_.StartBurstWrite(burst, length)) return 0;
  last_status_ = protocol::kUsbTransferFailed;  // as for a block that could not be sent
  return get_write_error(false, false);
}

ULONG CoreDriver::EndWriteBlock() {
  last_status_ = device_.EndWrite();
  if (Accepted(last_status_)) {
    pending_ -= in_flight_;
    return 0;
  }
  const bool granted = block_unit_->state_->recover(block_unit_);
  return get_write_error(granted, true);
}

ULONG CoreDriver::Collect() {
  return EndWriteBlock();
}

#else

ULONG CoreDriver::WriteBuffer_67(const unsigned char* block) {
  if (lines_.zok_write_67(block)) return DeclareError(HostTimeout);
  return 0;
}

ULONG CoreDriver::EndWrite_67() {
  bool ack0 = false;
  bool ack1 = false;
  if (lines_.zok_end_write_67(ack0, ack1)) return DeclareError(HostTimeout);
  if (protocol::AckAccepted(ack0, ack1)) {
    block_unit_->block_resends_ = 0;
    --pending_;
    return 0;
  }
  const bool granted = block_unit_->state_->recover(block_unit_);
  return get_write_error(granted, true);
}

ULONG CoreDriver::Collect() {
  return EndWrite_67();
}

#endif

// ---------------------------------------------------------------------------------------------
// The send loops. Each pass fills the free buffer, then collects the answer for the one in
// flight, then sends what the unit names, so the device works on one buffer while the other is
// filled. A granted resend makes the unit name the refused buffer again.

ULONG CoreDriver::SendBlock(bool yield) {
  WriteBlockUnit* unit = block_unit_;
  for (;;) {
    if (!unit->state_->fill(unit)) return 0;
    ULONG result = Collect();
    if (result != 0) return result;
    result = WriteBuffer_67(unit->state_->next(unit));
    if (result != 0) return result;
    if (yield) YieldAfterSend();
  }
}

ULONG CoreDriver::FinishSend() {
  WriteBlockUnit* unit = block_unit_;
  for (;;) {
    unit->state_->finish(unit);
    ULONG result = Collect();
    if (result != 0) return result;
    // The block just completed lies beyond the N segments.
    if (pending_ == 0) return 0;
    result = WriteBuffer_67(unit->state_->next(unit));
    if (result != 0) return result;
    YieldAfterSend();
  }
}

#if defined(ZELTO_BUILD_USB)

ULONG CoreDriver::SendBurst() {
  WriteBlockUnit* unit = block_unit_;
  for (;;) {
    if (!unit->state_->fill_burst(unit)) return 0;
    ULONG result = EndWriteBlock();
    if (result != 0) return result;
    result = WriteBurstBuffer(unit->state_->next(unit), block_provider_->burst_len_);
    if (result != 0) return result;
    YieldAfterSend();
  }
}

ULONG CoreDriver::FinishBurst() {
  WriteBlockUnit* unit = block_unit_;
  BlockProvider& provider = *block_provider_;
  for (;;) {
    // What is left once the burst in flight is answered; the last burst ends with the N-th
    // segment.
    if (pending_ != in_flight_) {
      const ULONGLONG left = ULONGLONG{pending_ - in_flight_} * kPacketBytes;
      provider.burst_len_ =
          left < provider.burst_size_ ? static_cast<ULONG>(left) : provider.burst_size_;
    }
    unit->state_->finish_burst(unit);
    ULONG result = EndWriteBlock();
    if (result != 0) return result;
    if (pending_ == 0) return 0;
    result = WriteBurstBuffer(unit->state_->next(unit), provider.burst_len_);
    if (result != 0) return result;
    YieldAfterSend();
  }
}

#endif

// ---------------------------------------------------------------------------------------------
// The ends of a download.

ULONG CoreDriver::SendEndPacket() {
  current_ = states_.normal;
#if defined(ZELTO_BUILD_USB)
  last_status_ = device_.Write(protocol::kEndPacket.data(), protocol::kEndPacket.size());
  if (Accepted(last_status_)) return 0;
  return get_write_error(false, true);
#else
  return states_.normal->Write(this, protocol::kEndPacket.data(), protocol::kEndPacket.size());
#endif
}

ULONG CoreDriver::CancelDownload() {
#if defined(ZELTO_BUILD_USB)
  // Whatever the answer: a failure stays recorded, and a refusal has sent its end packet already.
  EndWriteBlock();
  AbortDownload(states_.normal);
  return 0;
#else
  const ULONG result = EndWrite_67();
  if (result != 0) return result;
  // Sent once and not judged: the download is over on this side whatever the unit answers.
  bool ack0 = false;
  bool ack1 = false;
  lines_.zok_start_normal_write(protocol::kEndPacket[0]);
  lines_.zok_finish_write(protocol::kEndPacket.data(), protocol::kEndPacket.size(), ack0, ack1);
  current_ = states_.normal;
  return 0;
#endif
}

// ---------------------------------------------------------------------------------------------
// The download states.

ULONG FirstDownloadDriver::BulkSend(CoreDriver* core, const unsigned char* data,
                                    ULONG length) const {
  if (!core->StartMusic(data, length)) return core->RefuseSurplus();
  const ULONG result = core->SendBlock(true);
  if (result != 0) return result;
  core->current_ = core->states_.main_download;
  return 0;
}

ULONG FirstDownloadDriver::BulkAbort(CoreDriver* core) const {
  return core->CancelDownload();
}

ULONG MainDownloadDriver::BulkSend(CoreDriver* core, const unsigned char* data,
                                   ULONG length) const {
  if (!core->TakePiece(data, length, 0)) return core->RefuseSurplus();
  return core->SendBlock(true);
}

ULONG MainDownloadDriver::BulkFinish(CoreDriver* core) const {
  core->block_provider_->SetBuffer(nullptr, 0, 0);
  const ULONG result = core->FinishSend();
  if (result != 0) return result;
  return core->SendEndPacket();
}

ULONG MainDownloadDriver::BulkAbort(CoreDriver* core) const {
  return core->CancelDownload();
}

#if defined(ZELTO_BUILD_USB)

ULONG FirstDownloadBurstDriver::BulkSend(CoreDriver* core, const unsigned char* data,
                                         ULONG length) const {
  if (!core->StartMusic(data, length)) return core->RefuseSurplus();
  const ULONG result = core->SendBurst();
  if (result != 0) return result;
  core->current_ = core->states_.main_download_burst;
  return 0;
}

ULONG FirstDownloadBurstDriver::BulkAbort(CoreDriver* core) const {
  return core->CancelDownload();
}

ULONG MainDownloadBurstDriver::BulkSend(CoreDriver* core, const unsigned char* data,
                                        ULONG length) const {
  if (!core->TakePiece(data, length, 0)) return core->RefuseSurplus();
  return core->SendBurst();
}

ULONG MainDownloadBurstDriver::BulkFinish(CoreDriver* core) const {
  core->block_provider_->SetBuffer(nullptr, 0, 0);
  const ULONG result = core->FinishBurst();
  if (result != 0) return result;
  return core->SendEndPacket();
}

ULONG MainDownloadBurstDriver::BulkAbort(CoreDriver* core) const {
  return core->CancelDownload();
}

#endif

ZELTO_ENGINE_END
