#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "protocol/packets.h"
#include "sim/player.h"
#include "sim/player_faults.h"
#include "sim/tests/player_test_support.h"

namespace sim {
namespace {

using protocol::DeviceError;
using testing::ConnectedPlayer;
using testing::Delivery;
using testing::HostDownload;
using testing::MakeTrack;
using testing::Packet;

TEST(FaultPlan, RulesWaitTheirSkipThenFireTheirCount) {
  FaultPlan plan;
  plan.RefuseNext(Mask(ExchangeKind::kBurst), DeviceError::CHECKSUM_ERROR, 2, 1);
  std::vector<FaultPlan::Action> seen;
  for (int i = 0; i < 5; ++i) {
    plan.Take(ExchangeKind::kAnnounce);  // not a target: neither counted nor consumed
    seen.push_back(plan.Take(ExchangeKind::kBurst).action);
  }
  const std::vector<FaultPlan::Action> expected = {
      FaultPlan::Action::kNone, FaultPlan::Action::kRefuse, FaultPlan::Action::kRefuse,
      FaultPlan::Action::kNone, FaultPlan::Action::kNone};
  EXPECT_EQ(seen, expected);
  EXPECT_TRUE(plan.empty());
}

TEST(FaultPlan, TheFirstRuleActsAndTheOthersWait) {
  FaultPlan plan;
  plan.SilenceNext(kAnyExchange);
  plan.RefuseNext(kAnyExchange, DeviceError::COMMAND_ERROR);
  plan.LeaveAt(3, Departure::kOffBus);
  EXPECT_EQ(plan.Take(ExchangeKind::kPacket).action, FaultPlan::Action::kSilence);
  const FaultPlan::Decision second = plan.Take(ExchangeKind::kRead);
  EXPECT_EQ(second.action, FaultPlan::Action::kRefuse);
  EXPECT_EQ(second.error, DeviceError::COMMAND_ERROR);
  const FaultPlan::Decision third = plan.Take(ExchangeKind::kBlock);
  EXPECT_EQ(third.action, FaultPlan::Action::kLeave);
  EXPECT_EQ(third.departure, Departure::kOffBus);
  EXPECT_TRUE(plan.empty());
  // Zero counts and empty target sets plan nothing.
  plan.RefuseNext(0, DeviceError::COMMAND_ERROR);
  plan.SilenceNext(kAnyExchange, 0);
  plan.LeaveAt(0, Departure::kOutOfDock);
  EXPECT_TRUE(plan.empty());
}

// A planned refusal is answered without processing: the track stays, the status block tells the
// planned error, and the next delete goes through.
TEST(PlayerFaults, RefusedAndSilencedExchangesAreNotProcessed) {
  auto owned = ConnectedPlayer(testing::SmallKelvadro(), Link::kUsb);
  Player& p = *owned;
  ASSERT_TRUE(HostDownload(p, MakeTrack(700, 4, 1), Delivery::kBursts).All());

  p.faults().RefuseNext(Mask(ExchangeKind::kPacket), DeviceError::INSUFFICIENT_MEMORY);
  Exchange e = p.Command(Packet({7, 1}));
  EXPECT_EQ(e.outcome, Outcome::kRefused);
  EXPECT_EQ(e.error, DeviceError::INSUFFICIENT_MEMORY);
  EXPECT_EQ(p.StatusBlock().failed_command(), 7);
  EXPECT_EQ(p.StatusBlock().device_error(), 3);
  EXPECT_EQ(p.memory().count(), 1u);

  p.faults().SilenceNext(Mask(ExchangeKind::kPacket));
  e = p.Command(Packet({7, 1}));
  EXPECT_EQ(e.outcome, Outcome::kNoAnswer);
  EXPECT_EQ(p.memory().count(), 1u);
  EXPECT_EQ(p.StatusBlock().device_error(), 3);  // a dropped exchange leaves no trace in it

  EXPECT_TRUE(p.Command(Packet({7, 1})).accepted());
  EXPECT_EQ(p.memory().count(), 0u);
}

TEST(PlayerFaults, DamagedReplyFailsItsChecksumAndChangesNothing) {
  auto owned = ConnectedPlayer(testing::SmallKelvadro(), Link::kUsb);
  Player& p = *owned;
  const ReadStatusBlock truth = p.StatusBlock();
  p.faults().DamageNextReply(3, 0x10);
  Exchange e = p.Read(17);
  ASSERT_EQ(e.outcome, Outcome::kAccepted);
  ASSERT_EQ(e.reply.size(), 12u);
  EXPECT_EQ(e.reply[3], truth.bytes[3] ^ 0x10);
  EXPECT_NE(e.reply[11], CalculateChecksum(e.reply.data(), e.reply.data() + 11));
  // An offset past the reply damages nothing; the rule is spent all the same.
  p.faults().DamageNextReply(40);
  e = p.Read(16);
  EXPECT_EQ(e.reply[9], CalculateChecksum(e.reply.data(), e.reply.data() + 9));
  const ReadStatusBlock now = p.StatusBlock();  // names the parameter read now
  e = p.Read(17);
  EXPECT_EQ(std::vector<unsigned char>(e.reply.begin(), e.reply.end()),
            std::vector<unsigned char>(now.bytes.begin(), now.bytes.end()));
}

TEST(PlayerFaults, LeavingEndsTheSessionUntilThePlayerReturns) {
  struct Case {
    Departure where;
    Outcome outcome;
  };
  const Case cases[] = {{Departure::kOutOfDock, Outcome::kOutOfDock},
                        {Departure::kOffBus, Outcome::kOffBus}};
  for (const Case& c : cases) {
    SCOPED_TRACE(OutcomeName(c.outcome));
    auto owned = ConnectedPlayer(testing::SmallKelvadro(), Link::kUsb);
    Player& p = *owned;
    // The third exchange from now: the status read and the delete go through first.
    p.faults().LeaveAt(3, c.where);
    EXPECT_TRUE(p.Read(17).accepted());
    EXPECT_TRUE(p.Command(Packet({11, 0})).accepted());
    EXPECT_EQ(p.Read(16).outcome, c.outcome);
    EXPECT_FALSE(p.connected());
    EXPECT_EQ(p.Connect().outcome, c.outcome);
    EXPECT_EQ(p.Read(17).outcome, c.outcome);
    p.Return();
    EXPECT_EQ(p.Read(17).error, DeviceError::COMMAND_ERROR);  // no session: connect first
    EXPECT_EQ(p.Connect().outcome, Outcome::kAccepted);
  }
}

TEST(PlayerFaults, RefusedConnectOpensNoSession) {
  Player p(testing::SmallKelvadro(), Link::kUsb);
  p.faults().RefuseNext(Mask(ExchangeKind::kConnect), DeviceError::COMMAND_ERROR);
  EXPECT_EQ(p.Connect().outcome, Outcome::kRefused);
  EXPECT_FALSE(p.connected());
  EXPECT_EQ(p.Connect().outcome, Outcome::kAccepted);
}

// The fault loop: count the exchanges of a download, then run it again with the k-th exchange
// refused, silenced or cut by a departure, for every k. The host gives the track up after the
// first failure as the engine does (end packet, when the player is still there). Whatever k, the
// memory holds only whole tracks: the stored one and, only when the fault hit the end packet of
// a complete track, the new one byte-exact. (The end packet both commits and gives a track up,
// so the host's end packet after a refused or unanswered one stores the complete track.)
TEST(PlayerFaults, NoFaultAtAnyExchangeLeavesAHalfTrack) {
  const auto stored = MakeTrack(800, 4, 1);
  const auto next = MakeTrack(3000, 4, 2);
  const Link links[] = {Link::kUsb, Link::kParallelPort};
  for (const Link link : links) {
    const Delivery delivery = link == Link::kUsb ? Delivery::kBursts : Delivery::kBlocks;
    std::size_t exchanges = 0;
    {
      auto owned = ConnectedPlayer(testing::SmallKelvadro(), link);
      HostDownload host(*owned, next, delivery);
      ASSERT_TRUE(host.All());
      exchanges = host.run().exchanges;
    }
    for (int action = 0; action < 3; ++action) {
      for (unsigned k = 1; k <= exchanges; ++k) {
        SCOPED_TRACE(::testing::Message() << "link " << static_cast<int>(link) << " action "
                                          << action << " at exchange " << k);
        auto owned = ConnectedPlayer(testing::SmallKelvadro(), link);
        Player& p = *owned;
        ASSERT_TRUE(HostDownload(p, stored, delivery).All());
        const std::uint32_t free_before = p.memory().free_units();
        switch (action) {
          case 0:
            p.faults().RefuseNext(kAnyExchange, DeviceError::COMMAND_ERROR, 1, k - 1);
            break;
          case 1:
            p.faults().SilenceNext(kAnyExchange, 1, k - 1);
            break;
          default:
            p.faults().LeaveAt(k, Departure::kOutOfDock);
            break;
        }
        HostDownload host(p, next, delivery);
        const bool ok = host.All();
        EXPECT_FALSE(ok);
        if (p.docked()) p.Command(protocol::kEndPacket);
        p.Return();
        EXPECT_FALSE(p.downloading());
        EXPECT_EQ(p.memory().at(0).audio, testing::StreamOf(stored, link));
        if (k < exchanges || p.memory().count() == 1) {
          ASSERT_EQ(p.memory().count(), 1u);
          EXPECT_EQ(p.memory().free_units(), free_before);
        } else {
          ASSERT_EQ(p.memory().count(), 2u);
          EXPECT_EQ(p.memory().at(1).audio, host.stream());
          EXPECT_EQ(p.memory().free_units(),
                    free_before - p.memory().UnitsFor(host.stream().size()));
        }
      }
    }
  }
}

}  // namespace
}  // namespace sim
