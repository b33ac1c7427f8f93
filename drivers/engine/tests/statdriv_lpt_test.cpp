// The parallel-port engine: the strobe preset, the connect handshake against its time-out, the
// release's acknowledge bits, the long first wait after a connect or an erase, and the error
// query that reads the status block the unit holds.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "drivers/engine/statdriv.h"
#include "drivers/engine/tests/statdriv_scripted.h"
#include "platform/kernel/pool.h"

namespace statdriv_test {
namespace {

using Kind = Exchange::Kind;
using protocol::DeviceError;

constexpr unsigned char kErase = protocol::Code(protocol::CommandCode::Erase);
constexpr unsigned char kDeleteTrack = protocol::Code(protocol::CommandCode::DeleteTrack);
constexpr unsigned char kRelease = protocol::Code(protocol::CommandCode::ReleaseOnly);
// Erase with its guard bytes, as the COM server sends it.
const Bytes kErasePacket = SealedReply({kErase, 0x45, 0x52, 0x41});
constexpr std::array<unsigned char, 3> kDeletePacket = {kDeleteTrack, 0x05,
                                                        static_cast<unsigned char>(~(7 + 5))};

class StatdrivLpt : public EngineTest {
 protected:
  void Connect() {
    ASSERT_EQ(core().state()->Connect(&core(), 1000), 0u);
    ASSERT_EQ(core().state(), states().just_connected);
    unit_.ClearLog();
  }
  ULONG Write(const Bytes& packet) {
    return core().state()->Write(&core(), packet.data(), static_cast<ULONG>(packet.size()));
  }
  ULONG SendDelete() { return Write(Bytes(kDeletePacket.begin(), kDeletePacket.end())); }
  ULONG Query(ULONG& word) { return core().state()->GetError(&core(), word); }
};

TEST_F(StatdrivLpt, StateNumbersAndNames) {
  EXPECT_EQ(states().first_download->State(), CoreDriver::StateBase::Download);
  EXPECT_EQ(states().main_download->State(), CoreDriver::StateBase::Download);
  EXPECT_EQ(states().upload->State(), CoreDriver::StateBase::Upload);
  EXPECT_EQ(states().error->State(), CoreDriver::StateBase::KVError);
  const char* const expected[] = {"Standby",  "JustConnected", "Normal",
                                  "Download", "Upload",        "KVError"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_STREQ(CoreDriver::StateBase::StateNames[i], expected[i]);
  }
  EXPECT_STREQ(CoreDriver::StateBase::StateNames[states().error->State()], "KVError");
}

// A strobe found low is set high and given 60 ms before the engine goes on; a high one is left.
TEST_F(StatdrivLpt, ConstructionPresetsALowStrobe) {
  for (const bool found_high : {true, false}) {
    SCOPED_TRACE(found_high);
    DropEngine();
    unit_.set_strobe_high(found_high);
    const Nanoseconds before = Now();
    engine_ = MakeEngine(unit_);
    ASSERT_NE(engine_, nullptr);
    EXPECT_TRUE(unit_.strobe_high());
    EXPECT_EQ(Now() - before, milliseconds(found_high ? 0 : 60));
    EXPECT_EQ(unit_.Log().size(), found_high ? 0u : 1u);
    EXPECT_EQ(core().params().unit_size(), 0);
    EXPECT_EQ(core().state(), states().standby);
  }
  // Deleting the engine leaves the strobe high and sends nothing.
  unit_.ClearLog();
  engine_.reset();
  ASSERT_EQ(unit_.Log().size(), 1u);
  EXPECT_EQ(unit_.Log()[0].kind, Kind::kStrobeHigh);
}

// The connect pulls the strobe low and waits, yielding, for the unit to answer by pulling its
// handshake line low within the time-out.
TEST_F(StatdrivLpt, ConnectWaitsForTheUnitsAnswerWithinTheTimeOut) {
  struct Case {
    const char* name;
    bool present;
    std::optional<milliseconds> answer;
    ULONG timeout_ms;
    ULONG result;
    int took_ms;
    bool strobe_high_after;
    bool strobe_touched;
  };
  const Case cases[] = {
      {"answers at once", true, milliseconds(0), 1000, 0, 0, false, true},
      {"answers after 300 ms", true, milliseconds(300), 1000, 0, 300, false, true},
      {"never answers", true, std::nullopt, 1000, ZELTO_E_DOCKING_STATION_ERR, 1000, true, true},
      {"answers too late", true, milliseconds(1500), 1000, ZELTO_E_DOCKING_STATION_ERR, 1000, true,
       true},
      {"no unit on the line", false, milliseconds(0), 1000, ZELTO_E_COMMUNICATION_ERR, 0, true,
       false},
      // A time-out of 0 looks at the line once: only a unit that has already answered connects.
      {"time-out 0, answered at once", true, milliseconds(0), 0, 0, 0, false, true},
      {"time-out 0, answered 1 ms later", true, milliseconds(1), 0, ZELTO_E_DOCKING_STATION_ERR, 0,
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DropEngine();
    engine_ = MakeEngine(unit_);
    unit_.ClearLog();
    unit_.set_unit_present(c.present);
    unit_.set_connect_answer(c.answer);
    const Nanoseconds before = Now();

    EXPECT_EQ(core().state()->Connect(&core(), c.timeout_ms), c.result);

    EXPECT_EQ(Now() - before, milliseconds(c.took_ms));
    EXPECT_EQ(unit_.strobe_high(), c.strobe_high_after);
    EXPECT_EQ(unit_.Log().empty(), !c.strobe_touched);
    EXPECT_EQ(core().state(), c.result == 0 ? states().just_connected : states().standby);
    EXPECT_TRUE(unit_.Exchanges().empty());
  }
}

// The release's acknowledge: (0, 1) released, (1, 0) the unit holds a status, equal bits not
// ready. Right after a connect the release gets the long first wait.
TEST_F(StatdrivLpt, ReleaseAcknowledgeBits) {
  struct Case {
    const char* name;
    bool from_normal;
    Answer answer;
    ULONG result;
    QSErrTypes type;
  };
  const Case cases[] = {
      {"accepted, just connected", false, Acks(false, true), 0, NoQSError},
      {"accepted", true, Acks(false, true), 0, NoQSError},
      {"holds a status", true, Acks(true, false), ZELTO_E_UNEXPECTED, KVReadable},
      {"not ready (0, 0)", true, Acks(false, false), ZELTO_E_UNEXPECTED, KVNotReady},
      {"not ready (1, 1)", true, Acks(true, true), ZELTO_E_UNEXPECTED, KVNotReady},
      {"handshake timed out", true, TimedOut(), ZELTO_E_COMMUNICATION_ERR, HostTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.from_normal) {
      ConnectToNormal();
    } else {
      DropEngine();
      engine_ = MakeEngine(unit_);
      Connect();
    }
    unit_.Script(c.answer);

    EXPECT_EQ(core().state()->Release(&core()), c.result);

    const std::vector<Exchange> seen = unit_.Exchanges();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first_wait, !c.from_normal);
    if (c.result == 0) {
      EXPECT_EQ(seen[0].bytes, ToBytes(protocol::kReleasePacket));
      EXPECT_EQ(core().state(), states().standby);
    } else {
      EXPECT_EQ(core().state(), states().error);
      EXPECT_EQ(core().error_type(), c.type);
    }
  }
}

// A release answered (1, 0) leaves a status block with the unit; the error query fetches it
// with the long first wait and reports what it says.
TEST_F(StatdrivLpt, ReleaseHoldingAStatusThenTheErrorQueryReadsIt) {
  ConnectToNormal();
  unit_.Script(Acks(true, false));
  ASSERT_EQ(core().state()->Release(&core()), ZELTO_E_UNEXPECTED);
  ASSERT_EQ(core().state(), states().error);
  unit_.ClearLog();
  const Nanoseconds asked = Now();
  // The unit takes 4 s to answer: beyond a byte wait, within the first wait.
  unit_.Script(StatusReply(kRelease, DeviceError::COMMAND_ERROR).After(milliseconds(4000)));

  ULONG word = 0;
  EXPECT_EQ(Query(word), 0u);

  EXPECT_EQ(word, 0x00041204u);
  const std::vector<Exchange> seen = unit_.Exchanges();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, Kind::kRead);
  EXPECT_EQ(seen[0].bytes, ReadCode(protocol::kStatusReadCode));
  EXPECT_TRUE(seen[0].first_wait);
  EXPECT_EQ(Now() - asked, milliseconds(4000));
  EXPECT_EQ(core().state(), states().error);
  EXPECT_EQ(core().error_type(), AlreadyRead);

