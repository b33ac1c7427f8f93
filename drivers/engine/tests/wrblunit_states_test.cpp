// The unit's eight buffer states, every operation in every state, and the resend limits.
#include "drivers/engine/WrBlUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <numeric>
#include <vector>

#include "drivers/engine/tests/loop_model.h"
#include "protocol/checksum.h"
#include "protocol/records.h"

namespace wrbl_test {
namespace {

using S = WriteBlockUnit::StateSet;
using Slot = const WriteBlockUnit::StateBase* S::*;

enum class Buf { kNone, kA, kB };

// The buffer-state table: per state, the buffer that fill (and finish, fill_burst, finish_burst)
// puts the next block into and the state that follows, the buffer that next sends and the state
// that follows, and the state that a permitted recover leads to. kNone and null mark the
// default operation, which changes nothing.
struct Row {
  const char* name;
  Slot state;
  Buf fills;
  Slot after_fill;
  Buf sends;
  Slot after_next;
  Slot after_recover;
};

const Row kTable[] = {
    {"EmptyStateBFP", &S::empty, Buf::kA, &S::a_full, Buf::kNone, nullptr, nullptr},
    {"AFullStateBFP", &S::a_full, Buf::kNone, nullptr, Buf::kA, &S::a_rep, nullptr},
    {"ARepStateBFP", &S::a_rep, Buf::kB, &S::b_full_a_rep, Buf::kNone, nullptr, nullptr},
    {"BFullARepStateBFP", &S::b_full_a_rep, Buf::kNone, nullptr, Buf::kB, &S::b_rep,
     &S::a_next_b_full},
    {"ANextBFullStateBFP", &S::a_next_b_full, Buf::kNone, nullptr, Buf::kA, &S::b_full_a_rep,
     nullptr},
    {"BRepStateBFP", &S::b_rep, Buf::kA, &S::a_full_b_rep, Buf::kNone, nullptr, nullptr},
    {"AFullBRepStateBFP", &S::a_full_b_rep, Buf::kNone, nullptr, Buf::kA, &S::a_rep,
     &S::b_next_a_full},
    {"BNextAFullStateBFP", &S::b_next_a_full, Buf::kNone, nullptr, Buf::kB, &S::a_full_b_rep,
     nullptr},
};

constexpr unsigned char kPoison = 0xEE;

class WRBL_SUITE(UnitStates) : public ::testing::Test {
 protected:
  void SetUp() override {
    provider_ = MakeProvider();
    unit_.reset(WriteBlockUnit::Create(*provider_, 5));
    ASSERT_NE(unit_, nullptr);
    unit_->Initialize(protocol::kAudioBlockType);
    audio_.resize(1000);
    std::iota(audio_.begin(), audio_.end(), static_cast<unsigned char>(1));
  }

  WriteBlockUnit& unit() { return *unit_; }
  const WriteBlockUnit::StateBase* state(Slot slot) const { return WriteBlockUnit::states_.*slot; }
  unsigned char* buffer(Buf b) { return b == Buf::kA ? unit_->buf_a_ : unit_->buf_b_; }
  static std::size_t buffer_size() { return kUsbBuild ? kDefaultBurst : Block67::kSize; }

  void Enter(const Row& row) {
    unit_->state_ = state(row.state);
    std::fill(unit_->buf_a_, unit_->buf_a_ + buffer_size(), kPoison);
    std::fill(unit_->buf_b_, unit_->buf_b_ + buffer_size(), kPoison);
  }

  bool Untouched(Buf b) {
    unsigned char* p = buffer(b);
    return std::all_of(p, p + buffer_size(), [](unsigned char x) { return x == kPoison; });
  }

  // The buffer other than `b`; both for kNone.
  void ExpectOthersUntouched(Buf b) {
    if (b != Buf::kA) {
      EXPECT_TRUE(Untouched(Buf::kA));
    }
    if (b != Buf::kB) {
      EXPECT_TRUE(Untouched(Buf::kB));
    }
  }

