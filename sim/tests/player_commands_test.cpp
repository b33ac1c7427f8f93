#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/commands.h"
#include "protocol/packets.h"
#include "sim/player.h"
#include "sim/tests/player_test_support.h"

namespace sim {
namespace {

using protocol::Code;
using protocol::CommandCode;
using protocol::DeviceError;
using testing::AsVector;
using testing::ConnectedPlayer;
using testing::Delivery;
using testing::HostDownload;
using testing::MakeTrack;
using testing::Packet;
using testing::Sealed;
using testing::StartPacketOf;
using testing::TrackSource;

// A connected player with one stored track, and a second track ready to be downloaded.
struct Scene {
  std::unique_ptr<Player> player;
  TrackSource stored = MakeTrack(1000, 4, 1);
  TrackSource next = MakeTrack(2100, 4, 2);  // 9 segments: 3 bursts of 4, the last with 1
  std::unique_ptr<HostDownload> host;

  Scene(const PlayerIdentity& id, Link link, Delivery delivery) {
    player = ConnectedPlayer(id, link);
    HostDownload first(*player, stored, delivery);
    EXPECT_TRUE(first.All());
    host = std::make_unique<HostDownload>(*player, next, delivery);
  }
  Player& p() { return *player; }
  const std::vector<unsigned char>& stream() const { return host->stream(); }
  std::vector<unsigned char> AudioBlock(std::size_t offset) const {
    return AsVector(Block67::Make(3, stream().data() + offset));
  }
  // Starts the next track and sends it up to its last burst, which it returns: the ninth
  // segment's audio and checksum, then three padding segments.
  std::vector<unsigned char> UpToTheLastBurst() {
    host->Start();
    host->Header();
    host->Audio(2048);
    return {stream().begin() + 2048, stream().end()};
  }
  Exchange SendBurst(const std::vector<unsigned char>& burst) {
    p().Command(protocol::MakeBurstAnnounce(static_cast<std::uint32_t>(burst.size())));
    return p().Burst(burst);
  }
};

unsigned char Op(CommandCode c) {
  return Code(c);
}

struct ErrorCase {
  const char* name;
  DeviceError error;
  unsigned char failing_command;
  std::function<Exchange(Scene&)> act;
  Link link = Link::kUsb;
  Delivery delivery = Delivery::kBursts;
  PlayerModel model = PlayerModel::kKelvadro;
};

// Every device error the player raises, each by one input that should raise it. The refusal
// names the failing command in the status block and leaves the stored memory as it was.
const ErrorCase kErrorCases[] = {
    {"packet checksum", DeviceError::CHECKSUM_ERROR, 7,
     [](Scene& s) {
       return s.p().Command(std::vector<unsigned char>{7, 1, 0x00});
     }},
    {"block checksum", DeviceError::CHECKSUM_ERROR, 2,
     [](Scene& s) {
       s.host->Start();
       auto b = testing::HeaderBlockOf(s.next, 0);
       b[66] ^= 0xFF;
       return s.p().Command(b);
     }},
    {"segment checksum in a block", DeviceError::CHECKSUM_ERROR, 3,
     [](Scene& s) {
       s.host->Start();
       s.host->Header();
       s.host->Audio(192);
       std::vector<unsigned char> piece(s.stream().begin() + 192, s.stream().begin() + 256);
       piece[63] ^= 0x01;  // the first segment's checksum byte
       return s.p().Command(AsVector(Block67::Make(3, piece.data())));
     },
     Link::kParallelPort, Delivery::kBlocks},
    {"segment checksum in a burst", DeviceError::CHECKSUM_ERROR, 4,
     [](Scene& s) {
       s.host->Start();
       s.host->Header();
       std::vector<unsigned char> burst(s.stream().begin(), s.stream().begin() + 1024);
       burst[700] ^= 0x80;  // inside the third segment
       s.p().Command(protocol::MakeBurstAnnounce(1024));
       return s.p().Burst(burst);
     }},
    {"a padding segment not all zeros in a burst", DeviceError::BAD_PADDING_BYTE, 4,
     [](Scene& s) {
       std::vector<unsigned char> burst = s.UpToTheLastBurst();
       burst[2 * 256 + 200] = 0x01;  // deep inside the second padding segment
       return s.SendBurst(burst);
     }},
    {"the first of two faults in a burst", DeviceError::CHECKSUM_ERROR, 4,
     [](Scene& s) {
       std::vector<unsigned char> burst = s.UpToTheLastBurst();
       burst[255] ^= 0x01;  // the ninth segment's checksum byte, before ...
       burst[600] = 0x01;   // ... a padding byte that is not zero
       return s.SendBurst(burst);
     }},
    {"unknown code 5", DeviceError::COMMAND_NOT_SUPPORTED, 5,
     [](Scene& s) {
       return s.p().Command(Packet({5, 0}));
     }},
    {"unknown code 10", DeviceError::COMMAND_NOT_SUPPORTED, 10,
     [](Scene& s) {
       return s.p().Command(Packet({10, 0}));
     }},
    {"unknown code 19", DeviceError::COMMAND_NOT_SUPPORTED, 19,
     [](Scene& s) {
       return s.p().Command(Packet({19, 0}));
     }},
    {"unknown code 0xA0", DeviceError::COMMAND_NOT_SUPPORTED, 0xA0,
     [](Scene& s) {
       return s.p().Command(Packet({0xA0, 1, 2}));
     }},
    {"album name on a Kelvadro", DeviceError::COMMAND_NOT_SUPPORTED, 9,
     [](Scene& s) { return s.p().Command(testing::AlbumPacket("Hits")); }},
    {"burst on the parallel port", DeviceError::COMMAND_NOT_SUPPORTED, 4,
     [](Scene& s) { return s.p().Burst(std::vector<unsigned char>(64, 0)); }, Link::kParallelPort,
     Delivery::kBlocks},
    {"announce on the parallel port", DeviceError::COMMAND_NOT_SUPPORTED, 4,
     [](Scene& s) {
       return s.p().Command(Packet({4, 16}));
     },
     Link::kParallelPort, Delivery::kBlocks},
    {"read of a code that is no read", DeviceError::COMMAND_NOT_SUPPORTED, 7,
     [](Scene& s) { return s.p().Read(7); }},
    {"no room", DeviceError::INSUFFICIENT_MEMORY, 1,
     [](Scene& s) {
       // 1024 units in all, 65 taken: 1000 bursts of 1 KiB plus the header room do not fit.
       return s.p().Command(StartPacketOf(TrackSource{{}, {}, 4000, 1000, 1024}));
     }},
    {"erase without its guard", DeviceError::COMMAND_ERROR, 0,
     [](Scene& s) {
       return s.p().Command(Packet({0, 'E', 'R', 'X'}));
     }},
    {"fault injection without its guard", DeviceError::COMMAND_ERROR, 13,
     [](Scene& s) {
       return s.p().Command(Packet({13, 0, 0, 0, 2, 100, 0, 0}));
     }},
    {"delete packet of the wrong length", DeviceError::COMMAND_ERROR, 7,
     [](Scene& s) {
       return s.p().Command(Packet({7, 1, 0}));
     }},
    {"read code sent as a packet", DeviceError::COMMAND_ERROR, 17,
     [](Scene& s) { return s.p().Command(Packet({17})); }},
    {"start with no bursts and an empty last burst", DeviceError::COMMAND_ERROR, 1,
     [](Scene& s) { return s.p().Command(protocol::MakeStartPacket(0, 0)); }},
    {"fault injection with its reserved byte set", DeviceError::COMMAND_ERROR, 13,
     [](Scene& s) {
       const unsigned char level = s.p().StatusBlock().battery_level();
       const Exchange e =
           s.p().Command(Packet({13, protocol::kEraseGuard[0], protocol::kEraseGuard[1],
                                 protocol::kEraseGuard[2], 2, 100, 0, 1}));
       EXPECT_EQ(s.p().StatusBlock().battery_level(), level) << "the fault was acted on";
       return e;
     }},
    {"start with a last burst of part segments", DeviceError::COMMAND_ERROR, 1,
     [](Scene& s) { return s.p().Command(protocol::MakeStartPacket(2, 300)); }},
    {"start with a last burst longer than a burst", DeviceError::COMMAND_ERROR, 1,
     [](Scene& s) { return s.p().Command(protocol::MakeStartPacket(2, 1280)); }},
    {"end packet with an argument", DeviceError::COMMAND_ERROR, 6,
     [](Scene& s) {
       return s.p().Command(Packet({6, 1}));
     }},
    {"move with its reserved byte set", DeviceError::COMMAND_ERROR, 8,
     [](Scene& s) {
       return s.p().Command(Packet({8, 1, 1, 5}));
     }},
    {"header read with no track set", DeviceError::COMMAND_ERROR, 15,
     [](Scene& s) { return s.p().Read(Op(CommandCode::ReadHeader)); }},
    {"announce of no packets", DeviceError::COMMAND_ERROR, 4,
     [](Scene& s) {
       s.host->Start();
       s.host->Header();
       return s.p().Command(protocol::MakeBurstAnnounce(0));
     }},
    {"burst without an announce", DeviceError::COMMAND_ERROR, 4,
     [](Scene& s) {
       s.host->Start();
       s.host->Header();
       return s.p().Burst({s.stream().data(), 1024});
     }},
    {"packet outside a session", DeviceError::COMMAND_ERROR, 7,
     [](Scene& s) {
       s.p().Command(protocol::kReleasePacket);
       return s.p().Command(Packet({7, 1}));
     }},
    {"read outside a session", DeviceError::COMMAND_ERROR, 16,
     [](Scene& s) {
       s.p().Disconnect();
       return s.p().Read(Op(CommandCode::ReadParameters));
     }},
    {"audio block before the header", DeviceError::HEADER_WRITE_UNDERRUN, 3,
     [](Scene& s) {
       s.host->Start();
       s.host->Header(2);
       return s.p().Command(s.AudioBlock(0));
     },
     Link::kParallelPort, Delivery::kBlocks},
    {"announce before the header", DeviceError::HEADER_WRITE_UNDERRUN, 4,
     [](Scene& s) {
       s.host->Start();
       return s.p().Command(protocol::MakeBurstAnnounce(1024));
     }},
    {"a fourth header block", DeviceError::HEADER_WRITE_OVERRUN, 2,
     [](Scene& s) {
       s.host->Start();
       s.host->Header();
       return s.p().Command(testing::HeaderBlockOf(s.next, 0));
     }},
    {"a thirteenth header read", DeviceError::HEADER_READ_OVERRUN, 15,
     [](Scene& s) {
       EXPECT_EQ(testing::ReadBackHeader(s.p(), 1).size(), 192u);
       return s.p().Read(Op(CommandCode::ReadHeader));
     }},
    {"a fifth EEPROM read", DeviceError::EEPROM_READ_OVERRUN, 12,
     [](Scene& s) {
       s.p().Command(Packet({11, 0}));
       for (int i = 0; i < 4; ++i) EXPECT_TRUE(s.p().Read(Op(CommandCode::ReadEEPROM)).accepted());
       return s.p().Read(Op(CommandCode::ReadEEPROM));
     }},
    {"burst shorter than announced", DeviceError::AUDIO_WRITE_UNDERRUN, 4,
     [](Scene& s) {
       s.host->Start();
       s.host->Header();
       s.p().Command(protocol::MakeBurstAnnounce(1024));
       return s.p().Burst({s.stream().data(), 960});
     }},
    {"audio block after the last", DeviceError::AUDIO_WRITE_OVERRUN, 3,
     [](Scene& s) {
       s.host->Start();
       s.host->Header();
       s.host->Audio();
       return s.p().Command(s.AudioBlock(0));
     },
     Link::kParallelPort, Delivery::kBlocks},
    {"announce beyond the track", DeviceError::AUDIO_WRITE_OVERRUN, 4,
     [](Scene& s) {
       s.host->Start();
       s.host->Header();
       s.host->Audio(2048);  // 3072 stream bytes in all
       return s.p().Command(protocol::MakeBurstAnnounce(2048));
     }},
    {"too many tracks", DeviceError::TOO_MANY_TRACKS, 1,
     [](Scene& s) {
       PlayerIdentity id = testing::SmallKelvadro();
       id.max_tracks = 1;
       s.player = ConnectedPlayer(id, Link::kUsb);
       EXPECT_TRUE(HostDownload(s.p(), s.stored, Delivery::kBursts).All());
       return s.p().Command(StartPacketOf(s.next));
     }},
    {"a second start", DeviceError::TRACK_ALREADY_STARTED, 1,
     [](Scene& s) {
       s.host->Start();
       return s.p().Command(StartPacketOf(s.next));
     }},
    {"delete during a download", DeviceError::TRACK_ALREADY_STARTED, 7,
     [](Scene& s) {
       s.host->Start();
       return s.p().Command(Packet({7, 1}));
     }},
    {"erase during a download", DeviceError::TRACK_ALREADY_STARTED, 0,
     [](Scene& s) {
       s.host->Start();
       return s.p().Command(testing::ErasePacket());
     }},
    {"delete track 0", DeviceError::INVALID_TRACK, 7,
     [](Scene& s) {
       return s.p().Command(Packet({7, 0}));
     }},
    {"delete beyond the last", DeviceError::INVALID_TRACK, 7,
     [](Scene& s) {
       return s.p().Command(Packet({7, 2}));
     }},
    {"move to 0", DeviceError::INVALID_TRACK, 8,
     [](Scene& s) {
       return s.p().Command(Packet({8, 1, 0, 0}));
     }},
    {"move beyond the last", DeviceError::INVALID_TRACK, 8,
     [](Scene& s) {
       return s.p().Command(Packet({8, 2, 1, 0}));
     }},
    {"read track beyond the last", DeviceError::INVALID_TRACK, 14,
     [](Scene& s) {
       return s.p().Command(Packet({14, 5}));
     }},
    {"announce beyond the burst buffer", DeviceError::BURST_TOO_LONG, 4,
     [](Scene& s) {
       PlayerIdentity id = testing::SmallKelvadro();
       id.max_burst_bytes = 1024;
       s.player = ConnectedPlayer(id, Link::kUsb);
       EXPECT_TRUE(HostDownload(s.p(), s.stored, Delivery::kBursts).All());
       s.host = std::make_unique<HostDownload>(s.p(), s.next, Delivery::kBursts);
       s.host->Start();
       s.host->Header();
       return s.p().Command(protocol::MakeBurstAnnounce(2048));
     }},
    {"burst longer than announced", DeviceError::BURST_TOO_LONG, 4,
     [](Scene& s) {
       s.host->Start();
       s.host->Header();
       s.p().Command(protocol::MakeBurstAnnounce(512));
       return s.p().Burst({s.stream().data(), 1024});
     }},
    {"header block with no track", DeviceError::NO_TRACK_STARTED, 2,
     [](Scene& s) { return s.p().Command(testing::HeaderBlockOf(s.next, 0)); }},
    {"announce with no track", DeviceError::NO_TRACK_STARTED, 4,
     [](Scene& s) { return s.p().Command(protocol::MakeBurstAnnounce(1024)); }},
    {"burst with no track", DeviceError::NO_TRACK_STARTED, 4,
     [](Scene& s) {
       return s.p().Burst({s.stream().data(), 1024});
     }},
    {"end with no track", DeviceError::NO_TRACK_STARTED, 6,
     [](Scene& s) { return s.p().Command(protocol::kEndPacket); }},
    {"block byte 65 not zero", DeviceError::BAD_PADDING_BYTE, 2,
     [](Scene& s) {
       s.host->Start();
       auto b = testing::HeaderBlockOf(s.next, 0);
       b[65] = 0x20;
       return s.p().Command(Sealed({b.begin(), b.end() - 1}));
     }},
    {"a padding segment not all zeros", DeviceError::BAD_PADDING_BYTE, 3,
     [](Scene& s) {
       s.host->Start();
       s.host->Header();
       s.host->Audio(2304);  // the 9 segments that may hold audio
       std::vector<unsigned char> piece(64, 0);
       piece[5] = 1;
       return s.p().Command(AsVector(Block67::Make(3, piece.data())));
     },
     Link::kParallelPort, Delivery::kBlocks},
    {"empty album name", DeviceError::INVALID_ALBUM_NAME, 9,
     [](Scene& s) { return s.p().Command(testing::AlbumPacket("")); }, Link::kUsb,
     Delivery::kBursts, PlayerModel::kPelorivane},
    {"unterminated album name", DeviceError::INVALID_ALBUM_NAME, 9,
     [](Scene& s) { return s.p().Command(testing::AlbumPacket(std::string(55, 'x'))); }, Link::kUsb,
     Delivery::kBursts, PlayerModel::kPelorivane},
};

TEST(PlayerErrors, EachDeviceErrorIsRaisedByItsInput) {
  for (const ErrorCase& c : kErrorCases) {
    SCOPED_TRACE(c.name);
    const PlayerIdentity id =
        c.model == PlayerModel::kPelorivane ? testing::SmallPelorivane() : testing::SmallKelvadro();
    Scene scene(id, c.link, c.delivery);
    const Exchange e = c.act(scene);
    EXPECT_EQ(e.outcome, Outcome::kRefused);
    EXPECT_EQ(DeviceErrorName(e.error), std::string(DeviceErrorName(c.error)));
    // The status block names the failing command and the error, so the host can tell why.
    Player& p = scene.p();
    const bool session = p.connected();
    if (!session) p.Connect();
    const Exchange status = p.Read(Op(CommandCode::ReadStatus));
    if (session) {
      ASSERT_EQ(status.reply.size(), 12u);
      EXPECT_EQ(status.reply[0], c.failing_command);
      EXPECT_EQ(status.reply[1], static_cast<unsigned char>(c.error));
      EXPECT_EQ(status.reply[11], CalculateChecksum(status.reply.data(), status.reply.data() + 11));
    }
    // Nothing the refusal touched reached the memory.
    ASSERT_EQ(p.memory().count(), 1u);
    EXPECT_EQ(p.memory().at(0).audio, testing::StreamOf(scene.stored, c.link));
    EXPECT_EQ(p.memory().free_units(), p.memory().total_units() - p.memory().UnitsFor(1024));
  }
}

// The status read reports without changing: it can be read twice, and the error stays until the
// next exchange other than a status read is answered.
TEST(PlayerStatus, StatusReadChangesNothingAndTheNextExchangeClearsTheError) {
  auto owned = ConnectedPlayer(testing::SmallKelvadro(), Link::kUsb);
  Player& p = *owned;
  p.Command(Packet({7, 9}));
  const Exchange once = p.Read(17);
  const std::vector<unsigned char> first(once.reply.begin(), once.reply.end());
  const Exchange again = p.Read(17);
  EXPECT_EQ(std::vector<unsigned char>(again.reply.begin(), again.reply.end()), first);
  EXPECT_EQ(first[1], static_cast<unsigned char>(DeviceError::INVALID_TRACK));
  // Nor does a status read that is refused.
  p.faults().RefuseNext(Mask(ExchangeKind::kRead), DeviceError::COMMAND_ERROR);
  EXPECT_EQ(p.Read(17).outcome, Outcome::kRefused);
  const ReadStatusBlock kept = p.StatusBlock();
  EXPECT_EQ(std::vector<unsigned char>(kept.bytes.begin(), kept.bytes.end()), first);
  EXPECT_TRUE(p.Read(16).accepted());  // parameters read
  EXPECT_EQ(p.StatusBlock().device_error(), 0);
  EXPECT_EQ(p.StatusBlock().failed_command(), 16);
}

TEST(PlayerStatus, BlocksDescribeThePlayer) {
  struct Case {
    PlayerIdentity id;
    unsigned char flags;
  };
  PlayerIdentity volatile_kelvadro = PlayerIdentity::Kelvadro();
  volatile_kelvadro.non_volatile = false;
  const Case cases[] = {{PlayerIdentity::Kelvadro(), 0x01},
                        {PlayerIdentity::Pelorivane(), 0x03},
                        {volatile_kelvadro, 0x00}};
  for (const Case& c : cases) {
    SCOPED_TRACE(ModelName(c.id.model));
    auto owned = ConnectedPlayer(c.id, Link::kUsb);
    Player& p = *owned;
    const Exchange e = p.Read(16);
    ASSERT_EQ(e.reply.size(), 10u);
    ReadParametersBlock params;
    std::copy(e.reply.begin(), e.reply.end(), params.bytes.begin());
    EXPECT_TRUE(params.ChecksumValid());
    EXPECT_EQ(params.unit_size(), c.id.unit_size);
    EXPECT_EQ(params.flags(), c.flags);
    EXPECT_EQ(params.firmware_word(), c.id.firmware_word);
    EXPECT_EQ(params.total_units(), c.id.total_units);

    p.SetBattery(170, ReadStatusBlock::kPowerBatteryLow);
    const Exchange s = p.Read(17);
    ReadStatusBlock status;
    std::copy(s.reply.begin(), s.reply.end(), status.bytes.begin());
    EXPECT_TRUE(status.ChecksumValid());
    EXPECT_EQ(status.free_units(), c.id.total_units);
    EXPECT_EQ(status.track_count(), 0);
    EXPECT_EQ(status.battery_level(), 170);
    EXPECT_EQ(status.power_flags(), ReadStatusBlock::kPowerBatteryLow);
  }
}

// What a face needs to know where a write or a reply ends. The engine's own packets and the
// server's: lengths as the host sends them; 0 for what the player knows no write of.
TEST(PlayerWire, LengthsOfWritesAndReplies) {
  struct Case {
    unsigned char first;
    std::size_t usb;
    std::size_t lpt;
  };
  const Case cases[] = {
      {0, 5, 5},  {1, 7, 7},  {2, 67, 67}, {3, 67, 67},  {4, 3, 0},    {5, 0, 0},
      {6, 3, 3},  {7, 3, 3},  {8, 5, 5},   {9, 57, 57},  {10, 0, 0},   {11, 3, 3},
      {12, 1, 1}, {13, 9, 9}, {14, 3, 3},  {15, 1, 1},   {16, 1, 1},   {17, 1, 1},
      {18, 3, 3}, {19, 0, 0}, {20, 0, 0},  {0x62, 1, 0}, {0x63, 1, 0}, {0xFF, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.first));
    EXPECT_EQ(Player::WriteLength(c.first, Link::kUsb), c.usb);
    EXPECT_EQ(Player::WriteLength(c.first, Link::kParallelPort), c.lpt);
  }
  EXPECT_EQ(Player::ReplyLength(12), 17u);
  EXPECT_EQ(Player::ReplyLength(15), 17u);
  EXPECT_EQ(Player::ReplyLength(16), 10u);
  EXPECT_EQ(Player::ReplyLength(17), 12u);
  EXPECT_EQ(Player::ReplyLength(7), 0u);
  // The engine's packets are the lengths the player expects.
  EXPECT_EQ(Player::WriteLength(protocol::kReleasePacket[0], Link::kUsb),
            protocol::kReleasePacket.size());
  EXPECT_EQ(Player::WriteLength(protocol::kEndPacket[0], Link::kUsb), protocol::kEndPacket.size());
}

TEST(PlayerSession, ConnectReleaseAndDisconnect) {
  Player p(testing::SmallKelvadro(), Link::kUsb);
  EXPECT_EQ(p.Command(Packet({7, 1})).error, DeviceError::COMMAND_ERROR);  // no session yet
  EXPECT_EQ(p.Command(std::vector<unsigned char>{0x63}).outcome, Outcome::kAccepted);
  EXPECT_EQ(p.Command(std::vector<unsigned char>{0x63}).outcome, Outcome::kAlreadyConnected);
  EXPECT_EQ(p.Command(protocol::kReleasePacket).outcome, Outcome::kAccepted);
  EXPECT_FALSE(p.connected());
  EXPECT_EQ(p.Connect().outcome, Outcome::kAccepted);
  EXPECT_EQ(p.Command(std::vector<unsigned char>{0x62}).outcome, Outcome::kAccepted);
  EXPECT_FALSE(p.connected());
  // On the parallel port 0x63 is no connect byte.
  Player lpt(testing::SmallKelvadro(), Link::kParallelPort);
  lpt.Connect();
  EXPECT_EQ(lpt.Command(std::vector<unsigned char>{0x63}).error, DeviceError::COMMAND_ERROR);
  EXPECT_TRUE(lpt.connected());
}

// Three tracks A, B, C: each command gives the track list and free units it should.
TEST(PlayerMemory, DeleteMoveAndEraseGiveTheRightTracksAndFreeUnits) {
  struct Case {
    const char* name;
    std::vector<std::vector<unsigned char>> packets;
    std::vector<unsigned> order;  // seeds of the tracks left, in play order
  };
  const Case cases[] = {
      {"delete the first", {Packet({7, 1})}, {1, 2}},
      {"delete the last", {Packet({7, 3})}, {0, 1}},
      {"delete twice", {Packet({7, 2}), Packet({7, 1})}, {2}},
      {"move first to last", {Packet({8, 1, 3, 0})}, {1, 2, 0}},
      {"move last to first", {Packet({8, 3, 1, 0})}, {2, 0, 1}},
      {"move to its own place", {Packet({8, 2, 2, 0})}, {0, 1, 2}},
      {"move then delete", {Packet({8, 1, 2, 0}), Packet({7, 1})}, {0, 2}},
      {"erase", {testing::ErasePacket()}, {}},
  };
  const std::size_t sizes[] = {1000, 5000, 20000};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto owned = ConnectedPlayer(testing::SmallKelvadro(), Link::kUsb);
    Player& p = *owned;
    std::vector<TrackSource> tracks;
    for (unsigned i = 0; i < 3; ++i) {
      tracks.push_back(MakeTrack(sizes[i], 4, i));
      ASSERT_TRUE(HostDownload(p, tracks.back(), Delivery::kBursts).All());
    }
    for (const auto& packet : c.packets) ASSERT_TRUE(p.Command(packet).accepted());

    ASSERT_EQ(p.memory().count(), c.order.size());
    std::uint32_t used = 0;
    for (std::size_t i = 0; i < c.order.size(); ++i) {
      const TrackSource& t = tracks[c.order[i]];
      EXPECT_EQ(p.memory().at(i).header.bytes, t.header.bytes);
      EXPECT_EQ(testing::ReadBackHeader(p, static_cast<unsigned char>(i + 1)),
                std::vector<unsigned char>(t.header.bytes.begin(), t.header.bytes.end()));
      used += p.memory().UnitsFor(std::uint64_t{t.segments} * 256);
    }
    const ReadStatusBlock status = p.StatusBlock();
    EXPECT_EQ(status.free_units(), p.identity().total_units - used);
    EXPECT_EQ(status.track_count(), c.order.size());
  }
}

