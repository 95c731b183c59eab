// Board time while the firmware waits: spinning (a branch to itself, or a
// poll whose state repeats exactly) jumps to the next board event; counted
// waits and polls of changing registers run instruction by instruction.
#include <gtest/gtest.h>

#include "emufixture.h"

namespace emutest {
namespace {

constexpr uint32_t kCount = 0, kDone = 4;
constexpr board::Cycles kPeriod = 60000 * board::kPclkDivider;  // idle.s timer: 5 ms

TEST(EmuSpin, HaltLoopSleepsBetweenInterruptsWithoutLosingOne) {
  Program p("idle_halt");
  const board::Cycles end = 200 * kPeriod + kPeriod / 2;  // one second and a bit
  p.Run(end);
  EXPECT_EQ(p.Result(kCount), 200u);
  EXPECT_EQ(p.emu->Board().Now(), end);
  EXPECT_GE(p.emu->IdleJumps(), 200u);
  EXPECT_LT(p.emu->Instructions(), 200u * 40) << "only the handler and the loop's first pass each time";
}

TEST(EmuSpin, PollingARegisterUntilTheHandlerCountsEnough) {
  Program p("idle_poll");
  p.Run(101 * kPeriod);
  EXPECT_EQ(p.Result(kDone), 1u);
  EXPECT_EQ(p.Result(kCount), 100u);
  EXPECT_LT(p.emu->Instructions(), 100u * 200) << "polls between interrupts were jumped over";
}

sim::EmuOptions Quick(bool quick) {
  sim::EmuOptions options;
  options.quick_idle = quick;
  return options;
}

TEST(EmuSpin, QuickDetectionJumpsSoonerAndServesEveryInterrupt) {
  // Polls of VICIntEnable between timer interrupts: both ways count all 100
  // interrupts at the same times; the quick one runs fewer polls after each.
  uint64_t instructions[2] = {};
  for (bool quick : {false, true}) {
    SCOPED_TRACE(quick ? "quick" : "default");
    Program p("idle_poll", Quick(quick));
    std::vector<board::Cycles> handled;
    p.emu->Board().SetRegisterTrace([&](board::Cycles when, uint32_t address, const char*, bool write, uint32_t) {
      if (write && address == 0xE0004000u) handled.push_back(when);  // T0IR, cleared by the handler
    });
    p.Run(101 * kPeriod);
    EXPECT_EQ(p.Result(kDone), 1u);
    EXPECT_EQ(p.Result(kCount), 100u);
    ASSERT_EQ(handled.size(), 100u);
    for (size_t i = 1; i < handled.size(); ++i) EXPECT_EQ(handled[i] - handled[i - 1], kPeriod) << i;
    instructions[quick] = p.emu->Instructions();
  }
  EXPECT_LT(instructions[1], instructions[0]);
}

TEST(EmuSpin, ARunStoppedAtAnyCycleWhileASpinIsProvedGoesOnAsOneRun) {
  // A run that ends between the access that proves the poll spinning and
  // the jump it asks for leaves that jump to the next run (not a pass more
  // of the poll), and a jump that reaches the timer's match at the run's
  // very end leaves the interrupt to be taken first (not jumped over to the
  // match after). Stopped at every cycle from the first match on, then run
  // on, the program serves every interrupt and executes exactly what one
  // run executes.
  const board::Cycles end = 3 * kPeriod;
  Program whole("idle_poll");
  whole.Run(end);
  for (board::Cycles cut = kPeriod; cut < kPeriod + 400; ++cut) {
    Program p("idle_poll");
    p.Run(cut);
    p.Run(end);
    ASSERT_EQ(p.Result(kCount), whole.Result(kCount)) << "interrupts served, stopped at cycle " << cut;
    ASSERT_EQ(p.emu->Instructions(), whole.emu->Instructions()) << "stopped at cycle " << cut;
  }
}

class EmuCountedWait : public ::testing::TestWithParam<bool> {};

TEST_P(EmuCountedWait, RunsAsWritten) {
  // 100,000 passes of (register read, decrement, branch): every one runs,
  // and board time advances by their cycles.
  Program p("idle_counted", Quick(GetParam()));
  board::Cycles last_poll = 0;
  uint64_t polls = 0;
  p.emu->Board().SetRegisterTrace([&](board::Cycles when, uint32_t address, const char*, bool write, uint32_t) {
    if (!write && address == 0xFFFFF010u) {
      last_poll = when;
      ++polls;
    }
  });
  p.Run(board::CyclesFromMillis(20));
  EXPECT_EQ(p.Result(kDone), 1u);
  EXPECT_EQ(polls, 100000u);
  EXPECT_GE(p.emu->Instructions(), 300000u);
  EXPECT_LT(p.emu->Instructions(), 300000u + 40);
  EXPECT_GE(last_poll, 300000 * kCpi);
}

INSTANTIATE_TEST_SUITE_P(Detection, EmuCountedWait, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Quick" : "Default"); });

struct PollCase {
  const char* program;
  bool spins;  // the state repeats exactly: board time may jump
  bool quick;  // EmuOptions::quick_idle
};

class EmuPoll : public ::testing::TestWithParam<PollCase> {};

TEST_P(EmuPoll, EndlessPollJumpsOnlyWhenNothingItReadsChanges) {
  const PollCase& c = GetParam();
  Program p(c.program, Quick(c.quick));
  const board::Cycles end = board::CyclesFromMillis(1);
  p.Run(end);
  EXPECT_GE(p.emu->Board().Now(), end);
  EXPECT_LT(p.emu->Board().Now(), end + 8 * kCpi) << "RunUntil stops within a block of the limit";
  if (c.spins) {
    EXPECT_GT(p.emu->IdleJumps(), 0u);
    EXPECT_LT(p.emu->Instructions(), 1000u);
  } else {
    EXPECT_EQ(p.emu->IdleJumps(), 0u);
    EXPECT_GE(p.emu->Instructions() * kCpi, end - 8 * kCpi);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Registers, EmuPoll,
    ::testing::Values(PollCase{"idle_timer_read", false, false}, PollCase{"idle_constant_read", true, false},
                      PollCase{"idle_timer_read", false, true}, PollCase{"idle_constant_read", true, true}),
    [](const auto& info) { return std::string(info.param.program) + (info.param.quick ? "_quick" : ""); });

}  // namespace
}  // namespace emutest
