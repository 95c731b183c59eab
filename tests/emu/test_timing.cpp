// Board time while the firmware waits: spinning (a branch to itself, or a
// poll whose state repeats exactly) jumps to the next board event; counted
// waits and polls of changing registers run instruction by instruction.
// And board time under the cycle model: stretches of code whose cycles are
// worked out by hand (programs/cycles.s), each count naming its rules.
#include <gtest/gtest.h>

#include <map>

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
  Program p(c.program, FlatTiming(Quick(c.quick)));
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

// ---- the cycle model ----

sim::EmuOptions CycleTiming(const sim::WaitStates& waits = sim::WaitStates{}) {
  sim::EmuOptions options;
  options.timing = sim::Timing::kCycles;
  options.waits = waits;
  return options;
}

// CPU cycles from the first start of the block at `from` to the first
// start of the block at `to` (symbols of the program).
uint64_t CyclesBetween(const std::string& program, const sim::EmuOptions& options, const std::string& from,
                       const std::string& to) {
  Program p(program, options);
  const uint32_t begin = from == "vector" ? 0x18u : p.Symbol(from) & ~1u, end = p.Symbol(to) & ~1u;
  std::map<uint32_t, uint64_t> first;
  p.emu->SetBlockObserver([&](uint32_t address, uint64_t) { first.emplace(address, p.emu->CpuCycles()); });
  p.Run(board::CyclesFromMillis(1));
  EXPECT_EQ(first.count(begin), 1u) << program << " never reached " << from;
  EXPECT_EQ(first.count(end), 1u) << program << " never reached " << to;
  return first[end] - first[begin];
}

struct StretchCase {
  int program;      // cycles_N
  uint64_t cycles;  // worked out by hand
  const char* rules;
};

class EmuCycles : public ::testing::TestWithParam<StretchCase> {};

// Every stretch runs from MAMCR = 2, MAMTIM = 4 as the start-up leaves them
// (a flash access the MAM does not buffer waits 3) unless it says otherwise,
// and ends with B (2S+1N = 3) to a line in none of the MAM's buffers (3).
TEST_P(EmuCycles, StretchCostsItsHandWorkedCycles) {
  const StretchCase& c = GetParam();
  EXPECT_EQ(CyclesBetween("cycles_" + std::to_string(c.program), CycleTiming(), "start", "end"), c.cycles) << c.rules;
}

INSTANTIATE_TEST_SUITE_P(
    Rules, EmuCycles,
    ::testing::Values(
        StretchCase{1, 14, "ADD 1S (x8); sequential fetches wait nothing, also into the next line; B 3 + 3"},
        StretchCase{2, 14,
                    "MOV with a register-specified shift 1S+1I = 2 (x2); CMP 1S; MOVNE failing 1S; MOVEQ passing 2; "
                    "B 3 + 3"},
        StretchCase{3, 31,
                    "LDR 1S+1N+1I = 3; STR 2N = 2; LDRB 3; STRH 2; LDM of 4 4S+1N+1I = 6; STM of 4 3S+2N = 5; "
                    "SWP 1S+2N+1I = 4; SRAM without wait; B 3 + 3"},
        StretchCase{4, 24,
                    "CMP 1; LDRNE, STRNE, LDMNE, MULNE failing 1S each; LDREQ 3; STREQ 2; LDMEQ 6; "
                    "MULEQ 1S+mI with m = 1 (multiplier 0x10) = 2; B 3 + 3"},
        StretchCase{5, 38,
                    "MUL 1S+mI, m by the multiplier's significant bytes: 0x7F 2, 0x7FFF 3, 0x7FFFFF 4, "
                    "0x7FFFFFFF 5, all ones (m = 1) 2; MLA 1S+(m+1)I = 3; UMULL of all ones (only zeros end it "
                    "early, m = 4) 1S+5I = 6; SMULL of all ones 1S+2I = 3; UMLAL 1S+(m+2)I = 4; B 3 + 3"},
        StretchCase{6, 26,
                    "MOV 1; SUBS 1 (x3); BNE taken 3 (x2) into the branch trail line (no wait), then failing 1; "
                    "B 3 into the line after the prefetch line (no wait); B 3 to a line in no buffer + 3; "
                    "B 3 + 3"},
        StretchCase{7, 37,
                    "MAMCR 0, every flash access waits 3: ADD 1 + fetch 3 (x4); LDR of a literal 3 + fetch 3 + "
                    "data read 3; B 3 + its fetch 3 + the refill's two fetches 3 + 3"},
        StretchCase{8, 28,
                    "MAMCR 1: MOV 1; SUBS 1 (x2); BNE taken 3 + 3 (every non-sequential fetch waits), then "
                    "failing 1; LDR of a literal 3 + 3 (every data read waits) (x2); B 3 + 3"},
        StretchCase{9, 27,
                    "literal loads through the data buffer: a line not in it 3 + 3; the same line 3; the next line "
                    "3 + 3; the first line again 3 + 3; B 3 + 3"},
        StretchCase{10, 28,
                    "ADR 1; PUSH of one register (STR) 2N = 2; POP of PC (LDR of PC) 1S+1N+1I+1S+1N = 5 + the "
                    "target line 3; LDR of PC from a literal 5 + data read 3 + the target line 3; B 3 + 3"},
        StretchCase{12, 25,
                    "Thumb: MOVS 1; SUBS 1 (x3); BNE taken 3 (x2) within the prefetch line, then failing 1; "
                    "MULS 1S+mI with m = 1 (multiplier 0) = 2; LDR of a literal 3 + data read 3; B 3 + 3"}),
    [](const auto& info) { return "cycles_" + std::to_string(info.param.program); });

