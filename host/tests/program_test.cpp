// zelto run as a program, each run a process of its own on the test's machine directory: the
// commands on each attachment, the exit codes, a cancelled send, and a send killed at a random
// moment.
#include <signal.h>

#include <random>

#include "host/tests/program_fixture.h"

namespace host_test {
namespace {

using std::chrono::milliseconds;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(ProgramTest, HelpAndUsage) {
  Outcome help = Zelto({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(Has(help.out, "exit codes:")) << help.out;
  help = Zelto({"send", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(Has(help.out, "usage: zelto send")) << help.out;
  const Outcome wrong = Zelto({"play"});
  EXPECT_EQ(wrong.exit_code, 2);
  EXPECT_EQ(wrong.err, "zelto: unknown command 'play' (see 'zelto --help')\n");
  EXPECT_FALSE(std::filesystem::exists(machine())) << "a wrong command line touches nothing";
}

TEST_F(ProgramTest, FirstUseMakesTheDefaultMachineWithAKelvadroInItsUsbDock) {
  const Outcome detect = Zelto({"detect"});
  EXPECT_EQ(detect.exit_code, 0) << detect.err;
  EXPECT_TRUE(Has(detect.err, "made the machine")) << detect.err;
  EXPECT_TRUE(Has(detect.out, "player: Kelvadro\ntracks: 0\n")) << detect.out;
  const Outcome again = Zelto({"machine"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_FALSE(Has(again.err, "made the machine"));
  EXPECT_TRUE(Has(again.out, "attached: usb-dock")) << again.out;
  EXPECT_TRUE(HiveLoads(machine()));
}

// --- the commands on each attachment ---------------------------------------------------------

struct Attachment {
  const char* kind;
  const char* image;  // the player's image in the machine directory
  bool lpt;
  const char* model;
  // The names `list` shows for the three samples: the file name on a Kelvadro, the title on a
  // Pelorivane (from the ID3v2 tag, the ID3v1 tag, and the file name).
  std::vector<std::string> names;
  std::string extra;  // the name of extra.mp3
};

void PrintTo(const Attachment& attachment, std::ostream* out) {
  *out << attachment.kind;
}

class AttachmentTest : public ProgramTest, public ::testing::WithParamInterface<Attachment> {};

TEST_P(AttachmentTest, SendListMoveDeleteAndErase) {
  const Attachment& a = GetParam();
  Outcome step = Zelto({"machine", a.kind});
  ASSERT_EQ(step.exit_code, 0) << step.err;
  EXPECT_TRUE(Has(step.out, std::string("attached: ") + a.kind)) << step.out;
  const std::vector<std::string> samples = Samples();
  ASSERT_EQ(samples.size(), 3u);
  const std::vector<std::string>& n = a.names;

  // Three tracks, appended.
  step = Zelto({"send", samples[0], samples[1], samples[2]});
  ASSERT_EQ(step.exit_code, 0) << step.err;
  EXPECT_TRUE(Has(step.out, "sent " + samples[0] + " as track 1\n")) << step.out;
  EXPECT_TRUE(Has(step.out, "sent " + samples[2] + " as track 3\n")) << step.out;
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{n[0], n[1], n[2]}));
  step = Zelto({"detect"});
  EXPECT_TRUE(Has(step.out, std::string("player: ") + a.model + "\ntracks: 3\n")) << step.out;

  // The third to the first place; then the second goes by number, and by name.
  step = Zelto({"move", "3", "1"});
  EXPECT_EQ(step.exit_code, 0) << step.err;
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{n[2], n[0], n[1]}));
  step = Zelto({"delete", "2"});
  EXPECT_EQ(step.exit_code, 0) << step.err;
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{n[2], n[1]}));
  step = Zelto({"delete", n[1]});
  EXPECT_EQ(step.exit_code, 0) << step.err;
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{n[2]}));
  step = Zelto({"delete", "no such track.mp3"});
  EXPECT_EQ(step.exit_code, 1);
  EXPECT_TRUE(Has(step.err, "no such track.mp3: no track of that name")) << step.err;

