// System control (oscillator, PLL feed and lock, the clock's limits, the
// memory accelerator), the start-up state, the bus itself (costs, Ethernet
// RAM, unmapped space), the register trace and names, and the clock's
// Activity/NextEventTime contract. Longer than 400 lines: the system control
// block's cases and the bus's share the fixtures at the top (AtReset, Feed).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board.h"
#include "board/memorymap.h"
#include "board_emac_fixture.h"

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
constexpr uint32_t kPlock = 1u << 26, kPllc = 1u << 25, kPlle = 1u << 24;

BoardConfig AtReset() {
  BoardConfig c;
  c.after_startup = false;
  c.cycles_per_access = 0;
  c.phy.present = false;
  return c;
}

void Feed(Board& b) {
  b.Write(kPLLFEED, 0xAA);
  b.Write(kPLLFEED, 0x55);
}

TEST(BoardSystemControl, OscillatorReadyComesAfterItsStartTime) {
  Board b(AtReset());
  EXPECT_EQ(b.Read(kSCS), 0u);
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
  b.Read(kSCS);
  b.Write(kPLLFEED, 0x55);
  EXPECT_EQ(b.Read(kPLLSTAT) & kPlle, 0u);
  Feed(b);
  Cycles enabled = b.Now();
  EXPECT_EQ(b.Read(kPLLSTAT), kPlle | 0x0B);
  b.AdvanceTo(enabled + board::kPllLockTime - 1);
  EXPECT_EQ(b.Read(kPLLSTAT) & kPlock, 0u);
  b.AdvanceTo(enabled + board::kPllLockTime);
  EXPECT_EQ(b.Read(kPLLSTAT) & 0x00FF7FFF, 0x0Bu);
  EXPECT_TRUE(b.Read(kPLLSTAT) & kPlock);
  b.Write(kPLLCON, 3);
  Feed(b);
  EXPECT_EQ(b.Read(kPLLSTAT), kPlock | kPllc | kPlle | 0x0B);
}

// The CPU clock through the start-up: the internal oscillator, the main
// oscillator bypassing the PLL, CCLKCFG, then the PLL's output once connected.
TEST(BoardSystemControl, CpuClockFollowsSourceDividerAndPll) {
  Board b(AtReset());
  EXPECT_EQ(b.CpuClockPeriod(), 12u);  // 4 MHz
  b.Write(kSCS, 0x20);
  b.AdvanceTo(b.NextEventTime());
  b.Write(kScb + 0x10C, 1);           // CLKSRCSEL: main oscillator
  EXPECT_EQ(b.CpuClockPeriod(), 4u);  // 12 MHz
  b.Write(kPLLCFG, 0x0B);
  Feed(b);
  b.Write(kPLLCON, 1);
  Feed(b);
  b.Write(kScb + 0x104, 5);            // CCLKCFG: divide by 6
  EXPECT_EQ(b.CpuClockPeriod(), 24u);  // 2 MHz until the PLL is connected
  b.AdvanceTo(b.NextEventTime());      // locked
  b.Write(kPLLCON, 3);
  Feed(b);
  EXPECT_EQ(b.CpuClockPeriod(), 1u);  // 288 MHz / 6
  EXPECT_EQ(b.GetStats().guest_errors, 0u) << b.GuestErrors().Describe();
}

// As the boot loader leaves it the PLL runs from the internal oscillator,
// connected; a new PLLCFG fed then does not take effect until it is off.
TEST(BoardSystemControl, RunningPllKeepsItsSettingsUntilDisabled) {
  BoardConfig c = AtReset();
  c.boot_loader_clock = true;
  Board b(c);
  EXPECT_EQ(b.Read(kPLLSTAT), kPlock | kPllc | kPlle | 0x23);
  EXPECT_EQ(b.CpuClockPeriod(), 2u);  // 24 MHz
  b.Write(kPLLCFG, 0x0B);
  Feed(b);
  EXPECT_EQ(b.Read(kPLLSTAT) & 0x00FF7FFF, 0x23u);
  EXPECT_NE(b.GuestErrors().Describe().find("PLLCFG: fed while the PLL is enabled"), std::string::npos);
  b.Write(kPLLCON, 1);  // disconnect: the CPU runs from the source through CCLKCFG (4 MHz / 12)
  Feed(b);
  EXPECT_EQ(b.CpuClockPeriod(), 144u);
  b.Write(kPLLCON, 0);
  Feed(b);
  b.Write(kPLLCFG, 0x0B);
  Feed(b);
  EXPECT_EQ(b.Read(kPLLSTAT) & 0x00FF7FFF, 0x0Bu);
}