TEST(EmuCycles, BusAccessesPayTheirWaitStates) {
  // cycles_11: LDR of T0TC (APB) 3, STR to T0MR0 (APB) 2, LDR of the Ethernet
  // RAM 3, STM of 4 words to it 5, LDR of VICIntEnable (AHB) 4; B 3 + 3:
  // 22 cycles, plus per access: 2 APB, 5 Ethernet RAM, 1 AHB.
  struct Case {
    sim::WaitStates waits;
    uint64_t cycles;
  };
  const Case cases[] = {
      {sim::WaitStates{0, 0, 0}, 22},  // no wait anywhere: the Ethernet RAM stays plain memory
      {sim::WaitStates{}, 22 + 2 * 2 + 5 * 1 + 1},
      {sim::WaitStates{2, 2, 4}, 22 + 2 * 4 + 5 * 2 + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "Ethernet RAM " << c.waits.eth_ram << ", AHB " << c.waits.ahb << ", APB "
                                    << c.waits.apb);
    EXPECT_EQ(CyclesBetween("cycles_11", CycleTiming(c.waits), "start", "end"), c.cycles);
  }
}

TEST(EmuCycles, IrqEntryCostsARefillAtTheVector) {
  // From the vector's block to the handler's: the entry 2S+1N = 3, the
  // vector's line in no buffer 3, LDR of PC from VICVectAddr 5 + its AHB
  // wait 1, the handler's line in no buffer 3.
  EXPECT_EQ(CyclesBetween("cycles_13", CycleTiming(), "vector", "handler"), 15u);
}

TEST(EmuCycles, ADataAbortKeepsTheCyclesOfWhatRanBeforeIt) {
  // cycles_14: CMP 1, LDREQ passing 3, ADD 1; the LDR that aborts does not
  // count, nor what follows it in its block; the entry 2S+1N = 3 and the
  // vector's line in no buffer 3; LDR of PC from the vector table 5, its
  // literal's line not in the data buffer 3, the handler's line in no
  // buffer 3.
  EXPECT_EQ(CyclesBetween("cycles_14", CycleTiming(), "start", "stop"), 22u);
}

TEST(EmuCycles, BoardTimeFollowsTheCycles) {
  // Before the halt is seen to spin, board time at 48 MHz is the cycles
  // alone; under flat timing those are two per instruction.
  for (sim::Timing timing : {sim::Timing::kFlat, sim::Timing::kCycles}) {
    sim::EmuOptions options;
    options.timing = timing;
    Program p("count", options);
    p.Run(200);
    EXPECT_EQ(p.emu->Board().Now(), p.emu->CpuCycles());
    if (timing == sim::Timing::kFlat) {
      EXPECT_EQ(p.emu->CpuCycles(), p.emu->Instructions() * kCpi);
    }
  }
}

}  // namespace
}  // namespace emutest