  // A new track put first. A new connection asks a Pelorivane's album again; without a
  // terminal the tag's album is taken, and it must be one the player does not have yet.
  const std::string extra = AudioFile("extra.mp3", 40'000, "Extra Track", "Extras");
  step = Zelto({"send", "--at", "1", extra});
  EXPECT_EQ(step.exit_code, 0) << step.err;
  EXPECT_TRUE(Has(step.out, "sent " + extra + " as track 1\n")) << step.out;
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{a.extra, n[2]}));
  std::vector<std::string> all = samples;
  all.push_back(extra);
  EXPECT_EQ(WholeTracks(machine(), a.image, a.lpt, all), 2u);

  // Erase asks; without a terminal only --yes erases.
  step = Zelto({"erase"});
  EXPECT_EQ(step.exit_code, 5);
  EXPECT_TRUE(Has(step.err, "give --yes")) << step.err;
  EXPECT_EQ(ListedNames().size(), 2u);
  step = Zelto({"erase", "--yes"});
  EXPECT_EQ(step.exit_code, 0) << step.err;
  EXPECT_TRUE(Has(step.out, "erased 2 tracks")) << step.out;
  EXPECT_TRUE(ListedNames().empty());
  EXPECT_EQ(WholeTracks(machine(), a.image, a.lpt, all), 0u);
  EXPECT_TRUE(HiveLoads(machine()));
}

INSTANTIATE_TEST_SUITE_P(
    Attachments, AttachmentTest,
    ::testing::Values(Attachment{"usb-dock",
                                 "usb0-kelvadro",
                                 false,
                                 "Kelvadro",
                                 {"morning-light.mp3", "evening-tide.mp3", "untitled-03.mp3"},
                                 "extra.mp3"},
                      Attachment{"pelorivane",
                                 "usb0-pelorivane",
                                 false,
                                 "Pelorivane",
                                 {"Morning Light", "Evening Tide", "untitled-03"},
                                 "Extra Track"},
                      Attachment{"lpt-dock",
                                 "lpt1-kelvadro",
                                 true,
                                 "Kelvadro",
                                 {"morning-light.mp3", "evening-tide.mp3", "untitled-03.mp3"},
                                 "extra.mp3"}),
    [](const ::testing::TestParamInfo<Attachment>& param) {
      std::string name = param.param.kind;
      std::erase(name, '-');
      return name;
    });

// --- exit codes ------------------------------------------------------------------------------