// MAMTIM may change only with the memory accelerator off; the boot loader
// leaves it on.
TEST(BoardSystemControl, MamTimingChangesOnlyWithTheAcceleratorOff) {
  constexpr uint32_t kMAMTIM = kScb + 0x004;
  struct Case {
    uint32_t mamcr;
    bool guest_error;
  } cases[] = {{0, false}, {1, true}, {2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "MAMCR " << c.mamcr);
    Board b(AtReset());
    b.Write(kMAMCR, c.mamcr);
    b.Write(kMAMTIM, 4);
    EXPECT_EQ(b.Read(kMAMTIM), 4u);
    EXPECT_EQ(b.GetStats().guest_errors, c.guest_error ? 1u : 0u) << b.GuestErrors().Describe();
  }
  BoardConfig warm = AtReset();
  warm.boot_loader_clock = true;
  Board b(warm);
  EXPECT_EQ(b.Read(kMAMCR), 2u);
  b.Write(kMAMCR, 0);
  b.Write(kMAMTIM, 4);
  b.Write(kMAMCR, 2);
  EXPECT_EQ(b.GetStats().guest_errors, 0u) << b.GuestErrors().Describe();
}

// The clock tree within the chip's limits: the PLL's oscillator 275-550 MHz
// while it runs, CCLK at most 72 MHz, CCLKCFG 0 or odd, the source changed
// only with the PLL disconnected and disabled. Each case runs the start-up's
// sequence from the main oscillator with its own values.
TEST(BoardSystemControl, ClockLimitsAreGuestErrors) {
  constexpr uint32_t kCCLKCFG = kScb + 0x104, kCLKSRCSEL = kScb + 0x10C;
  struct Case {
    const char* name;
    uint32_t pllcfg, cclkcfg;
    bool source_change_connected;  // CLKSRCSEL back to the internal oscillator at the end
    const char* error;             // part of the one guest error expected, or nullptr
  } cases[] = {
      {"288 MHz / 6", 0x0B, 5, false, nullptr},
      {"288 MHz / 4: 72 MHz", 0x0B, 3, false, nullptr},
      {"288 MHz / 2: 144 MHz", 0x0B, 1, false, "CPU clock 144 MHz"},
      {"288 MHz / 5", 0x0B, 4, false, "an even value"},
      {"M 11: 264 MHz", 0x0A, 5, false, "FCCO) 264 MHz"},
      {"M 23: 552 MHz", 0x16, 11, false, "FCCO) 552 MHz"},
      {"M 22: 528 MHz / 8", 0x15, 7, false, nullptr},
      {"source changed while connected", 0x0B, 5, true, "clock source changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Board b(AtReset());
    b.Write(kSCS, 0x20);
    b.AdvanceTo(b.NextEventTime());
    b.Write(kCLKSRCSEL, 1);
    b.Write(kPLLCFG, c.pllcfg);
    Feed(b);
    b.Write(kPLLCON, 1);
    Feed(b);
    b.AdvanceTo(b.NextEventTime());
    b.Write(kCCLKCFG, c.cclkcfg);
    b.Write(kPLLCON, 3);
    Feed(b);
    if (c.source_change_connected) b.Write(kCLKSRCSEL, 0);
    const std::string errors = b.GuestErrors().Describe();
    if (c.error == nullptr) {
      EXPECT_EQ(b.GetStats().guest_errors, 0u) << errors;
    } else {
      ASSERT_EQ(b.GuestErrors().Entries().size(), 1u) << errors;
      EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
    }
  }
}

TEST(BoardSystemControl, StartupStateOrResetState) {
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
  BoardConfig c = AtReset();
  c.chip = board::Chip::kLPC2378;
  Board b(c);
  b.Write(kPINSEL0, 0x50);
  b.Write(kEMCControl, 1);
  EXPECT_EQ(b.Read(kPINSEL0), 0x50u);
  EXPECT_EQ(b.Read(kEMCControl), 1u);
  b.Write(0xE0010000u, 123);  // UART1: assigned, not modelled
  EXPECT_EQ(b.Read(0xE0010000u), 0u);
}

// Accesses the chip would not serve as meant: each is one guest error,
// listed with its address and register; the access itself reads 0 or is
// dropped where the address is unassigned (the chip's bus aborts there).
struct GuestCase {
  const char* name;
  board::Chip chip;
  uint32_t address;
  bool write;
  uint32_t value;
  const char* error;  // part of the listed error, nullptr: none
  bool aborts;
};

TEST(BoardGuestErrors, EachMisuseIsCountedWithAddressAndRegister) {
  const auto k68 = board::Chip::kLPC2368, k78 = board::Chip::kLPC2378;
  const GuestCase cases[] = {
      {"emc_on_2368", k68, kEMCControl, true, 1, "0xFFE08000 (no register): data abort: write to an unassigned", true},
      {"emc_on_2378", k78, kEMCControl, true, 1, nullptr, false},
      {"reserved_apb_slot", k68, 0xE0014000u, false, 0, "data abort: read from an unassigned", true},
      {"below_the_vic", k78, 0xFFFFE000u, false, 0, "data abort", true},
      {"uart1_not_decoded", k68, 0xE0010000u, false, 0, "read from an address no register decodes", false},
      {"gap_in_the_scb", k68, kScb + 0x0C8, true, 0, "write to an address no register decodes", false},
      {"pinsel6_on_2368", k68, 0xE002C018u, true, 0x5555, "PINSEL6: reserved bits 0x00005555", false},
      {"pinsel6_on_2378", k78, 0xE002C018u, true, 0x5555, nullptr, false},
      {"pinsel9_bus_pins_on_2368", k68, 0xE002C024u, true, 0x50090000, "PINSEL9: reserved bits 0x50090000", false},
      {"pllcon_bit_2", k68, kPLLCON, true, 4, "PLLCON: reserved bits 0x00000004", false},
      {"plain_pllcon", k68, kPLLCON, true, 1, nullptr, false},
      {"vic_priority_16", k68, 0xFFFFF218u, true, 16, "VICVectPriority6: reserved bits 0x00000010", false},
      {"vic_priority_15", k68, 0xFFFFF27Cu, true, 15, nullptr, false},
      {"pllfeed_read", k68, kPLLFEED, false, 0, "PLLFEED: read of a write-only register", false},
      {"intenclr_read", k68, kVICIntEnClr, false, 0, "VICIntEnClr: read of a write-only register", false},
      {"pllstat_written", k68, kPLLSTAT, true, 0, "PLLSTAT: write to a read-only register", false},
      {"emac_unpowered", k68, kRxProduceIndex, false, 0, "RxProduceIndex: Ethernet controller off (PCONP bit 30)",
       false},
  };
  for (const GuestCase& c : cases) {
    SCOPED_TRACE(c.name);
    BoardConfig config = AtReset();
    config.chip = c.chip;
    Board b(config);
    EXPECT_EQ(b.Aborts(c.address), c.aborts);
    if (c.write)
      b.Write(c.address, c.value);
    else
      b.Read(c.address);
    const std::string listed = b.GuestErrors().Describe();
    if (c.error == nullptr) {
      EXPECT_EQ(b.GetStats().guest_errors, 0u) << listed;
    } else {
      EXPECT_GE(b.GetStats().guest_errors, 1u);
      EXPECT_NE(listed.find(c.error), std::string::npos) << listed;
    }
  }
}

TEST(BoardBus, EthernetRamIsReachedWordAndByteWise) {
  Board b(AtReset());
  b.Write(0x7FE00010u, 0x11223344u);
  EXPECT_EQ(b.EthernetRam()[0x10], 0x44);
  EXPECT_EQ(b.Read(0x7FE00013u, 1), 0x11u);
  b.Write(0x7FE00012u, 0xABCD, 2);
  EXPECT_EQ(b.Read(0x7FE00010u), 0xABCD3344u);
  b.EthernetRam()[board::kEthRamSize - 1] = 0x5A;
  EXPECT_EQ(b.Read(0x7FE00000u + board::kEthRamSize - 4) >> 24, 0x5Au);
}

// Costs are CPU cycles: 12 board cycles each on the 4 MHz internal
// oscillator after reset, one each at 48 MHz after the start-up.
TEST(BoardBus, EveryAccessCostsItsConfiguredTime) {
  for (bool started : {false, true}) {
    BoardConfig c = AtReset();
    c.after_startup = started;
    c.cycles_per_access = 20;
    c.cycles_per_idle_point = 4;
    Board b(c);
    b.Read(kSCS);
    b.Write(kPINSEL0, 0);
    b.IdlePoint();
    EXPECT_EQ(b.Now(), started ? 44u : 44u * 12);
  }
}

TEST(BoardClock, PollingIsNoActivityAndChangesAre) {
  Board b(AtReset());
  board_emac_test::ConnectEthernet(b);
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
  EXPECT_GT(b.Activity(), start + 2);
}

TEST(BoardClock, NextEventTimeNamesTheEarliestModelEvent) {
  Board b(AtReset());
  EXPECT_EQ(b.NextEventTime(), board::kNever);
  b.Write(kU0LCR, 3);
  uint8_t byte = 'z';
  b.SerialReceive(&byte, 1);
  Cycles arrival = b.NextEventTime();
  EXPECT_GT(arrival, b.Now());
  uint64_t before = b.Activity();
  b.AdvanceTo(arrival - 1);
  EXPECT_EQ(b.Activity(), before);
  b.AdvanceTo(arrival);
  EXPECT_GT(b.Activity(), before);
  EXPECT_EQ(b.GetStats().serial_in, 1u);
}

TEST(BoardClock, LongIdleStretchesStayExact) {
  // 615 s of 4.8 ms ticks in one jump: 128,125 periods.
  BoardConfig c = AtReset();
  c.after_startup = true;
  Board b(c);
  b.Write(0xE0004018u, 57599);
  b.Write(0xE0004014u, 3);
  b.Write(0xE0004004u, 1);
  Cycles first = b.NextEventTime();
  b.AdvanceTo(first + board::CyclesFromMillis(615'000));
  EXPECT_EQ(b.NextEventTime(), first + board::CyclesFromMillis(615'000) + 230'400);
}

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
  EXPECT_EQ(log[4].name, "U0RBR");
  EXPECT_FALSE(log[4].write);
  EXPECT_EQ(log[5].name, "");
}

TEST(BoardRegisterNames, ChipMakersNames) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0xFFE00000u, "MAC1"},
      {0xFFE00114u, "RxProduceIndex"},
      {0xFFE00FFCu, "MAC_MODULEID"},
      {0xFFFFF110u, "VICVectAddr4"},
      {0xFFFFF218u, "VICVectPriority6"},
      {0xFFFFFF00u, "VICVectAddr"},
      {0xE0004018u, "T0MR0"},
      {0xE0008070u, "T1CTCR"},
      {0xE000C014u, "U0LSR"},
      {0xE002C00Cu, "PINSEL3"},
      {0xE01FC0C4u, "PCONP"},
      {0xFFE08218u, "EMCStaticWaitTurn0"},
      {0xE000C008u, "U0IIR"},
  };
  for (const auto& c : cases) {
    const char* name = Board::RegisterName(c.first);
    ASSERT_NE(name, nullptr) << std::hex << c.first;
    EXPECT_STREQ(name, c.second);
  }
  EXPECT_STREQ(Board::RegisterName(0xE000C008u, true), "U0FCR");
  EXPECT_STREQ(Board::RegisterName(0xE000C000u, true), "U0THR");
  EXPECT_EQ(Board::RegisterName(0xE0010000u), nullptr);
}

