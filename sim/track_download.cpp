#include "sim/track_download.h"

#include <algorithm>
#include <utility>

#include "protocol/checksum.h"

namespace sim {

using protocol::DeviceError;
using protocol::kSegmentAudioBytes;
using protocol::kSegmentStreamBytes;

namespace {

// Whether every byte of the run is 0, in lanes of fixed count that the compiler turns into
// vector ors.
bool AllZero(const unsigned char* p, std::size_t n) {
  constexpr std::size_t kLanes = 32;
  unsigned char lanes[kLanes] = {};
  std::size_t i = 0;
  for (; n - i >= kLanes; i += kLanes) {
    for (std::size_t j = 0; j < kLanes; ++j)
      lanes[j] = static_cast<unsigned char>(lanes[j] | p[i + j]);
  }
  unsigned char any = 0;
  for (; i < n; ++i) any = static_cast<unsigned char>(any | p[i]);
  for (const unsigned char lane : lanes) any = static_cast<unsigned char>(any | lane);
  return any == 0;
}

}  // namespace

DeviceError TrackDownload::CheckPlan(const Plan& plan, unsigned char unit_size) {
  const std::uint32_t burst_bytes = std::uint32_t{unit_size} * kSegmentStreamBytes;
  // No bursts is a track of no audio, as the host's burst arithmetic plans a file that is all
  // tag: its header is stored all the same.
  if (plan.last_burst_bytes == 0 || plan.last_burst_bytes % kSegmentStreamBytes != 0 ||
      plan.last_burst_bytes > burst_bytes) {
    return DeviceError::COMMAND_ERROR;
  }
  return DeviceError::NO_KV_ERROR;
}

std::uint64_t TrackDownload::StreamBytes(const Plan& plan, unsigned char unit_size) {
  return std::uint64_t{plan.bursts} * unit_size * kSegmentStreamBytes;
}

TrackDownload::TrackDownload(const Plan& plan, unsigned char unit_size, Link link)
    : stream_bytes_(StreamBytes(plan, unit_size)),
      audio_region_bytes_(plan.bursts == 0
                              ? 0
                              : std::uint64_t{plan.bursts - 1} * unit_size * kSegmentStreamBytes +
                                    plan.last_burst_bytes),
      header_sum_in_first_segment_(link == Link::kParallelPort) {
  audio_.reserve(static_cast<std::size_t>(stream_bytes_));
}

DeviceError TrackDownload::TakeHeader(const unsigned char* payload64) {
  if (header_complete()) return DeviceError::HEADER_WRITE_OVERRUN;
  unsigned char* out = header_.data() + header_blocks_ * protocol::kBlockPayload;
  for (std::size_t i = 0; i < protocol::kBlockPayload; ++i) out[i] = payload64[i];
  header_sum_ = protocol::Sum8(payload64, protocol::kBlockPayload, header_sum_);
  ++header_blocks_;
  return DeviceError::NO_KV_ERROR;
}

DeviceError TrackDownload::TakeAudio(std::span<const unsigned char> bytes) {
  if (!header_complete()) return DeviceError::HEADER_WRITE_UNDERRUN;
  if (bytes.size() > remaining_bytes()) return DeviceError::AUDIO_WRITE_OVERRUN;

  // Check the whole piece on local copies of the running state first, a segment's run of audio
  // bytes at a time: a run holds no checksum byte, so its only fault is padding that is not zero.
  std::uint64_t pos = audio_.size();
  unsigned char sum = segment_sum_;
  const unsigned char* p = bytes.data();
  const unsigned char* const end = p + bytes.size();
  while (p != end) {
    const auto in_segment = static_cast<std::size_t>(pos % kSegmentStreamBytes);
    if (in_segment < kSegmentAudioBytes) {
      const std::size_t run =
          std::min<std::size_t>(kSegmentAudioBytes - in_segment, static_cast<std::size_t>(end - p));
      if (pos + run > audio_region_bytes_) {
        const std::uint64_t audio = pos < audio_region_bytes_ ? audio_region_bytes_ - pos : 0;
        if (!AllZero(p + audio, run - static_cast<std::size_t>(audio))) {
          return DeviceError::BAD_PADDING_BYTE;
        }
      }
      sum = protocol::Sum8(p, run, sum);
      p += run;
      pos += run;
      continue;
    }
    // The parallel-port host does not restart its sum after the header.
    if (pos < kSegmentStreamBytes && header_sum_in_first_segment_) {
      sum = static_cast<unsigned char>(sum + header_sum_);
    }
    if (*p != static_cast<unsigned char>(~sum)) return DeviceError::CHECKSUM_ERROR;
    sum = 0;
    ++p;
    ++pos;
  }
  // Taken in one copy into the room reserved at the start.
  audio_.insert(audio_.end(), bytes.begin(), bytes.end());
  segment_sum_ = sum;
  return DeviceError::NO_KV_ERROR;
}

}  // namespace sim