  // Asked again, the query only encodes what is recorded.
  EXPECT_EQ(Query(word), 0u);
  EXPECT_EQ(word, 0x00041204u);
  EXPECT_EQ(unit_.Exchanges().size(), 1u);
}

// The held status cannot be had: the status word stays 0xFFFFFFFF.
TEST_F(StatdrivLpt, AnErrorQueryThatCannotReadTheHeldStatus) {
  Bytes damaged = StatusBlockBytes(kRelease, 4);
  damaged[11] ^= 0xFF;
  struct Case {
    const char* name;
    Answer answer;
    ULONG result;
  };
  const Case cases[] = {
      {"time-out", TimedOut(), ZELTO_E_UNEXPECTED},
      {"beyond the first wait",
       StatusReply(kRelease, DeviceError::COMMAND_ERROR).After(milliseconds(5001)),
       ZELTO_E_UNEXPECTED},
      {"bad checksum", Reply(damaged), ZELTO_E_FILE_CORRUPTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectToNormal();
    unit_.Script(Acks(true, false));
    ASSERT_EQ(core().state()->Release(&core()), ZELTO_E_UNEXPECTED);
    unit_.Script(c.answer);
    ULONG word = 0;
    EXPECT_EQ(Query(word), c.result);
    EXPECT_EQ(word, 0xFFFFFFFFu);
    EXPECT_EQ(core().error_type(), KVReadable);
  }
}

// An erase sends the engine back to the long first wait, whatever the unit answered.
TEST_F(StatdrivLpt, EraseLeavesTheEngineJustConnected) {
  struct Case {
    const char* name;
    bool from_normal;
    std::vector<Answer> answers;
    ULONG result;
  };
  const Answer checksum_status = StatusReply(kErase, DeviceError::CHECKSUM_ERROR);
  const Case cases[] = {
      {"accepted, from Normal", true, {Accept()}, 0},
      {"accepted, just connected", false, {Accept()}, 0},
      {"refused once, then accepted", true, {Refuse(), checksum_status, Accept()}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.from_normal) {
      ConnectToNormal();
    } else {
      DropEngine();
      engine_ = MakeEngine(unit_);
      Connect();
    }
    for (const Answer& a : c.answers) unit_.Script(a);

    EXPECT_EQ(Write(kErasePacket), c.result);
    EXPECT_EQ(core().state(), states().just_connected);
    EXPECT_EQ(unit_.Exchanges()[0].first_wait, !c.from_normal);

    // The next packet gets the first wait and, accepted, ends it.
    unit_.ClearLog();
    unit_.Script(Accept());
    EXPECT_EQ(SendDelete(), 0u);
    ASSERT_EQ(unit_.Exchanges().size(), 1u);
    EXPECT_TRUE(unit_.Exchanges()[0].first_wait);
    EXPECT_EQ(core().state(), states().normal);
  }
}

// Refused three times, the erase still sends the engine to its error state like any packet.
TEST_F(StatdrivLpt, AnEraseThatFailsEndsInTheErrorState) {
  ConnectToNormal();
  unit_.Script({Refuse(), StatusReply(kErase, DeviceError::COMMAND_NOT_SUPPORTED)});
  EXPECT_EQ(Write(kErasePacket), ZELTO_E_UNEXPECTED);
  EXPECT_EQ(core().state(), states().error);
  EXPECT_EQ(core().last_error_encoded(), 0x00040002u);
}

// Right after a connect, packets and reads start with the first wait; the first that succeeds
// ends it. A refused one does not.
TEST_F(StatdrivLpt, TheFirstWaitLastsUntilAnExchangeSucceeds) {
  Connect();
  // 4 s to answer is beyond a byte wait; with the first wait the unit makes it.
  unit_.Script({Refuse().After(milliseconds(4000)),
                StatusReply(kDeleteTrack, DeviceError::CHECKSUM_ERROR), Accept()});
  EXPECT_EQ(SendDelete(), 0u);
  std::vector<Exchange> seen = unit_.Exchanges();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].first_wait);
  EXPECT_FALSE(seen[1].first_wait) << "the status read after a refusal is a normal read";
  EXPECT_TRUE(seen[2].first_wait) << "still just connected after the refusal";
  EXPECT_EQ(core().state(), states().normal);