// Right next to decoded registers nothing decodes: not a byte inside the
// word, not the same offset 4 KB or 16 KB on, not the block below the VIC
// or the words past the tables' ends.
TEST(BoardRegisterNames, NothingDecodesBesideTheRegisters) {
  for (uint32_t address : {0xE000C001u, 0xE000C002u, 0xFFE00FFEu, 0xE0005018u, 0xE0010014u, 0xFFE01000u, 0xFFE10000u,
                           0xFFFFEF00u, 0xFFFFBF00u, 0xFFFFFFFCu, 0xE01FD0C4u, 0xE0200000u, 0xDFFFC014u, 0x00000000u}) {
    EXPECT_EQ(Board::RegisterName(address, false), nullptr) << std::hex << address;
    EXPECT_EQ(Board::RegisterName(address, true), nullptr) << std::hex << address;
  }
}

// What each chip assigns, against its range list: the first and last word
// of every 4 KB page of the upper 512 MB, where every range begins and ends.
TEST(BoardAddressMap, AssignedAddressesAreExactlyTheRanges) {
  for (board::Chip chip : {board::Chip::kLPC2368, board::Chip::kLPC2378}) {
    const board::AddressRange* ranges;
    const size_t n = board::PeripheralRanges(chip, &ranges);
    for (uint64_t page = 0xC0000000u; page <= 0xFFFFF000u; page += 0x1000u) {
      for (uint32_t address : {static_cast<uint32_t>(page), static_cast<uint32_t>(page + 0xFFCu)}) {
        bool in_range = false;
        for (size_t i = 0; i < n; ++i) in_range = in_range || address - ranges[i].base < ranges[i].size;
        ASSERT_EQ(board::PeripheralAssigned(chip, address), in_range)
            << board::ChipName(chip) << std::hex << " 0x" << address;
      }
    }
  }
}

}  // namespace
