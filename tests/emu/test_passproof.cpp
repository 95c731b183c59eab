// The pass proof on a hand-made loop that starts something on the board
// and waits for it in every pass (str to a command register, ldr of a
// status register, a counted timeout): two visits of the key with equal
// board state let it skip, as far as the loop's compare and the next board
// event allow; anything that differs between the visits, or that the
// board's state digest leaves out, keeps it from skipping.
#include "sim/emu/skip/passproof.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "board/addressmap.h"

namespace {

using sim::emu::LoopMemory;
using sim::emu::LoopMemoryKind;
using sim::emu::PassProof;
using sim::emu::PassRefusal;
using sim::emu::PassState;

constexpr uint32_t kCode = 0x1000, kDevice = 0xE0000000u;
constexpr uint32_t kC = 1u << 29;
constexpr board::Cycles kCyclesPerInstruction = 2, kClockPeriod = 1;  // flat timing at 48 MHz
// loop: str r1, [r0, #4]; ldr r2, [r0]; subs r3, r3, #1; bne loop
constexpr uint32_t kLoop[] = {0xE5801004, 0xE5902000, 0xE2533001, 0x1AFFFFFB};
constexpr unsigned kInstructions = 4;
constexpr board::Cycles kPassCycles = kInstructions * kCyclesPerInstruction;
constexpr board::Cycles kFar = board::Cycles{1} << 40;

LoopMemoryKind Load(void*, uint32_t address, unsigned, uint32_t* value) {
  if (address >= kDevice) return LoopMemoryKind::kDevice;
  if (address - kCode >= sizeof kLoop) return LoopMemoryKind::kNothing;
  *value = kLoop[(address - kCode) / 4];
  return LoopMemoryKind::kReadOnly;
}

struct Loop {
  Loop() {
    state.regs[0] = kDevice;
    state.regs[1] = 1;
    state.regs[2] = 1;  // what the status read gave in the pass before
    state.regs[3] = 1000;
    state.regs[13] = 0x40001000;
    state.regs[15] = 0x10 | kC;  // user mode, the flags the loop's subs leaves
    state.time = 5000;
    proof.NoteActivity(kCode);
  }

  uint64_t Visit(board::Cycles horizon = kFar) {
    return proof.Visit(state, kClockPeriod, horizon, LoopMemory{nullptr, &Load});
  }

  // One pass as the core would record it; `change` alters what it leaves.
  void Pass(const std::function<void(Loop&)>& change = nullptr) {
    proof.Block(kCode, kInstructions);
    proof.Access(kDevice + 4, 1, 4, true);
    proof.Access(status, 1, 4, false);
    state.regs[3] -= 1;
    state.instructions += kInstructions;
    state.cycles += kPassCycles;
    state.time += kPassCycles;
    if (change) change(*this);
  }