  // A read right after a connect, then a normal one whose unit is as slow: it times out.
  DropEngine();
  engine_ = MakeEngine(unit_);
  Connect();
  std::array<unsigned char, 10> reply{};
  unit_.Script(Reply(SealedReply(Bytes(9, 0x22))).After(milliseconds(4000)));
  EXPECT_EQ(core().state()->Read(&core(), reply.data(), 10, protocol::kParameterReadCode), 0u);
  EXPECT_EQ(core().state(), states().normal);
  unit_.Script(Reply(SealedReply(Bytes(9, 0x22))).After(milliseconds(4000)));
  EXPECT_EQ(core().state()->Read(&core(), reply.data(), 10, protocol::kParameterReadCode),
            ZELTO_E_COMMUNICATION_ERR);
  EXPECT_EQ(core().error_type(), HostTimeout);
}

// The parameter read fills the engine's parameter block.
TEST_F(StatdrivLpt, SafeInitParamsReadsTheParameterBlock) {
  Connect();
  const Bytes params = SealedReply({4, 1, 0x34, 0x12, 0, 0x00, 0x10, 0, 0});
  unit_.Script(Reply(params));
  EXPECT_TRUE(core().state()->SafeInitParams(&core()));
  EXPECT_EQ(core().params().unit_size(), 4);
  EXPECT_EQ(core().params().firmware_word(), 0x1234);
  ASSERT_EQ(unit_.Exchanges().size(), 1u);
  EXPECT_EQ(unit_.Exchanges()[0].bytes, ReadCode(protocol::kParameterReadCode));
  EXPECT_FALSE(states().standby->SafeInitParams(&core()));
}