TEST(PlayerAlbums, NamesAreUniqueAndTheCurrentAlbumTakesTheTracks) {
  auto owned = ConnectedPlayer(testing::SmallPelorivane(), Link::kUsb);
  Player& p = *owned;
  EXPECT_TRUE(p.Command(testing::AlbumPacket("Greatest Hits")).accepted());
  // No track is in it yet: naming it again selects it again, in the spelling given last.
  EXPECT_TRUE(p.Command(testing::AlbumPacket("greatest hits")).accepted());
  EXPECT_EQ(p.current_album(), "greatest hits");
  EXPECT_TRUE(p.Command(testing::AlbumPacket("Greatest Hits")).accepted());
  ASSERT_TRUE(HostDownload(p, MakeTrack(900, 4, 1), Delivery::kBursts).All());
  // With a track in it, its name still selects it.
  EXPECT_TRUE(p.Command(testing::AlbumPacket("Greatest Hits")).accepted());

  // A reconnection, as the host's retry makes it: the track sent again still goes into the
  // album named before, with no new album step.
  p.Command(protocol::kReleasePacket);
  p.Connect();
  ASSERT_TRUE(HostDownload(p, MakeTrack(900, 4, 2), Delivery::kBursts).All());
  EXPECT_EQ(p.memory().at(0).album, "Greatest Hits");
  EXPECT_EQ(p.memory().at(1).album, "Greatest Hits");

  // The next connection's album step names it again, in any case: it is selected, and its
  // tracks keep the spelling they carry.
  p.Command(protocol::kReleasePacket);
  p.Connect();
  EXPECT_TRUE(p.Command(testing::AlbumPacket("GREATEST HITS")).accepted());
  EXPECT_EQ(p.current_album(), "Greatest Hits");
  ASSERT_TRUE(HostDownload(p, MakeTrack(900, 4, 4), Delivery::kBursts).All());
  EXPECT_EQ(p.memory().at(2).album, "Greatest Hits");

  // Another album that exists, whatever the case of the name, is not a new one.
  EXPECT_TRUE(p.Command(testing::AlbumPacket("Live")).accepted());
  ASSERT_TRUE(HostDownload(p, MakeTrack(900, 4, 3), Delivery::kBursts).All());
  EXPECT_EQ(p.memory().at(3).album, "Live");
  EXPECT_EQ(p.current_album(), "Live");
  EXPECT_EQ(p.Command(testing::AlbumPacket("greatest hits")).error,
            DeviceError::INVALID_ALBUM_NAME);
  EXPECT_EQ(p.current_album(), "Live");

  // Once its last track is gone, an album's name is free again.
  ASSERT_TRUE(p.Command(Packet({7, 1})).accepted());
  ASSERT_TRUE(p.Command(Packet({7, 1})).accepted());
  EXPECT_EQ(p.Command(testing::AlbumPacket("Greatest Hits")).error,
            DeviceError::INVALID_ALBUM_NAME);
  ASSERT_TRUE(p.Command(Packet({7, 1})).accepted());
  EXPECT_TRUE(p.Command(testing::AlbumPacket("Greatest Hits")).accepted());
}

