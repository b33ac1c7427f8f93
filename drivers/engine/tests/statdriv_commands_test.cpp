// Command packets, reads, error recording and the error query, the same on both transports: each
// case is written once in build-neutral answers and run by the USB and the parallel-port build.
#include <gtest/gtest.h>

#include <array>

#include "drivers/engine/statdriv.h"
#include "drivers/engine/tests/statdriv_scripted.h"

namespace statdriv_test {
namespace {

using Kind = Exchange::Kind;
using protocol::DeviceError;

constexpr unsigned char kDeleteTrack = protocol::Code(protocol::CommandCode::DeleteTrack);
constexpr unsigned char kReadHeader = protocol::Code(protocol::CommandCode::ReadHeader);
// A delete of track 5, as the COM server builds it.
constexpr std::array<unsigned char, 3> kDeletePacket = {kDeleteTrack, 0x05,
                                                        static_cast<unsigned char>(~(7 + 5))};

class STATDRIV_SUITE(Commands) : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    ConnectToNormal();
    start_ = Now();
  }
  ULONG SendDelete() {
    return core().state()->Write(&core(), kDeletePacket.data(), kDeletePacket.size());
  }
  ULONG StatusWord() {
    ULONG word = 0;
    EXPECT_EQ(core().state()->GetError(&core(), word), 0u);
    return word;
  }
};

// A refused packet is sent again after a 2000 ms settle wait and a status read, as long as the
// device asks for it (error 0, 1 or 16) and no more than three times in all.
struct PacketCase {
  const char* name;
  std::vector<Answer> answers;
  ULONG result;
  std::vector<Kind> exchanges;
  std::vector<int> at_ms;  // when each exchange started
  ULONG status_word;       // checked when the engine ends in its error state
};

TEST_F(STATDRIV_SUITE(Commands), RefusedPacketsAreSentAgainAtMostThreeTimes) {
  const Answer checksum_status = StatusReply(kDeleteTrack, DeviceError::CHECKSUM_ERROR);
  const std::vector<PacketCase> cases = {
      {"accepted at once", {Accept()}, 0, {Kind::kPacket}, {0}, 0},
      {"refused twice with CHECKSUM_ERROR, then accepted",
       {Refuse(), checksum_status, Refuse(), checksum_status, Accept()},
       0,
       {Kind::kPacket, Kind::kRead, Kind::kPacket, Kind::kRead, Kind::kPacket},
       {0, 2000, 2000, 4000, 4000},
       0},
      {"refused three times with CHECKSUM_ERROR",
       {Refuse(), checksum_status, Refuse(), checksum_status, Refuse(), checksum_status},
       ZELTO_E_FILE_CORRUPTED,
       {Kind::kPacket, Kind::kRead, Kind::kPacket, Kind::kRead, Kind::kPacket, Kind::kRead},
       {0, 2000, 2000, 4000, 4000, 6000},
       0x00030000},
      {"refused with INVALID_TRACK: not sent again",
       {Refuse(), StatusReply(kDeleteTrack, DeviceError::INVALID_TRACK)},
       ZELTO_E_UNEXPECTED,
       {Kind::kPacket, Kind::kRead},
       {0, 2000},
       0x0004070D},
      {"NO_KV_ERROR and BAD_PADDING_BYTE also ask for the packet again",
       {Refuse(), StatusReply(kDeleteTrack, DeviceError::NO_KV_ERROR), Refuse(),
        StatusReply(kDeleteTrack, DeviceError::BAD_PADDING_BYTE), Accept()},
       0,
       {Kind::kPacket, Kind::kRead, Kind::kPacket, Kind::kRead, Kind::kPacket},
       {0, 2000, 2000, 4000, 4000},
       0},
      {"a third refusal with NO_KV_ERROR is the device's error",
       {Refuse(), StatusReply(kDeleteTrack, DeviceError::NO_KV_ERROR), Refuse(),
        StatusReply(kDeleteTrack, DeviceError::NO_KV_ERROR), Refuse(),
        StatusReply(kDeleteTrack, DeviceError::NO_KV_ERROR)},
       ZELTO_E_UNEXPECTED,
       {Kind::kPacket, Kind::kRead, Kind::kPacket, Kind::kRead, Kind::kPacket, Kind::kRead},
       {0, 2000, 2000, 4000, 4000, 6000},
       0x00040700},
      {"the status block cannot be read",
       {Refuse(), TimedOut()},
       ZELTO_E_UNEXPECTED,
       {Kind::kPacket, Kind::kRead},
       {0, 2000},
       0x00050000},
  };
  for (const PacketCase& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectToNormal();
    start_ = Now();
    for (const Answer& a : c.answers) unit_.Script(a);

    EXPECT_EQ(SendDelete(), c.result);

    const std::vector<Exchange> seen = unit_.Exchanges();
    ASSERT_EQ(seen.size(), c.exchanges.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(seen[i].kind, c.exchanges[i]);
      EXPECT_EQ(seen[i].at - start_, milliseconds(c.at_ms[i]));
      if (seen[i].kind == Kind::kPacket) {
        EXPECT_EQ(seen[i].bytes, Bytes(kDeletePacket.begin(), kDeletePacket.end()));
      } else {
        EXPECT_EQ(seen[i].bytes, ReadCode(protocol::kStatusReadCode));
        EXPECT_EQ(seen[i].reply_length, kUsbBuild ? 12u : 0u);
      }
    }
    if (c.result == 0) {
      EXPECT_EQ(core().state(), states().normal);
    } else {
      EXPECT_EQ(core().state(), states().error);
      EXPECT_EQ(StatusWord(), c.status_word);
      EXPECT_EQ(core().last_error_encoded(), c.status_word);
    }
    EXPECT_EQ(unit_.AnswersLeft(), 0u);
  }
}