// Clearing: with reconnect straight back to Normal (nothing sent); without, a disconnect.
TEST_F(StatdrivLpt, ClearErrorAndDisconnect) {
  for (const bool reconnect : {true, false}) {
    SCOPED_TRACE(reconnect);
    ConnectToNormal();
    core().DeclareError(HostTimeout);
    unit_.ClearLog();
    EXPECT_EQ(core().state()->ClearError(&core(), reconnect), 0u);
    EXPECT_EQ(core().state(), reconnect ? states().normal : states().standby);
    EXPECT_EQ(unit_.strobe_high(), !reconnect);
    EXPECT_TRUE(unit_.Exchanges().empty());
  }
  ConnectToNormal();
  EXPECT_EQ(core().Disconnect(), 0u);
  EXPECT_TRUE(unit_.strobe_high());
  EXPECT_EQ(core().state(), states().standby);
}

// The raw transfers give the acknowledge bits, 5 for a handshake that timed out, and change
// nothing of the engine's state.
TEST_F(StatdrivLpt, DebugTransfers) {
  struct Case {
    Answer answer;
    LONG status;
  };
  const Case writes[] = {{Acks(false, false), 0},
                         {Acks(true, false), 1},
                         {Acks(false, true), 2},
                         {Acks(true, true), 3},
                         {TimedOut(), 5}};
  for (const Case& c : writes) {
    unit_.Script(c.answer);
    EXPECT_EQ(core().DebugWrite(kDeletePacket.data(), 3), c.status);
    EXPECT_EQ(core().state(), states().standby);
  }
  std::array<unsigned char, 4> reply{};
  unit_.Script(Reply({9, 8, 7, 6}));
  EXPECT_EQ(core().DebugRead(reply.data(), 4, 0x0F), 2);
  EXPECT_EQ(reply, (std::array<unsigned char, 4>{9, 8, 7, 6})) << "no checksum test";
  unit_.Script(TimedOut());
  EXPECT_EQ(core().DebugRead(reply.data(), 4, 0x0F), 5);
  for (const Exchange& e : unit_.Exchanges()) EXPECT_TRUE(e.first_wait);
}

// The engine's memory: itself and its seven state objects, each of which can be missing.
TEST_F(StatdrivLpt, AnEngineThatCannotHaveItsMemoryIsNotMade) {
  DropEngine();
  platform::kernel::Pool& pool = platform::kernel::ThePool();
  for (std::uint64_t point = 0; point < 8; ++point) {
    SCOPED_TRACE(point);
    pool.FailNext(1, point);
    EnginePtr engine = MakeEngine(unit_);
    pool.ClearFaults();
    EXPECT_EQ(engine, nullptr);
    EXPECT_TRUE(unit_.Log().empty()) << "the lines are not touched";
  }
  pool.FailNext(1, 8);
  engine_ = MakeEngine(unit_);
  pool.ClearFaults();
  EXPECT_NE(engine_, nullptr);
}

}  // namespace
}  // namespace statdriv_test