TEST_F(ProgramTest, AMissingFileIsNamedAndGivesThree) {
  const std::string good = AudioFile("good.mp3", 20'000);
  const std::string missing = (files() / "gone.mp3").string();
  const Outcome sent = Zelto({"send", missing, good});
  EXPECT_EQ(sent.exit_code, 3);
  EXPECT_TRUE(Has(sent.err, "zelto: " + missing + ": no such file")) << sent.err;
  EXPECT_TRUE(Has(sent.out, "sent " + good + " as track 1")) << "the other files still go";
  const Outcome size = Zelto({"size", missing});
  EXPECT_EQ(size.exit_code, 3);
  EXPECT_EQ(Zelto({"send", files().string()}).exit_code, 3) << "a folder is no file";
}

TEST_F(ProgramTest, NoPlayerGivesFour) {
  const std::string file = AudioFile("song.mp3", 20'000);
  // Each row: the attachment, and a command that needs the player.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"none", {"list"}},
      {"none", {"send", file}},
      {"empty-dock", {"detect"}},
      {"empty-dock", {"send", file}},
  };
  for (const auto& [kind, command] : cases) {
    SCOPED_TRACE(std::string(kind) + " " + command[0]);
    ASSERT_EQ(Zelto({"machine", kind}).exit_code, 0);
    const Outcome outcome = Zelto(command);
    EXPECT_EQ(outcome.exit_code, 4) << outcome.err;
  }
  // The size needs no player.
  const Outcome size = Zelto({"size", file});
  EXPECT_EQ(size.exit_code, 0) << size.err;
}

// --- what the player and a file are --------------------------------------------------------------

// The model's name as the server reads it from each player, and the room files take: 20 000 bytes
// are 79 segments, sent in whole bursts of 80 (20 480 bytes), plus the header's 64 KiB; the
// room is known without a player.
TEST_F(ProgramTest, TheNameOfThePlayerAndTheRoomOfAFile) {
  const std::pair<const char*, const char*> players[] = {
      {"usb-dock", "Kelvadro\n"}, {"pelorivane", "Pelorivane\n"}, {"lpt-dock", "Kelvadro\n"}};
  for (const auto& [kind, name] : players) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(Zelto({"machine", kind}).exit_code, 0);
    const Outcome named = Zelto({"name"});
    EXPECT_EQ(named.exit_code, 0) << named.err;
    EXPECT_EQ(named.out, name);
  }
  const std::string small = AudioFile("small.mp3", 20'000);
  const std::string one = AudioFile("one.mp3", 1);
  ASSERT_EQ(Zelto({"machine", "none"}).exit_code, 0);
  const Outcome sized = Zelto({"size", small, one});
  EXPECT_EQ(sized.exit_code, 0) << sized.err;
  EXPECT_EQ(sized.out, "     86016  " + small + "\n     66560  " + one + "\n");
}

// --- a send cancelled, or killed, in real time -------------------------------------------------

class RealTimeTest : public ProgramTest {
 protected:
  // Two files of about a second each at the USB's speed.
  void SetUp() override {
    first_ = AudioFile("first.mp3", 1'200'000);
    second_ = AudioFile("second.mp3", 1'200'000);
  }
  std::string first_;
  std::string second_;
};

TEST_F(RealTimeTest, OneCtrlCCancelsTheTrackAndTheNextGoes) {
  ASSERT_EQ(Zelto({"machine"}).exit_code, 0);
  Process send(ZELTO_HOST, Args({"send", first_, second_}, /*instant=*/false));
  ASSERT_TRUE(send.WaitForError("first.mp3  [", std::chrono::seconds(20)));
  send.Signal(SIGINT);
  const Outcome outcome = send.Wait();
  EXPECT_EQ(outcome.exit_code, 5) << outcome.err;
  EXPECT_TRUE(Has(outcome.err, "Cancelled  [")) << "the dialog said so:\n" << outcome.err;
  EXPECT_TRUE(Has(outcome.err, "zelto: " + first_ + ": cancelled\n")) << outcome.err;
  EXPECT_TRUE(Has(outcome.out, "sent " + second_ + " as track 1")) << outcome.out;
  EXPECT_EQ(ListedNames(), std::vector<std::string>{"second.mp3"});
}

TEST_F(RealTimeTest, TwoCtrlCCancelTheTrackAndTheFilesAfterIt) {
  ASSERT_EQ(Zelto({"machine"}).exit_code, 0);
  Process send(ZELTO_HOST, Args({"send", first_, second_}, /*instant=*/false));
  ASSERT_TRUE(send.WaitForError("first.mp3  [", std::chrono::seconds(20)));
  send.Signal(SIGINT);
  std::this_thread::sleep_for(milliseconds(50));
  send.Signal(SIGINT);
  const Outcome outcome = send.Wait();
  EXPECT_EQ(outcome.exit_code, 5) << outcome.err;
  EXPECT_EQ(outcome.signal, 0) << "both interrupts were the progress window's";
  EXPECT_TRUE(Has(outcome.err, "zelto: " + first_ + ": cancelled, and the files after it"))
      << outcome.err;
  EXPECT_FALSE(Has(outcome.out, "sent")) << outcome.out;
  EXPECT_TRUE(ListedNames().empty());
}

TEST_F(RealTimeTest, ASendKilledAtARandomMomentLosesNothingThePlayerTook) {
  ASSERT_EQ(Zelto({"machine"}).exit_code, 0);
  const std::string third = AudioFile("third.mp3", 600'000);
  const std::vector<std::string> all = {first_, second_, third};
  std::random_device seed;
  const unsigned chosen = seed();
  std::mt19937 random(chosen);
  SCOPED_TRACE("seed " + std::to_string(chosen));
  // Past the connection, somewhere in the transfers (about 2.5 s of them).
  const milliseconds delay(std::uniform_int_distribution<int>(0, 2800)(random));
  SCOPED_TRACE("killed " + std::to_string(delay.count()) + " ms into the first transfer");
  std::size_t reported = 0;
  {
    Process send(ZELTO_HOST, Args({"send", first_, second_, third}, /*instant=*/false));
    ASSERT_TRUE(send.WaitForError("first.mp3  [", std::chrono::seconds(20)));
    std::this_thread::sleep_for(delay);
    send.Signal(SIGKILL);
    const Outcome outcome = send.Wait();
    EXPECT_EQ(outcome.signal, SIGKILL);
    // The tracks the host was told of before the kill.
    for (std::size_t at = outcome.out.find("sent "); at != std::string::npos;
         at = outcome.out.find("sent ", at + 1)) {
      ++reported;
    }
  }
  EXPECT_TRUE(HiveLoads(machine()));
  const std::size_t tracks = WholeTracks(machine(), "usb0-kelvadro", false, all);
  EXPECT_LE(tracks, 3u);
  // What the player took stays: every track reported sent is there.
  EXPECT_GE(tracks, reported);
  // The player is free again, and the host reads it.
  EXPECT_EQ(ListedNames().size(), tracks);
}

}  // namespace
}  // namespace host_test