  std::unique_ptr<BlockProvider> provider_;
  UnitPtr unit_;
  std::vector<unsigned char> audio_;
};

TEST_F(WRBL_SUITE(UnitStates), Fill) {
  for (const Row& row : kTable) {
    SCOPED_TRACE(row.name);
    unit().Initialize(protocol::kAudioBlockType);
    provider_->SetBuffer(audio_.data(), 1000, 0);
    Enter(row);
    EXPECT_TRUE(unit().state_->fill(&unit()));
    if (row.fills == Buf::kNone) {
      EXPECT_EQ(unit().state_, state(row.state));
      EXPECT_EQ(provider_->cur_, audio_.data()) << "the default takes no byte";
    } else {
      EXPECT_EQ(unit().state_, state(row.after_fill));
      const Block67 expected = Block67::Make(3, audio_.data());
      EXPECT_TRUE(std::equal(expected.bytes.begin(), expected.bytes.end(), buffer(row.fills)));
    }
    ExpectOthersUntouched(row.fills);
  }
}

TEST_F(WRBL_SUITE(UnitStates), FillWithTheSourceUsedUp) {
  for (const Row& row : kTable) {
    SCOPED_TRACE(row.name);
    unit().Initialize(protocol::kAudioBlockType);  // the provider has no source
    Enter(row);
    // A buffer already waiting is sent whatever the source holds; a free one cannot be filled.
    EXPECT_EQ(unit().state_->fill(&unit()), row.fills == Buf::kNone);
    EXPECT_EQ(unit().state_, state(row.state));
    EXPECT_EQ(provider_->out_, nullptr);
  }
}

TEST_F(WRBL_SUITE(UnitStates), Finish) {
  for (const Row& row : kTable) {
    SCOPED_TRACE(row.name);
    unit().Initialize(protocol::kAudioBlockType);
    provider_->SetBuffer(nullptr, 0, 0);
    Enter(row);
    unit().state_->finish(&unit());
    if (row.fills == Buf::kNone) {
      EXPECT_EQ(unit().state_, state(row.state));
    } else {
      EXPECT_EQ(unit().state_, state(row.after_fill));
      const unsigned char zeros[64] = {};
      const Block67 expected = Block67::Make(3, zeros);
      EXPECT_TRUE(std::equal(expected.bytes.begin(), expected.bytes.end(), buffer(row.fills)));
    }
    ExpectOthersUntouched(row.fills);
  }
}

TEST_F(WRBL_SUITE(UnitStates), Next) {
  for (const Row& row : kTable) {
    SCOPED_TRACE(row.name);
    Enter(row);
    const unsigned char* sent = unit().state_->next(&unit());
    if (row.sends == Buf::kNone) {
      EXPECT_EQ(sent, nullptr);
      EXPECT_EQ(unit().state_, state(row.state));
    } else {
      EXPECT_EQ(sent, buffer(row.sends));
      EXPECT_EQ(unit().state_, state(row.after_next));
    }
    ExpectOthersUntouched(Buf::kNone);
  }
}

TEST_F(WRBL_SUITE(UnitStates), RecoverPermittedAndRefused) {
  for (const Row& row : kTable) {
    for (ULONG limit : {5u, 0u}) {
      SCOPED_TRACE(std::string(row.name) + ", per-block limit " + std::to_string(limit));
      unit().Initialize(protocol::kAudioBlockType);
      unit().block_resend_limit_ = limit;
      Enter(row);
      const bool granted = unit().state_->recover(&unit());
      if (row.after_recover == nullptr) {
        EXPECT_FALSE(granted);
        EXPECT_EQ(unit().state_, state(row.state));
        EXPECT_EQ(unit().block_resends_, 0u) << "the default asks for no resend";
      } else {
        EXPECT_EQ(granted, limit > 0);
        EXPECT_EQ(unit().state_, state(limit > 0 ? row.after_recover : row.state));
        EXPECT_EQ(unit().block_resends_, 1u);
        EXPECT_EQ(unit().total_resends_, limit > 0 ? 1u : 0u);
      }
      ExpectOthersUntouched(Buf::kNone);
    }
  }
}

#if defined(ZELTO_BUILD_USB)
TEST_F(WRBL_SUITE(UnitStates), FillBurstAndFinishBurst) {
  for (const Row& row : kTable) {
    SCOPED_TRACE(row.name);
    unit().Initialize(protocol::kAudioBlockType);
    std::vector<unsigned char> audio(2000);
    std::iota(audio.begin(), audio.end(), static_cast<unsigned char>(7));
    provider_->SetBuffer(audio.data(), 2000, 0);
    Enter(row);
    EXPECT_TRUE(unit().state_->fill_burst(&unit()));
    if (row.fills == Buf::kNone) {
      EXPECT_EQ(unit().state_, state(row.state));
    } else {
      EXPECT_EQ(unit().state_, state(row.after_fill));
      // Stream bytes only: no type byte in front.
      EXPECT_TRUE(std::equal(audio.begin(), audio.begin() + 255, buffer(row.fills)));
    }
    ExpectOthersUntouched(row.fills);

    unit().Initialize(protocol::kAudioBlockType);
    provider_->SetBuffer(nullptr, 0, 0);
    Enter(row);
    unit().state_->finish_burst(&unit());
    if (row.fills == Buf::kNone) {
      EXPECT_EQ(unit().state_, state(row.state));
    } else {
      EXPECT_EQ(unit().state_, state(row.after_fill));
      EXPECT_EQ(buffer(row.fills)[0], 0x00);
      EXPECT_EQ(buffer(row.fills)[255], 0xFF);
      EXPECT_EQ(buffer(row.fills)[1023], 0xFF);
    }
    ExpectOthersUntouched(row.fills);

    // With no source, a free buffer cannot be filled.
    unit().Initialize(protocol::kAudioBlockType);
    Enter(row);
    EXPECT_EQ(unit().state_->fill_burst(&unit()), row.fills == Buf::kNone);
    EXPECT_EQ(unit().state_, state(row.state));
  }
}
#endif

enum class Op { kFill, kFinish, kNext, kRecover };

struct Step {
  Op op;
  Slot after;
};

void RunSteps(WriteBlockUnit& unit, const std::vector<Step>& steps) {
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    switch (steps[i].op) {
      case Op::kFill:
        EXPECT_TRUE(unit.state_->fill(&unit));
        break;
      case Op::kFinish:
        unit.state_->finish(&unit);
        break;
      case Op::kNext:
        EXPECT_NE(unit.state_->next(&unit), nullptr);
        break;
      case Op::kRecover:
        EXPECT_TRUE(unit.state_->recover(&unit));
        break;
    }
    ASSERT_EQ(unit.state_, WriteBlockUnit::states_.*steps[i].after);
  }
}

// A download without refusals: the three header blocks go out as A, B, A, the fourth fill fails
// with the header used up, and the audio alternates B, A, B.
TEST(WRBL_SUITE(UnitScenario), DownloadWithoutRefusals) {
  auto provider = MakeProvider();
  UnitPtr unit(WriteBlockUnit::Create(*provider, 0));
  ASSERT_NE(unit, nullptr);
  const HeaderBlock header;
  unit->Initialize(protocol::kHeaderBlockType);
  EXPECT_EQ(unit->state_, WriteBlockUnit::states_.empty);
  provider->SetHeader(header.data(), 192);
  RunSteps(*unit, {{Op::kFill, &S::a_full},
                   {Op::kNext, &S::a_rep},
                   {Op::kFill, &S::b_full_a_rep},
                   {Op::kNext, &S::b_rep},
                   {Op::kFill, &S::a_full_b_rep},
                   {Op::kNext, &S::a_rep}});
  EXPECT_FALSE(unit->state_->fill(unit.get()));
  EXPECT_EQ(unit->state_, WriteBlockUnit::states_.a_rep);

  const std::vector<unsigned char> audio(300, 0x11);
  unit->block_type_ = protocol::kAudioBlockType;
  provider->SetBuffer(audio.data(), 300, 0);
  RunSteps(*unit, {{Op::kFill, &S::b_full_a_rep},
                   {Op::kNext, &S::b_rep},
                   {Op::kFill, &S::a_full_b_rep},
                   {Op::kNext, &S::a_rep}});
  provider->SetBuffer(nullptr, 0, 0);
  RunSteps(
      *unit,
      {{Op::kFinish, &S::b_full_a_rep}, {Op::kNext, &S::b_rep}, {Op::kFinish, &S::a_full_b_rep}});
}

// A refusal of A while B waits: A goes again, then B.
TEST(WRBL_SUITE(UnitScenario), RefusalOfAWhileBWaits) {
  auto provider = MakeProvider();
  UnitPtr unit(WriteBlockUnit::Create(*provider, 1));
  ASSERT_NE(unit, nullptr);
  unit->Initialize(protocol::kAudioBlockType);
  const std::vector<unsigned char> audio(1000, 0x22);
  provider->SetBuffer(audio.data(), 1000, 0);
  RunSteps(*unit, {{Op::kFill, &S::a_full}, {Op::kNext, &S::a_rep}, {Op::kFill, &S::b_full_a_rep}});
  RunSteps(*unit, {{Op::kRecover, &S::a_next_b_full}});
  EXPECT_EQ(unit->state_->next(unit.get()), unit->buf_a_);
  EXPECT_EQ(unit->state_, WriteBlockUnit::states_.b_full_a_rep);
  EXPECT_EQ(unit->state_->next(unit.get()), unit->buf_b_);
  EXPECT_EQ(unit->state_, WriteBlockUnit::states_.b_rep);
}

// Resend limits, through the engine's loops: each case refuses the blocks as listed (one answer
// per collected block, the three header blocks first) and says how many resends are granted and
// whether the download goes on. Boundaries: a per-block limit of 0, a limit of 2 used up and
// exceeded, and the download's total of 10 with every block inside its own limit.
struct ResendCase {
  const char* name;
  ULONG block_limit;
  std::vector<bool> answers;  // true: refused
  bool completes;
  ULONG granted;
  ULONG block_resends;
  ULONG total_resends;
};

std::vector<bool> RefuseEachOnce(int blocks) {
  std::vector<bool> answers = {false, false};  // the first two header blocks
  for (int i = 0; i < blocks; ++i) {
    answers.push_back(true);
    answers.push_back(false);
  }
  return answers;
}

const ResendCase kResendCases[] = {
    {"limit 0: the first request is refused", 0, {false, false, true}, false, 0, 1, 0},
    {"limit 2: refused twice, sent three times",
     2,
     {false, false, true, true, false},
     true,
     2,
     0,
     2},
    {"limit 2: the third request is refused", 2, {false, false, true, true, true}, false, 2, 3, 2},
    {"limit 1: ten blocks resent once each", 1, RefuseEachOnce(10), true, 10, 0, 10},
    {"limit 1: the eleventh resend of the download is refused", 1, RefuseEachOnce(11), false, 10, 1,
     11},
};

TEST(WRBL_SUITE(UnitResends), Limits) {
  const HeaderBlock header;
  std::vector<unsigned char> audio(4000);
  std::iota(audio.begin(), audio.end(), static_cast<unsigned char>(0));
  for (const ResendCase& c : kResendCases) {
    SCOPED_TRACE(c.name);
    LoopModel model(LoopModel::Audio::kBlocks, kDefaultBurst, c.block_limit);
    model.refusals().assign(c.answers.begin(), c.answers.end());
    const bool ok =
        model.Start(header.data(), 192, 16, 0) && model.Piece(audio.data(), 4000) && model.Finish();
    EXPECT_EQ(ok, c.completes);
    EXPECT_EQ(model.granted_resends(), c.granted);
    EXPECT_EQ(model.unit().block_resends_, c.block_resends);
    EXPECT_EQ(model.unit().total_resends_, c.total_resends);
    // The engine tells the two refusals apart by this comparison.
    EXPECT_EQ(model.unit().total_resends_ > model.unit().total_resend_limit_, c.total_resends > 10);
    if (ok) {
      EXPECT_EQ(model.accepted().size(), 192u + 16 * 256);
      // Every granted resend is one more send of the same block.
      EXPECT_EQ(model.sends(), 3 + 64 + c.granted);
    }
  }
}

TEST(WRBL_SUITE(UnitResends), InitializeClearsTheCounts) {
  auto provider = MakeProvider();
  UnitPtr unit(WriteBlockUnit::Create(*provider, 3));
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->total_resend_limit_, 10u);
  EXPECT_EQ(unit->block_resend_limit_, 3u);
  EXPECT_TRUE(unit->allow_recover());
  EXPECT_TRUE(unit->allow_recover());
  unit->Initialize(protocol::kHeaderBlockType);
  EXPECT_EQ(unit->block_resends_, 0u);
  EXPECT_EQ(unit->total_resends_, 0u);
  EXPECT_EQ(unit->block_resend_limit_, 3u);
  EXPECT_EQ(unit->block_type_, protocol::kHeaderBlockType);
}

}  // namespace
}  // namespace wrbl_test