  PassProof proof;
  PassState state;
  uint32_t status = kDevice;
};

TEST(PassProof, SkipsAsFarAsTheLoopsCompareAllows) {
  Loop loop;
  EXPECT_EQ(loop.Visit(), 0u);  // the first visit only starts the record
  loop.Pass();
  // r3 is 999 now; the passes skipped stop while it is still above 2.
  EXPECT_EQ(loop.Visit(), 997u);
  EXPECT_EQ(loop.proof.Plan().instructions, kInstructions);
  EXPECT_EQ(loop.proof.Steps()[3], 0xFFFFFFFFu);
  EXPECT_EQ(loop.proof.Steps()[0], 0u);
}

TEST(PassProof, NoSkippedPassReachesTheNextBoardEvent) {
  for (board::Cycles ahead : {board::Cycles{1}, kPassCycles, kPassCycles + 1, 10 * kPassCycles, 10 * kPassCycles + 1}) {
    SCOPED_TRACE("event " + std::to_string(ahead) + " cycles ahead");
    Loop loop;
    loop.Visit();
    loop.Pass();
    const uint64_t passes = loop.Visit(loop.state.time + ahead);
    // Every skipped pass ends before the event: it then comes while a pass
    // runs as written.
    EXPECT_EQ(passes, (ahead - 1) / kPassCycles);
    EXPECT_LT(passes * kPassCycles, ahead);
    if (passes == 0) {
      EXPECT_EQ(loop.proof.Refusals(PassRefusal::kHorizon), 1u);
    }
  }
}

struct RefusedCase {
  const char* name;
  std::function<void(Loop&)> change;  // what the pass between the visits did
  PassRefusal refusal;
};

const RefusedCase kRefused[] = {
    // A character sent: skipping would lose it.
    {"prints", [](Loop& l) { ++l.state.stats.serial_out; }, PassRefusal::kBoard},
    // An interrupt acknowledged.
    {"takes_an_interrupt", [](Loop& l) { ++l.state.stats.irqs; }, PassRefusal::kBoard},
    // A guest error logged.
    {"guest_error", [](Loop& l) { ++l.state.stats.guest_errors; }, PassRefusal::kBoard},
    // Something on the board is not as it was (a FIFO filled, an event moved).
    {"board_state_differs", [](Loop& l) { l.state.digest ^= 1; }, PassRefusal::kBoard},
    // The IRQ line is up.
    {"irq_asserted", [](Loop& l) { l.state.irq = true; }, PassRefusal::kBoard},
    // The stack moved.
    {"stack_moved", [](Loop& l) { l.state.regs[13] -= 8; }, PassRefusal::kRegisters},
    // The mode or the flags changed.
    {"cpsr_changed", [](Loop& l) { l.state.regs[15] ^= kC; }, PassRefusal::kRegisters},
    // The pass took board time its cycles do not account for.
    {"clock_changed", [](Loop& l) { l.state.time += 4; }, PassRefusal::kClock},
    // The memory accelerator's buffers differ: the next pass may cost
    // other cycles than this one.
    {"cycle_state_changed", [](Loop& l) { l.state.cycle_state += 1; }, PassRefusal::kClock},
    // An access the walked code does not make.
    {"an_access_the_code_does_not_make", [](Loop& l) { l.proof.Access(kDevice + 4, 2, 4, true); }, PassRefusal::kWalk},
    // More blocks than a record holds.
    {"too_long",
     [](Loop& l) {
       for (size_t i = 0; i < PassProof::kMaxBlocks; ++i) l.proof.Block(kCode, kInstructions);
     },
     PassRefusal::kRecord},
    // A debugger, an exception entry: the record no longer shows the pass.
    {"disarmed", [](Loop& l) { l.proof.Disarm(); }, PassRefusal::kCount},
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class PassProofRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(PassProofRefuses, WhatThePassLeftDifferent) {
  const RefusedCase& c = GetParam();
  Loop loop;
  loop.Visit();
  loop.Pass(c.change);
  EXPECT_EQ(loop.Visit(), 0u);
  if (c.refusal != PassRefusal::kCount) {
    EXPECT_EQ(loop.proof.Refusals(c.refusal), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Passes, PassProofRefuses, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PassProof, APassReadingATimersCounterIsRefused) {
  // TC and PC follow board time, which the board's digest leaves out.
  for (uint32_t address : {board::kTimer0Base + 0x08, board::kTimer0Base + 0x10, board::kTimer1Base + 0x08}) {
    Loop loop;
    loop.status = address;
    loop.Visit();
    loop.Pass();
    EXPECT_EQ(loop.Visit(), 0u);
    EXPECT_EQ(loop.proof.Refusals(PassRefusal::kTimeRead), 1u);
  }
}

TEST(PassProof, ARefusedKeyIsGivenUpAfterAFewPasses) {
  Loop loop;
  loop.Visit();
  for (unsigned i = 0; i < PassProof::kMaxFailures; ++i) {
    EXPECT_TRUE(loop.proof.Armed());
    loop.Pass([](Loop& l) { ++l.state.stats.serial_out; });
    EXPECT_EQ(loop.Visit(), 0u);
  }
  EXPECT_FALSE(loop.proof.Armed());
  // The next access that makes activity gives a key again.
  loop.proof.NoteActivity(kCode);
  EXPECT_TRUE(loop.proof.Armed());
}

TEST(PassProof, AKeyNotVisitedGivesWayToWhereActivityGoesOn) {
  Loop loop;
  for (unsigned i = 0; i + 1 < PassProof::kStaleAfter; ++i) loop.proof.NoteActivity(kCode + 0x100);
  EXPECT_EQ(loop.proof.Key(), kCode);
  loop.proof.NoteActivity(kCode + 0x100);
  EXPECT_EQ(loop.proof.Key(), kCode + 0x100);
}

}  // namespace
