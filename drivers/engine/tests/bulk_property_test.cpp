// Random downloads in both builds: whatever the audio length, the skip and the split into pieces,
// the unit accepts exactly the header, the audio after the skip and the zero fill, with every
// block and segment checksum right, and at the end no answer is due. On the parallel port the
// unit refuses now and then, which resends must not show in the stream; on USB the same audio
// also goes once through the block states, which the driver never makes current.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "drivers/engine/statdriv.h"
#include "drivers/engine/tests/bulk_support.h"

namespace bulk_test {
namespace {

class BULK_SUITE(Property) : public BulkTest {
 protected:
  ULONG SendVia(const CoreDriver::StateBase* state, const unsigned char* bytes, std::size_t len) {
    auto piece = std::make_unique<unsigned char[]>(len == 0 ? 1 : len);
    std::copy(bytes, bytes + len, piece.get());
    return state->BulkSend(&core(), piece.get(), static_cast<ULONG>(len));
  }
};

TEST_F(BULK_SUITE(Property), RandomDownloadsDeliverTheReferenceStream) {
  std::mt19937 rng(20240612);
  auto pick = [&rng](std::size_t lo, std::size_t hi) {
    return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
  };
  const DeviceError resend_errors[] = {DeviceError::NO_KV_ERROR, DeviceError::CHECKSUM_ERROR,
                                       DeviceError::BAD_PADDING_BYTE};
  for (int iteration = 0; iteration < 300; ++iteration) {
    const std::size_t audio_len = pick(0, 25) == 0 ? pick(60000, 200000) : pick(0, 4000);
    const auto skip = static_cast<ULONG>(pick(0, 2) == 0 ? 0 : pick(1, 600));
    const std::vector<ULONG> lengths = RandomSplit(rng, audio_len, skip);
    std::size_t total = 0;
    for (ULONG len : lengths) total += len;
    const Bytes file = RandomBytes(total, static_cast<std::uint32_t>(iteration));
    const Bytes audio(file.begin() + skip,
                      file.begin() + static_cast<std::ptrdiff_t>(skip + audio_len));
    const auto segments =
        static_cast<std::uint32_t>((audio_len + kSegAudio - 1) / kSegAudio + pick(0, 3));
    const bool through_blocks = kUsbBuild && pick(0, 3) == 0;
    const auto limit = static_cast<std::uint32_t>(kUsbBuild ? 0 : pick(0, 2));

    ConnectToNormal();
    AttachDevice();
    // At most ten refusals, never two in a row, so that each is granted a resend.
    int refusals = 0;
    if (limit > 0) {
      for (std::size_t answer = 0; answer < 4 * std::size_t{segments} + 8 && refusals < 10;
           ++answer) {
        if (pick(0, 30) != 0) continue;
        device_->Refuse(answer, resend_errors[pick(0, 2)]);
        ++refusals;
        ++answer;
      }
    }
    SCOPED_TRACE("iteration " + std::to_string(iteration) + ": audio " + std::to_string(audio_len) +
                 " in " + std::to_string(lengths.size()) + " pieces, skip " + std::to_string(skip) +
                 ", N " + std::to_string(segments) + ", refusals " + std::to_string(refusals) +
                 (through_blocks ? ", block states" : ""));

    const DownloadStartBlock block =
        StartBlock(segments, skip, limit, static_cast<std::uint32_t>(iteration + 1000));
    ASSERT_EQ(Start(block), 0u);
    std::size_t at = 0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      const CoreDriver::StateBase* state =
          i == 0 && through_blocks ? states().first_download : core().state();
      ASSERT_EQ(SendVia(state, file.data() + at, lengths[i]), 0u) << "piece " << i;
      at += lengths[i];
    }
    ASSERT_EQ(Finish(), 0u);

    EXPECT_EQ(core().pending(), 0u);
    EXPECT_EQ(core().state(), states().normal);
    EXPECT_EQ(Exchanges().back().bytes, statdriv_test::ToBytes(protocol::kEndPacket));
#if defined(ZELTO_BUILD_USB)
    EXPECT_FALSE(unit_.answer_due());
#else
    EXPECT_FALSE(unit_.block_in_flight());
#endif
    ASSERT_EQ(Accepted(), ExpectedStream(block, audio));
  }
}

}  // namespace
}  // namespace bulk_test