TEST(PlayerEeprom, GivesTheIdentityRecordSixteenBytesAtATime) {
  auto owned = ConnectedPlayer(PlayerIdentity::Pelorivane(), Link::kUsb);
  Player& p = *owned;
  std::vector<unsigned char> eeprom;
  for (int i = 0; i < 4; ++i) {
    const Exchange e = p.Read(12);
    ASSERT_EQ(e.reply.size(), 17u);
    EXPECT_EQ(e.reply[16], CalculateChecksum(e.reply.data(), e.reply.data() + 16));
    eeprom.insert(eeprom.end(), e.reply.begin(), e.reply.begin() + 16);
  }
  EXPECT_EQ(std::string(eeprom.begin(), eeprom.begin() + 10), "Pelorivane");
  EXPECT_EQ(eeprom[10], 0);
  EXPECT_EQ(eeprom[16] | (eeprom[17] << 8), PlayerIdentity::Pelorivane().firmware_word);
  EXPECT_EQ(eeprom[18], PlayerIdentity::Pelorivane().unit_size);
  EXPECT_EQ(eeprom[63], 0xFF);
  // The pointer goes back to the start.
  ASSERT_TRUE(p.Command(Packet({11, 0})).accepted());
  EXPECT_EQ(p.Read(12).reply[0], 'P');
}

