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

TEST(EmuSpin, CountedWaitRunsAsWritten) {
  // 100,000 passes of (register read, decrement, branch): every one runs,
  // and board time advances by their cycles.
  Program p("idle_counted");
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

struct PollCase {
  const char* program;
  bool spins;  // the state repeats exactly: board time may jump
};

class EmuPoll : public ::testing::TestWithParam<PollCase> {};

TEST_P(EmuPoll, EndlessPollJumpsOnlyWhenNothingItReadsChanges) {
  const PollCase& c = GetParam();
  Program p(c.program);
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

INSTANTIATE_TEST_SUITE_P(Registers, EmuPoll,
                         ::testing::Values(PollCase{"idle_timer_read", false}, PollCase{"idle_constant_read", true}),
                         [](const auto& info) { return std::string(info.param.program); });

}  // namespace
}  // namespace emutest