TEST_F(STATDRIV_SUITE(Commands), APacketWhoseHandshakeTimesOutIsNotSentAgain) {
  unit_.Script(TimedOut());
  EXPECT_EQ(SendDelete(), ZELTO_E_COMMUNICATION_ERR);
  EXPECT_EQ(unit_.Exchanges().size(), 1u);
  EXPECT_EQ(core().state(), states().error);
  EXPECT_EQ(StatusWord(), 0x00020000u);  // HostTimeout
}

// Reads: the reply's last byte is the checksum of the bytes before it; a damaged reply is
// explained by the status block.
struct ReadCase {
  const char* name;
  std::vector<Answer> answers;
  ULONG result;
  ULONG status_word;
  std::size_t exchanges;
};

TEST_F(STATDRIV_SUITE(Commands), ARepliesChecksumDecidesAndTheStatusBlockExplainsAFailure) {
  const Bytes good = SealedReply({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  Bytes damaged = good;
  damaged[3] ^= 0x40;
  Bytes bad_status_block = StatusBlockBytes(kReadHeader, 13);
  bad_status_block[11] ^= 1;
  const std::vector<ReadCase> cases = {
      {"good reply", {Reply(good)}, 0, 0, 1},
      {"damaged on the way: the unit saw no error",
       {Reply(damaged), StatusReply(kReadHeader, DeviceError::NO_KV_ERROR)},
       ZELTO_E_FILE_CORRUPTED,
       0x00030000,
       2},
      {"the unit reports HEADER_READ_OVERRUN",
       {Reply(damaged), StatusReply(kReadHeader, DeviceError::HEADER_READ_OVERRUN)},
       ZELTO_E_UNEXPECTED,
       0x00040F07,
       2},
      {"the unit reports CHECKSUM_ERROR",
       {Reply(damaged), StatusReply(kReadHeader, DeviceError::CHECKSUM_ERROR)},
       ZELTO_E_FILE_CORRUPTED,
       0x00030000,
       2},
      // Only the parallel port tests the status block's own checksum.
      {"the status block fails its checksum",
       {Reply(damaged), Reply(bad_status_block)},
       ZELTO_E_UNEXPECTED,
       kUsbBuild ? 0x00040F0Du : 0x00050000u,
       2},
      // USB: the status read's failure is ReadFailed; the parallel port's handshake time-out
      // is HostTimeout.
      {"the status block cannot be read",
       {Reply(damaged), TimedOut()},
       kUsbBuild ? ZELTO_E_UNEXPECTED : ZELTO_E_COMMUNICATION_ERR,
       kUsbBuild ? 0x00050000u : 0x00020000u,
       2},
      {"the read itself times out", {TimedOut()}, ZELTO_E_COMMUNICATION_ERR, 0x00020000, 1},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectToNormal();
    for (const Answer& a : c.answers) unit_.Script(a);
    std::array<unsigned char, 17> reply{};

    EXPECT_EQ(core().state()->Read(&core(), reply.data(), reply.size(), kReadHeader), c.result);

    const std::vector<Exchange> seen = unit_.Exchanges();
    ASSERT_EQ(seen.size(), c.exchanges);
    EXPECT_EQ(seen[0].bytes, ReadCode(kReadHeader));
    if (seen.size() > 1) {
      EXPECT_EQ(seen[1].bytes, ReadCode(protocol::kStatusReadCode));
    }
    if (c.result == 0) {
      EXPECT_TRUE(std::equal(reply.begin(), reply.end(), good.begin()));
      EXPECT_EQ(core().state(), states().normal);
    } else {
      EXPECT_EQ(core().state(), states().error);
      EXPECT_EQ(StatusWord(), c.status_word);
    }
  }
}

// The status word carries the failing command and the device error for AlreadyRead only.
TEST_F(STATDRIV_SUITE(Commands), DeclaringFromAStatusBlockChoosesTheType) {
  struct Case {
    unsigned char error;
    bool too_many;
    bool total_exceeded;
    ULONG result;
    ULONG status_word;
  };
  const Case cases[] = {
      {13, false, false, ZELTO_E_UNEXPECTED, 0x0004070D},
      {1, false, false, ZELTO_E_FILE_CORRUPTED, 0x00030000},
      {0, false, false, ZELTO_E_UNEXPECTED, 0x00040700},
      {1, true, false, ZELTO_E_FILE_CORRUPTED, 0x00060000},
      {16, true, true, ZELTO_E_FILE_CORRUPTED, 0x00070000},
      {13, false, true, ZELTO_E_UNEXPECTED, 0x0004070D},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.error} << " " << c.too_many << c.total_exceeded);
    ReadStatusBlock block;
    block.bytes[0] = kDeleteTrack;
    block.bytes[1] = c.error;
    EXPECT_EQ(core().DeclareError(block, c.too_many, c.total_exceeded), c.result);
    EXPECT_EQ(core().state(), states().error);
    EXPECT_EQ(core().last_error_encoded(), c.status_word);
  }
  // A type without a status block keeps the bytes but does not show them.
  EXPECT_EQ(core().DeclareError(NotConnected), ZELTO_E_COMMUNICATION_ERR);
  EXPECT_EQ(core().last_error_encoded(), 0x000F0000u);
  EXPECT_TRUE(unit_.Exchanges().empty());
}