TEST(PlayerFaultCommand, InjectFaultPacketActsOnThePlayer) {
  auto owned = ConnectedPlayer(testing::SmallKelvadro(), Link::kParallelPort);
  Player& p = *owned;
  const unsigned char g0 = protocol::kEraseGuard[0], g1 = protocol::kEraseGuard[1],
                      g2 = protocol::kEraseGuard[2];
  ASSERT_TRUE(p.Command(Packet({13, g0, g1, g2, 2, 150, 0, 0})).accepted());
  ASSERT_TRUE(p.Command(Packet({13, g0, g1, g2, 3, 0x01, 0, 0})).accepted());
  EXPECT_EQ(p.StatusBlock().battery_level(), 150);
  EXPECT_EQ(p.StatusBlock().power_flags(), ReadStatusBlock::kPowerBatteryLow);
  EXPECT_EQ(p.Command(Packet({13, g0, g1, g2, 9, 0, 0, 0})).error, DeviceError::COMMAND_ERROR);
  // Byte 7 is reserved: a packet with it set is refused and does nothing.
  EXPECT_EQ(p.Command(Packet({13, g0, g1, g2, 2, 99, 0, 0x80})).error, DeviceError::COMMAND_ERROR);
  EXPECT_EQ(p.StatusBlock().battery_level(), 150);

  // Kind 1: the next two stream pieces are refused as damaged; the third goes through.
  ASSERT_TRUE(p.Command(Packet({13, g0, g1, g2, 1, 2, 0, 0})).accepted());
  const TrackSource t = MakeTrack(500, 4, 4);
  HostDownload host(p, t, Delivery::kBlocks);
  ASSERT_TRUE(host.Start());
  const auto block = testing::HeaderBlockOf(t, 0);
  EXPECT_EQ(p.Command(block).error, DeviceError::CHECKSUM_ERROR);
  EXPECT_EQ(p.Command(block).error, DeviceError::CHECKSUM_ERROR);
  EXPECT_TRUE(p.Command(block).accepted());

  // Kind 0 clears what is planned.
  ASSERT_TRUE(p.Command(Packet({13, g0, g1, g2, 1, 5, 0, 0})).accepted());
  ASSERT_TRUE(p.Command(Packet({13, g0, g1, g2, 0, 0, 0, 0})).accepted());
  EXPECT_TRUE(p.faults().empty());
}

}  // namespace
}  // namespace sim
