// Timer0/Timer1: match period, prescaler, reset/stop actions, interrupt flags.
#include <gtest/gtest.h>

#include "board/board.h"

namespace {

using board::Board;
using board::BoardConfig;
using board::Cycles;

constexpr uint32_t kT0 = 0xE0004000u, kT1 = 0xE0008000u;
constexpr uint32_t kIR = 0x00, kTCR = 0x04, kTC = 0x08, kPR = 0x0C, kMCR = 0x14, kMR0 = 0x18, kMR1 = 0x1C;
constexpr uint32_t kVICIntEnable = 0xFFFFF010u, kVICVectAddr = 0xFFFFFF00u;
constexpr uint32_t kPCONP = 0xE01FC0C4u, kPCLKSEL0 = 0xE01FC1A8u;

BoardConfig Exact() {
  BoardConfig c;
  c.cycles_per_access = 0;
  c.cycles_per_idle_point = 0;
  c.phy.present = false;  // no PHY events in the way
  return c;
}

struct PeriodCase {
  uint32_t pr, mr0;
  Cycles period;
};

class BoardTimerPeriod : public ::testing::TestWithParam<PeriodCase> {};

// Every match of a free-running periodic timer comes exactly one period after
// the previous one, also when board time moves in one long jump.
TEST_P(BoardTimerPeriod, MatchesComeExactlyOnePeriodApartForever) {
  const PeriodCase& p = GetParam();
  Board b(Exact());
  b.Write(kT0 + kPR, p.pr);
  b.Write(kT0 + kMR0, p.mr0);
  b.Write(kT0 + kMCR, 3);  // interrupt and reset on MR0
  b.Write(kT0 + kTCR, 1);
  b.Write(kVICIntEnable, 1u << 4);
  Cycles start = b.Now();
  Cycles previous = 0;
  for (int i = 0; i < 2000; ++i) {
    Cycles next = b.NextEventTime();
    ASSERT_NE(next, board::kNever);
    b.AdvanceTo(next);
    ASSERT_EQ(b.Read(kT0 + kIR), 1u) << "match " << i;
    ASSERT_TRUE(b.IrqAsserted());
    if (i == 0) {
      // From TC = 0 the first match is MR0 counts away; every later one a full
      // period (MR0 + 1 counts, the reset to 0 included).
      EXPECT_EQ(next - start, 4 * (p.pr + 1) * (p.mr0 == 0 ? 1 : p.mr0));
    } else {
      ASSERT_EQ(next - previous, p.period) << "match " << i;
    }
    previous = next;
    b.AcknowledgeIrq();
    b.Write(kT0 + kIR, 1);
    b.Write(kVICVectAddr, 0);
    ASSERT_FALSE(b.IrqAsserted());
  }
  // A long jump lands on the same phase: TC at a whole number of periods later is unchanged.
  uint32_t tc = b.Read(kT0 + kTC);
  b.Advance(p.period * 100'000 + 0);
  EXPECT_EQ(b.Read(kT0 + kTC), tc);
  EXPECT_EQ(b.Read(kT0 + kIR), 1u);
}

INSTANTIATE_TEST_SUITE_P(Periods, BoardTimerPeriod,
                         ::testing::Values(PeriodCase{0, 57599, 230'400},  // the 4.8 ms tick
                                           PeriodCase{2, 9, 120}, PeriodCase{11, 999, 48'000}, PeriodCase{0, 0, 4}));

TEST(BoardTimer, CountsPeripheralClocksThroughThePrescaler) {
  Board b(Exact());
  b.Write(kT1 + kPR, 2);
  b.Write(kT1 + kTCR, 1);
  Cycles start = b.Now();
  b.AdvanceTo(start + 4 * 3 * 1000);
  uint32_t tc = b.Read(kT1 + kTC);
  EXPECT_GE(tc, 999u);
  EXPECT_LE(tc, 1000u);
  b.Write(kT1 + kTCR, 2);  // reset held: counters stay 0
  b.Advance(10'000);
  EXPECT_EQ(b.Read(kT1 + kTC), 0u);
  b.Write(kT1 + kTCR, 0);
  b.Advance(10'000);
  EXPECT_EQ(b.Read(kT1 + kTC), 0u);
}

TEST(BoardTimer, StopOnMatchHaltsAtTheMatchValue) {
  Board b(Exact());
  b.Write(kT0 + kMR0, 100);
  b.Write(kT0 + kMCR, 5);  // interrupt and stop
  b.Write(kT0 + kTCR, 1);
  b.Advance(4 * 200);
  EXPECT_EQ(b.Read(kT0 + kTC), 100u);
  EXPECT_EQ(b.Read(kT0 + kTCR), 0u);
  EXPECT_EQ(b.Read(kT0 + kIR), 1u);
  EXPECT_EQ(b.NextEventTime(), board::kNever);
}

TEST(BoardTimer, FlagsOnlyForMatchesWithInterruptEnabledAndClearedByWritingOnes) {
  Board b(Exact());
  b.Write(kT0 + kMR0, 999);
  b.Write(kT0 + kMR1, 500);
  b.Write(kT0 + kMCR, 2 | (1 << 3));  // MR0 reset only, MR1 interrupt
  b.Write(kT0 + kTCR, 1);
  b.Advance(4 * 1000 * 3);
  EXPECT_EQ(b.Read(kT0 + kIR), 2u);
  b.Write(kT0 + kIR, 1);  // MR0 flag is not set: nothing changes
  EXPECT_EQ(b.Read(kT0 + kIR), 2u);
  b.Write(kT0 + kIR, 2);
  EXPECT_EQ(b.Read(kT0 + kIR), 0u);
  EXPECT_LE(b.Read(kT0 + kTC), 999u);
}

TEST(BoardTimer, PeripheralClockSelectAndPowerApply) {
  Board b(Exact());
  b.Write(kPCLKSEL0, 1u << 2);  // Timer0 at CCLK
  b.Write(kT0 + kMR0, 57599);
  b.Write(kT0 + kMCR, 3);
  b.Write(kT0 + kTCR, 1);
  Cycles first = b.NextEventTime();
  b.AdvanceTo(first);
  EXPECT_EQ(b.NextEventTime() - first, 57'600u);
  b.Write(kPCONP, b.Read(kPCONP) & ~(1u << 1));  // Timer0 unpowered: it stops
  uint32_t tc = b.Read(kT0 + kTC);
  b.Advance(1'000'000);
  EXPECT_EQ(b.Read(kT0 + kTC), tc);
  EXPECT_EQ(b.NextEventTime(), board::kNever);
}

TEST(BoardTimer, TwoTimersTickIndependently) {
  Board b(Exact());
  for (uint32_t t : {kT0, kT1}) {
    b.Write(t + kMR0, 57599);
    b.Write(t + kMCR, 3);
  }
  b.Write(kT0 + kTCR, 1);
  b.Advance(1000);
  b.Write(kT1 + kTCR, 1);
  int t0 = 0, t1 = 0;
  Cycles end = b.Now() + board::CyclesFromMillis(480);
  while (b.NextEventTime() <= end) {
    b.AdvanceTo(b.NextEventTime());
    if (b.Read(kT0 + kIR)) ++t0, b.Write(kT0 + kIR, 1);
    if (b.Read(kT1 + kIR)) ++t1, b.Write(kT1 + kIR, 1);
  }
  EXPECT_EQ(t0, 100);
  EXPECT_EQ(t1, 100);
}

}  // namespace
