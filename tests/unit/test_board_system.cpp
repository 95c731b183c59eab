// System control (oscillator, PLL feed and lock), the start-up state, the
// bus itself (costs, Ethernet RAM, unmapped space), the register trace and
// names, and the clock's Activity/NextEventTime contract.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board.h"

namespace {

using board::Board;
using board::BoardConfig;
using board::Cycles;

constexpr uint32_t kScb = 0xE01FC000u;
constexpr uint32_t kMAMCR = kScb + 0x000, kPLLCON = kScb + 0x080, kPLLCFG = kScb + 0x084, kPLLSTAT = kScb + 0x088,
                   kPLLFEED = kScb + 0x08C, kPCONP = kScb + 0x0C4, kSCS = kScb + 0x1A0;
constexpr uint32_t kPINSEL0 = 0xE002C000u, kEMCControl = 0xFFE08000u;
constexpr uint32_t kRxProduceIndex = 0xFFE00114u, kRxConsumeIndex = 0xFFE00118u;
constexpr uint32_t kVICIntEnable = 0xFFFFF010u, kVICIntEnClr = 0xFFFFF014u;
constexpr uint32_t kU0LCR = 0xE000C00Cu, kU0THR = 0xE000C000u;
// Flags as they appear in PLLSTAT: locked, connected, enabled.
constexpr uint32_t kPlock = 1u << 26, kPllc = 1u << 25, kPlle = 1u << 24;

// A board before any start-up code has run. Accesses take no time, so Now moves only when a test
// advances it, and without a PHY no link activity adds events of its own.
BoardConfig AtReset() {
  BoardConfig c;
  c.after_startup = false;
  c.cycles_per_access = 0;
  c.phy.present = false;
  return c;
}

// The two writes must follow each other directly; an access in between voids the pair. PLLCON and
// PLLCFG take effect only through this.
void Feed(Board& b) {
  b.Write(kPLLFEED, 0xAA);
  b.Write(kPLLFEED, 0x55);
}

TEST(BoardSystemControl, OscillatorReadyComesAfterItsStartTime) {
  Board b(AtReset());
  EXPECT_EQ(b.Read(kSCS), 0u);
  // 0x20 switches the oscillator on. The model adds 0x40, ready, once the start time has passed,
  // which gives 0x60.
  b.Write(kSCS, 0x20);
  Cycles start = b.Now();
  EXPECT_EQ(b.NextEventTime(), start + board::kOscillatorStartTime);
  b.AdvanceTo(start + board::kOscillatorStartTime - 1);
  EXPECT_EQ(b.Read(kSCS) & 0x40, 0u);
  b.AdvanceTo(start + board::kOscillatorStartTime);
  EXPECT_EQ(b.Read(kSCS), 0x60u);
}

TEST(BoardSystemControl, PllTakesItsSettingsOnlyWithAFeedAndLocksLater) {
  Board b(AtReset());
  b.Write(kPLLCFG, 0x0B);
  EXPECT_EQ(b.Read(kPLLSTAT), 0u);  // no feed yet
  Feed(b);
  EXPECT_EQ(b.Read(kPLLSTAT), 0x0Bu);
  b.Write(kPLLCON, 1);
  // A feed broken by another access does nothing.
  b.Write(kPLLFEED, 0xAA);
  // Even a harmless read between the two feed writes is enough to break the sequence.
  b.Read(kSCS);
  b.Write(kPLLFEED, 0x55);
  EXPECT_EQ(b.Read(kPLLSTAT) & kPlle, 0u);
  Feed(b);
  Cycles enabled = b.Now();
  EXPECT_EQ(b.Read(kPLLSTAT), kPlle | 0x0B);
  b.AdvanceTo(enabled + board::kPllLockTime - 1);
  EXPECT_EQ(b.Read(kPLLSTAT) & kPlock, 0u);
  b.AdvanceTo(enabled + board::kPllLockTime);
  // The mask leaves out bit 15 and the top byte, where the three flags are, so only the settings
  // are compared.
  EXPECT_EQ(b.Read(kPLLSTAT) & 0x00FF7FFF, 0x0Bu);
  EXPECT_TRUE(b.Read(kPLLSTAT) & kPlock);
  // Connecting comes after the lock and needs a feed of its own; the lock flag survives it.
  b.Write(kPLLCON, 3);
  Feed(b);
  EXPECT_EQ(b.Read(kPLLSTAT), kPlock | kPllc | kPlle | 0x0B);
}

TEST(BoardSystemControl, StartupStateOrResetState) {
  // The default configuration stands for a board whose start-up code has already run, with the PLL
  // connected and the oscillator ready.
  BoardConfig started;
  Board b(started);
  EXPECT_EQ(b.Read(kPLLSTAT), kPlock | kPllc | kPlle | 0x0B);
  EXPECT_EQ(b.Read(kPCONP), 0x04280FDEu);
  EXPECT_EQ(b.Read(kMAMCR), 2u);
  EXPECT_TRUE(b.Read(kSCS) & 0x40);
  Board r(AtReset());
  EXPECT_EQ(r.Read(kPLLSTAT), 0u);
  EXPECT_EQ(r.Read(kPCONP) & 0x800, 0u);  // external memory controller unpowered
  EXPECT_EQ(r.Read(kMAMCR), 0u);
}

TEST(BoardBus, PlainRegistersKeepWhatIsWrittenAndUnmappedSpaceReadsZero) {
  Board b(AtReset());
  b.Write(kPINSEL0, 0x50);
  b.Write(kEMCControl, 1);
  EXPECT_EQ(b.Read(kPINSEL0), 0x50u);
  EXPECT_EQ(b.Read(kEMCControl), 1u);
  // Nothing is mapped here: the write is swallowed without an error and leaves no trace.
  b.Write(0xE0010000u, 123);
  EXPECT_EQ(b.Read(0xE0010000u), 0u);
}

TEST(BoardBus, EthernetRamIsReachedWordAndByteWise) {
  Board b(AtReset());
  // Words are stored low byte first: 0x44 at offset 0x10, 0x11 at 0x13. The halfword at 0x12 then
  // replaces the upper half only, giving 0xABCD3344.
  b.Write(0x7FE00010u, 0x11223344u);
  EXPECT_EQ(b.EthernetRam()[0x10], 0x44);
  EXPECT_EQ(b.Read(0x7FE00013u, 1), 0x11u);
  b.Write(0x7FE00012u, 0xABCD, 2);
  EXPECT_EQ(b.Read(0x7FE00010u), 0xABCD3344u);
  b.EthernetRam()[board::kEthRamSize - 1] = 0x5A;
  // The last byte of the RAM is the top byte of the last word, hence the shift by 24.
  EXPECT_EQ(b.Read(0x7FE00000u + board::kEthRamSize - 4) >> 24, 0x5Au);
}

TEST(BoardBus, EveryAccessCostsItsConfiguredTime) {
  BoardConfig c = AtReset();
  c.cycles_per_access = 20;
  c.cycles_per_idle_point = 4;
  Board b(c);
  b.Read(kSCS);
  b.Write(kPINSEL0, 0);
  b.IdlePoint();
  // Two accesses at 20 cycles and one idle point at 4, counted from 0.
  EXPECT_EQ(b.Now(), 44u);
}

// Activity counts changes, so an unchanged count tells a caller that a polling loop achieved
// nothing. Reads, rewriting a value already held and masking then unmasking an interrupt all leave
// it alone.
TEST(BoardClock, PollingIsNoActivityAndChangesAre) {
  Board b(AtReset());
  uint64_t start = b.Activity();
  for (int i = 0; i < 100; ++i) {
    b.Read(kRxProduceIndex);
    b.Read(kRxConsumeIndex);
    b.Write(kVICIntEnClr, 1u << 6);
    b.Write(kVICIntEnable, 1u << 6);
    b.Write(kRxConsumeIndex, 0);  // the same value again
    b.IdlePoint();
  }
  EXPECT_EQ(b.Activity(), start);
  b.Write(kRxConsumeIndex, 1);
  EXPECT_EQ(b.Activity(), start + 1);
  b.Write(0x7FE00100u, 0);  // Ethernet RAM: the same word again
  EXPECT_EQ(b.Activity(), start + 1);
  b.Write(0x7FE00100u, 5);
  EXPECT_EQ(b.Activity(), start + 2);
  b.Write(kU0THR, 'x');
  // Only an increase is required, since the test does not fix how many changes one sent character
  // counts for.
  EXPECT_GT(b.Activity(), start + 2);
}

TEST(BoardClock, NextEventTimeNamesTheEarliestModelEvent) {
  Board b(AtReset());
  // Nothing is scheduled on a fresh board, so the first event seen below has to be the serial
  // byte.
  EXPECT_EQ(b.NextEventTime(), board::kNever);
  b.Write(kU0LCR, 3);
  uint8_t byte = 'z';
  b.SerialReceive(&byte, 1);
  Cycles arrival = b.NextEventTime();
  EXPECT_GT(arrival, b.Now());
  uint64_t before = b.Activity();
  // One cycle early nothing may have changed yet; the byte counts only at its announced time.
  b.AdvanceTo(arrival - 1);
  EXPECT_EQ(b.Activity(), before);
  b.AdvanceTo(arrival);
  EXPECT_GT(b.Activity(), before);
  EXPECT_EQ(b.GetStats().serial_in, 1u);
}

TEST(BoardClock, LongIdleStretchesStayExact) {
  // 615 s of 4.8 ms ticks in one jump: 128,125 periods.
  BoardConfig c = AtReset();
  Board b(c);
  // Counting 0 to 57599 makes 57,600 steps; at 4 cycles each that is 230,400 cycles, or 4.8 ms. An
  // error of a single cycle per period would add up to 128,125 over the jump.
  b.Write(0xE0004018u, 57599);
  b.Write(0xE0004014u, 3);
  b.Write(0xE0004004u, 1);
  Cycles first = b.NextEventTime();
  b.AdvanceTo(first + board::CyclesFromMillis(615'000));
  EXPECT_EQ(b.NextEventTime(), first + board::CyclesFromMillis(615'000) + 230'400);
}

// One trace call. The name is copied, and a null name becomes an empty string.
struct Traced {
  bool write;
  uint32_t address;
  std::string name;
  uint32_t value;
};

TEST(BoardTrace, EveryAccessIsReportedUnderItsDirectionalName) {
  Board b(AtReset());
  std::vector<Traced> log;
  b.SetRegisterTrace([&log](Cycles, uint32_t address, const char* name, bool write, uint32_t value) {
    log.push_back({write, address, name ? name : "", value});
  });
  // 0x80 in the line control register switches the address of kU0THR over to the divisor latch, so
  // the same write is first traced as U0DLL and, after LCR is back at 3, as U0THR.
  b.Write(kU0LCR, 0x80);
  b.Write(kU0THR, 78);
  b.Write(kU0LCR, 3);
  b.Write(kU0THR, 'A');
  b.Read(kU0THR);
  b.Read(0x7FE00000u);
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[1].name, "U0DLL");
  EXPECT_EQ(log[3].name, "U0THR");
  EXPECT_EQ(log[3].value, uint32_t{'A'});
  // Reading that same address gives a third name, as the receive and transmit registers share it.
  EXPECT_EQ(log[4].name, "U0RBR");
  EXPECT_FALSE(log[4].write);
  // Ethernet RAM is traced as well, but its words have no register name.
  EXPECT_EQ(log[5].name, "");
}

// Without the second argument RegisterName answers for a read, so 0xE000C008 is U0IIR here and
// U0FCR when asked for a write.
TEST(BoardRegisterNames, ChipMakersNames) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0xFFE00000u, "MAC1"},           {0xFFE00114u, "RxProduceIndex"}, {0xFFE00FFCu, "MAC_MODULEID"},
      {0xFFFFF110u, "VICVectAddr4"},   {0xFFFFF218u, "VICVectPriority6"}, {0xFFFFFF00u, "VICVectAddr"},
      {0xE0004018u, "T0MR0"},          {0xE0008070u, "T1CTCR"},         {0xE000C014u, "U0LSR"},
      {0xE002C00Cu, "PINSEL3"},        {0xE01FC0C4u, "PCONP"},          {0xFFE08218u, "EMCStaticWaitTurn0"},
      {0xE000C008u, "U0IIR"},
  };
  for (const auto& c : cases) {
    const char* name = Board::RegisterName(c.first);
    // Must stop the test, because the string comparison after it needs a name.
    ASSERT_NE(name, nullptr) << std::hex << c.first;
    EXPECT_STREQ(name, c.second);
  }
  EXPECT_STREQ(Board::RegisterName(0xE000C008u, true), "U0FCR");
  EXPECT_STREQ(Board::RegisterName(0xE000C000u, true), "U0THR");
  // An address without a register gives null, which callers have to check before using the name.
  EXPECT_EQ(Board::RegisterName(0xE0010000u), nullptr);
}

}  // namespace
