#include "sim/exchange_trace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "protocol/packets.h"
#include "sim/player.h"
#include "sim/tests/player_test_support.h"

namespace sim {
namespace {

using std::chrono::milliseconds;
using testing::Delivery;
using testing::HostDownload;
using testing::MakeTrack;
using testing::Packet;

std::vector<unsigned char> Bytes(std::span<const unsigned char> s) {
  return {s.begin(), s.end()};
}

// A USB download as the unit sees it: the start packet, three header blocks, an announce before
// each burst, the end packet; each record with its bytes, outcome and time on the clock.
TEST(ExchangeTrace, RecordsEveryExchangeWithBytesOutcomeAndTime) {
  platform::ScopedClock clock;
  Player p(testing::SmallKelvadro(), Link::kUsb);
  p.Connect();
  clock.clock().Sleep(milliseconds(2000));
  const auto track = MakeTrack(1100, 4, 1);  // two bursts of 1024
  HostDownload host(p, track, Delivery::kBursts);
  ASSERT_TRUE(host.All());
  clock.clock().Sleep(milliseconds(5));
  p.faults().RefuseNext(Mask(ExchangeKind::kRead), protocol::DeviceError::COMMAND_ERROR);
  p.Read(17);
  p.Read(16);

  const ExchangeTrace& t = p.trace();
  const std::vector<ExchangeKind> kinds = {
      ExchangeKind::kConnect, ExchangeKind::kPacket,   ExchangeKind::kBlock,
      ExchangeKind::kBlock,   ExchangeKind::kBlock,    ExchangeKind::kAnnounce,
      ExchangeKind::kBurst,   ExchangeKind::kAnnounce, ExchangeKind::kBurst,
      ExchangeKind::kPacket,  ExchangeKind::kRead,     ExchangeKind::kRead};
  ASSERT_EQ(t.size(), kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t[i].kind, kinds[i]);
  }
  EXPECT_EQ(t[0].time, milliseconds(0));
  EXPECT_EQ(t[1].time, milliseconds(2000));
  EXPECT_EQ(t[11].time, milliseconds(2005));
  EXPECT_EQ(Bytes(t.request(t[1])), testing::StartPacketOf(track));
  EXPECT_EQ(Bytes(t.request(t[5])), (std::vector<unsigned char>{0x04, 0x10, 0x00}));
  EXPECT_EQ(Bytes(t.request(t[9])), (std::vector<unsigned char>{0x06, 0x00, 0xF9}));
  EXPECT_EQ(t.Count(ExchangeKind::kBurst), 2u);
  EXPECT_EQ(t.IndexesOf(ExchangeKind::kAnnounce), (std::vector<std::size_t>{5, 7}));

  // Bursts are longer than the byte limit: the length is kept, the bytes are cut.
  EXPECT_EQ(t[6].request_length, 1024u);
  EXPECT_EQ(Bytes(t.request(t[6])),
            std::vector<unsigned char>(host.stream().begin(),
                                       host.stream().begin() + ExchangeTrace::kDefaultByteLimit));

  EXPECT_EQ(t[10].outcome, Outcome::kRefused);
  EXPECT_TRUE(t[10].injected);
  EXPECT_TRUE(t.reply(t[10]).empty());
  EXPECT_FALSE(t[11].injected);
  EXPECT_EQ(Bytes(t.reply(t[11])), Bytes(p.ParametersBlock().bytes));
}

TEST(ExchangeTrace, PrintsOneLinePerExchangeAndOnePerReply) {
  platform::ScopedClock clock;
  Player p(testing::SmallKelvadro(), Link::kUsb);
  p.Connect();
  clock.clock().Sleep(milliseconds(1500));
  p.Command(Packet({7, 3}));
  p.Read(17);
  const std::string text = p.trace().ToString();
  EXPECT_NE(text.find("       0.000 ms connect -> 63 : accepted\n"), std::string::npos) << text;
  EXPECT_NE(text.find("    1500.000 ms packet -> 07 03 f5 : refused INVALID_TRACK\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("read -> 11 : accepted\n                reply <- 07 0d"), std::string::npos)
      << text;
}

TEST(ExchangeTrace, CanBeLimitedDisabledAndCleared) {
  Player p(testing::SmallKelvadro(), Link::kUsb);
  p.trace().set_byte_limit(2);
  p.Connect();
  p.Command(Packet({7, 1, 2}));
  ASSERT_EQ(p.trace().size(), 2u);
  EXPECT_EQ(Bytes(p.trace().request(p.trace()[1])), (std::vector<unsigned char>{7, 1}));
  EXPECT_EQ(p.trace()[1].request_length, 4u);
  p.trace().set_enabled(false);
  p.Read(17);
  EXPECT_EQ(p.trace().size(), 2u);
  p.trace().Clear();
  EXPECT_EQ(p.trace().size(), 0u);
}

}  // namespace
}  // namespace sim