// Every operation a state does not take answers "busy", sends nothing and leaves the state.
TEST_F(STATDRIV_SUITE(Commands), OperationsAStateDoesNotTakeAnswerBusy) {
  enum class Op { kConnect, kRelease, kWrite, kRead, kClear, kQuery, kSend, kFinish, kAbort };
  struct Case {
    const char* state;
    Op op;
    ULONG result;
  };
  const Case cases[] = {
      {"standby", Op::kWrite, ZELTO_E_DLL_BUSY},
      {"standby", Op::kRead, ZELTO_E_DLL_BUSY},
      {"standby", Op::kQuery, ZELTO_E_DLL_BUSY},
      {"standby", Op::kSend, ZELTO_E_DLL_BUSY},
      {"standby", Op::kFinish, ZELTO_E_DLL_BUSY},
      {"standby", Op::kAbort, ZELTO_E_DLL_BUSY},
      {"standby", Op::kRelease, 0},
      {"standby", Op::kClear, 0},
      {"normal", Op::kConnect, ZELTO_E_DLL_BUSY},
      {"normal", Op::kClear, ZELTO_E_DLL_BUSY},
      {"normal", Op::kQuery, ZELTO_E_DLL_BUSY},
      {"normal", Op::kSend, ZELTO_E_DLL_BUSY},
      {"normal", Op::kFinish, ZELTO_E_DLL_BUSY},
      {"normal", Op::kAbort, ZELTO_E_DLL_BUSY},
      {"error", Op::kConnect, ZELTO_E_DLL_BUSY},
      {"error", Op::kWrite, ZELTO_E_DLL_BUSY},
      {"error", Op::kRead, ZELTO_E_DLL_BUSY},
      {"error", Op::kSend, ZELTO_E_DLL_BUSY},
      {"error", Op::kFinish, ZELTO_E_DLL_BUSY},
      {"error", Op::kAbort, ZELTO_E_DLL_BUSY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.state << " op " << static_cast<int>(c.op));
    DropEngine();
    engine_ = MakeEngine(unit_);
    ASSERT_NE(engine_, nullptr);
    if (c.state != std::string("standby")) ConnectToNormal();
    if (c.state == std::string("error")) core().DeclareError(AlreadyRead);
    unit_.ClearLog();
    const CoreDriver::StateBase* before = core().state();
    const ULONG status_word_before = core().last_error_encoded();
    std::array<unsigned char, 12> bytes{};
    ULONG word = 0;
    ULONG result = 1;
    const CoreDriver::StateBase* s = core().state();
    switch (c.op) {
      case Op::kConnect:
        result = s->Connect(&core(), 1000);
        break;
      case Op::kRelease:
        result = s->Release(&core());
        break;
      case Op::kWrite:
        result = s->Write(&core(), kDeletePacket.data(), kDeletePacket.size());
        break;
      case Op::kRead:
        result = s->Read(&core(), bytes.data(), bytes.size(), protocol::kStatusReadCode);
        break;
      case Op::kClear:
        result = s->ClearError(&core(), false);
        break;
      case Op::kQuery:
        result = s->GetError(&core(), word);
        break;
      case Op::kSend:
        result = s->BulkSend(&core(), bytes.data(), bytes.size());
        break;
      case Op::kFinish:
        result = s->BulkFinish(&core());
        break;
      case Op::kAbort:
        result = s->BulkAbort(&core());
        break;
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(core().state(), before);
    EXPECT_EQ(core().last_error_encoded(), status_word_before);
    EXPECT_TRUE(unit_.Exchanges().empty());
  }
}

// AbortDownload sends the end packet from any state but standby, and leaves the recorded error
// and the chosen state as they were.
TEST_F(STATDRIV_SUITE(Commands), AbortDownloadSendsTheEndPacketAndKeepsTheRecordedError) {
  DropEngine();
  engine_ = MakeEngine(unit_);
  ASSERT_NE(engine_, nullptr);
  core().AbortDownload(nullptr);
  EXPECT_EQ(core().state(), states().standby);
  EXPECT_TRUE(unit_.Exchanges().empty()) << "nothing is sent in standby";

  ConnectToNormal();
  ReadStatusBlock block;
  block.bytes[0] = kDeleteTrack;
  block.bytes[1] = 13;
  core().DeclareError(block, false, false);
  unit_.Script(Accept());

  core().AbortDownload(states().normal);

  const std::vector<Exchange> seen = unit_.Exchanges();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].bytes, ToBytes(protocol::kEndPacket));
  EXPECT_EQ(core().state(), states().normal);
  EXPECT_EQ(core().last_error_encoded(), 0x0004070Du);

  // Without a state to go to, the engine stays where it was, here in its error state; a refused
  // end packet changes nothing of the recorded error either.
  core().DeclareError(block, false, false);
  // USB sends it once and does not look at the answer; the parallel port sends it as a packet,
  // whose refusal is evaluated (and here not sent again).
  unit_.Script(Refuse());
  if (!kUsbBuild) unit_.Script(StatusReply(6, DeviceError::NO_TRACK_STARTED));
  core().AbortDownload(nullptr);
  EXPECT_EQ(core().state(), states().error);
  EXPECT_EQ(core().last_error_encoded(), 0x0004070Du);
}

}  // namespace
}  // namespace statdriv_test
