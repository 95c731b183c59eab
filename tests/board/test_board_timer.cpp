// Timer0/Timer1: match period, prescaler, reset/stop actions, interrupt flags.
// The watchdog: its time-out, clock, feed sequence, set-only enables and flags.
#include <gtest/gtest.h>

#include <string>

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

// ---- watchdog ----

constexpr uint32_t kWDMOD = 0xE0000000u, kWDTC = 0xE0000004u, kWDFEED = 0xE0000008u, kWDTV = 0xE000000Cu,
                   kWDCLKSEL = 0xE0000010u, kVICRawIntr = 0xFFFFF008u;
constexpr uint32_t kWden = 1, kWdreset = 2, kWdtof = 4, kWdint = 8;

void FeedWatchdog(Board& b) {
  b.Write(kWDFEED, 0xAA);
  b.Write(kWDFEED, 0x55);
}

// Starts the watchdog as the firmware does: clock, count, mode, a feed.
Cycles StartWatchdog(Board& b, uint32_t clksel, uint32_t count, uint32_t mode = kWden | kWdreset) {
  b.Write(kWDCLKSEL, clksel);
  b.Write(kWDTC, count);
  b.Write(kWDMOD, mode);
  FeedWatchdog(b);
  return b.Now();
}

// A time-out comes WDTC x 4 periods of the selected clock after the last
// feed (16 CPU cycles at the 12 MHz peripheral clock, 48 at the 4 MHz
// internal oscillator), never sooner; WDTV counts down to it; a count below
// 0xFF is taken as 0xFF.
TEST(BoardWatchdog, TimesOutWdtcTimesFourClockPeriodsAfterTheLastFeed) {
  struct Case {
    uint32_t clksel, wdtc, count;
    Cycles tick;
  } cases[] = {{1, 3000, 3000, 16}, {0, 3000, 3000, 48}, {1, 1, 0xFF, 16}, {1, 6'000'000, 6'000'000, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "WDCLKSEL " << c.clksel << ", WDTC " << c.wdtc);
    Board b(Exact());
    const Cycles fed = StartWatchdog(b, c.clksel, c.wdtc);
    EXPECT_EQ(b.Read(kWDTC), c.count);
    EXPECT_EQ(b.NextEventTime(), fed + c.count * c.tick);
    b.AdvanceTo(fed + c.count * c.tick / 2);
    EXPECT_EQ(b.Read(kWDTV), c.count - c.count / 2);
    // A feed half-way puts the time-out a whole count later.
    FeedWatchdog(b);
    const Cycles refed = b.Now();
    b.AdvanceTo(refed + c.count * c.tick - 1);
    EXPECT_FALSE(b.ResetRequested());
    b.AdvanceTo(refed + c.count * c.tick);
    EXPECT_TRUE(b.ResetRequested());
    EXPECT_TRUE(b.Read(kWDMOD) & kWdtof);
    EXPECT_EQ(b.GetStats().guest_errors, 0u) << b.GuestErrors().Describe();
  }
}

// WDEN alone does not start it: the first feed does. WDEN and WDRESET are
// set only; a watchdog reset leaves WDTOF set, any other reset clears it,
// and so does a 0 written to it.
TEST(BoardWatchdog, StartsWithTheFirstFeedAndKeepsItsEnablesUntilReset) {
  Board b(Exact());
  b.Write(kWDTC, 0xFF);
  b.Write(kWDMOD, kWden | kWdreset);
  EXPECT_EQ(b.NextEventTime(), board::kNever) << "running before a feed";
  FeedWatchdog(b);
  EXPECT_NE(b.NextEventTime(), board::kNever);
  b.Write(kWDMOD, 0);
  EXPECT_EQ(b.Read(kWDMOD), kWden | kWdreset);
  b.AdvanceTo(b.NextEventTime());
  ASSERT_TRUE(b.ResetRequested());
  b.Reset(board::ResetCause::kWatchdog);
  EXPECT_FALSE(b.ResetRequested());
  EXPECT_EQ(b.Read(kWDMOD), kWdtof) << "the enables go with the reset, the flag stays";
  EXPECT_EQ(b.GetStats().watchdog_resets, 1u);
  b.Write(kWDMOD, kWdtof);
  EXPECT_EQ(b.Read(kWDMOD), kWdtof) << "a 1 keeps the flag";
  b.Write(kWDMOD, 0);
  EXPECT_EQ(b.Read(kWDMOD), 0u);
  b.Reset(board::ResetCause::kWatchdog);
  b.Reset();
  EXPECT_EQ(b.Read(kWDMOD), 0u) << "an external reset clears the flag";
  EXPECT_EQ(b.GetStats().watchdog_resets, 2u);
}

// Without WDRESET a time-out sets WDINT, whose line reaches VIC channel 0,
// and the chip does not reset.
TEST(BoardWatchdog, WithoutResetEnableATimeOutInterrupts) {
  Board b(Exact());
  StartWatchdog(b, 1, 0xFF, kWden);
  b.AdvanceTo(b.NextEventTime());
  EXPECT_FALSE(b.ResetRequested());
  EXPECT_EQ(b.Read(kWDMOD), kWden | kWdtof | kWdint);
  EXPECT_EQ(b.Read(kVICRawIntr) & 1, 1u);
  EXPECT_EQ(b.Read(kWDTV), 0u);
}

// After 0xAA any watchdog access but 0x55 to WDFEED breaks the feed: a
// guest error, and while the watchdog runs a reset at once; accesses
// elsewhere in between do not count.
TEST(BoardWatchdog, BrokenFeedSequenceResetsAtOnceWhileRunning) {
  struct Case {
    const char* name;
    bool running;
    uint32_t address;  // the access after 0xAA
    bool write;
    uint32_t value;
    bool breaks;
  } cases[] = {
      {"0x55 after a timer read", true, kT0 + kTC, false, 0, false},
      {"WDTV read", true, kWDTV, false, 0, true},
      {"0xAA again", true, kWDFEED, true, 0xAA, true},
      {"WDTC written", true, kWDTC, true, 0x1000, true},
      {"WDTV read before the first feed", false, kWDTV, false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b(Exact());
    if (c.running) {
      StartWatchdog(b, 1, 30'000);
    } else {
      b.Write(kWDMOD, kWden | kWdreset);
    }
    b.Write(kWDFEED, 0xAA);
    b.Peek(kWDTV);  // a debugger's look breaks nothing
    if (c.write) {
      b.Write(c.address, c.value);
    } else {
      b.Read(c.address);
    }
    if (!c.breaks) b.Write(kWDFEED, 0x55);
    EXPECT_EQ(b.ResetRequested(), c.breaks && c.running);
    EXPECT_EQ(b.GetStats().guest_errors, c.breaks ? 1u : 0u) << b.GuestErrors().Describe();
    if (c.breaks) {
      EXPECT_NE(b.GuestErrors().Describe().find("watchdog feed broken"), std::string::npos);
    }
  }
}

}  // namespace
