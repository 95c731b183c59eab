// The spinning proof on hand-made loops: a polling loop of two register
// reads in two blocks, with registers, SRAM and the Ethernet RAM of a tiny
// fake core. Equal passes prove spinning after a fixed number of passes;
// anything that changes between passes (a register, a byte of either RAM,
// a value read, board activity) keeps it from ever being proved.
#include <gtest/gtest.h>

#include <array>

#include "sim/emu/skip/spinproof.h"

namespace emutest {
namespace {

using sim::emu::SpinCore;
using sim::emu::SpinMemory;
using sim::emu::SpinProof;
using sim::emu::SpinRegisters;
using sim::emu::SpinVerdict;

struct FakeCore final : SpinCore {
  void ReadState(SpinRegisters* r) override { *r = regs; }
  SpinMemory Memory() override { return SpinMemory{sram.data(), sram.size(), eth.data(), eth.size()}; }
  SpinRegisters regs{};
  std::array<uint8_t, 32> sram{};
  std::array<uint8_t, 16> eth{};
};

constexpr uint32_t kStatusBlock = 0x1000, kDataBlock = 0x1010;
constexpr uint32_t kStatusRegister = 0xE000C014, kDataRegister = 0xE000C000;

// What changes from one pass of the loop to the next.
enum class Change { kNothing, kRegister, kSram, kEthRam, kValueRead, kBoardActivity };

struct Loop {
  explicit Loop(bool quick) : proof(quick) { proof.Reset(activity); }

  // One access; true when it proved the loop spinning.
  bool Access(uint32_t block, unsigned index, uint32_t address, uint32_t value, bool write = false) {
    const SpinVerdict v = proof.BeforeAccess(activity, block, index, core);
    proof.AfterAccess(activity, activity, address, value, write);
    return v == SpinVerdict::kSpinning;
  }

  // A pass: the status register read at the key, then the data register.
  bool Pass(Change change) {
    ++pass;
    switch (change) {
      case Change::kNothing: break;
      case Change::kRegister: core.regs[3] = pass; break;
      case Change::kSram: core.sram[pass % core.sram.size()] ^= 1; break;
      case Change::kEthRam: core.eth[pass % core.eth.size()] ^= 1; break;
      case Change::kValueRead: break;
      case Change::kBoardActivity: ++activity; break;
    }
    const uint32_t data = change == Change::kValueRead ? pass : 0x60;
    bool proved = Access(kStatusBlock, 0, kStatusRegister, 0x60);
    proved |= Access(kDataBlock, 0, kDataRegister, data);
    return proved;
  }

  // The pass that proves the loop spinning, or 0 if none of `limit` does.
  unsigned PassesUntilProved(Change change, unsigned limit = 200) {
    const unsigned first = pass;
    for (unsigned i = 0; i < limit; ++i) {
      if (Pass(change)) return pass - first;
    }
    return 0;
  }

  FakeCore core;
  SpinProof proof;
  uint64_t activity = 7;
  uint32_t pass = 0;
};

TEST(SpinProof, EqualPassesProveSpinningAfterAFixedNumberOfPasses) {
  // Exact: eight quiet accesses (four passes), the candidate in the fifth,
  // then the memory, the access hash and the proof at three more visits.
  // Quick: one quiet access, memory taken at the candidate, two visits.
  struct Case {
    bool quick;
    unsigned passes;
  };
  for (const Case& c : {Case{false, 8}, Case{true, 3}}) {
    Loop loop(c.quick);
    EXPECT_EQ(loop.PassesUntilProved(Change::kNothing), c.passes) << "quick " << c.quick;
  }
}

TEST(SpinProof, AnythingChangingBetweenPassesIsNeverSpinning) {
  struct Case {
    const char* what;
    Change change;
  };
  const Case cases[] = {
      {"a register", Change::kRegister},
      {"a byte of SRAM", Change::kSram},
      {"a byte of Ethernet RAM", Change::kEthRam},
      {"the value read", Change::kValueRead},
      {"board activity (an event came)", Change::kBoardActivity},
  };
  for (bool quick : {false, true}) {
    for (const Case& c : cases) {
      Loop loop(quick);
      EXPECT_EQ(loop.PassesUntilProved(c.change), 0u) << c.what << ", quick " << quick;
    }
  }
}

TEST(SpinProof, OneMemoryWriteDelaysTheProofWithoutPreventingIt) {
  Loop loop(false);
  for (int i = 0; i < 6; ++i) ASSERT_FALSE(loop.Pass(Change::kNothing));  // the candidate has its memory
  loop.core.sram[5] = 0xAA;                                               // a pass that stores something
  ASSERT_FALSE(loop.Pass(Change::kNothing));
  ASSERT_FALSE(loop.Pass(Change::kNothing)) << "the pass after the store compares a stale copy";
  EXPECT_GT(loop.PassesUntilProved(Change::kNothing), 0u) << "equal passes again after the store";
}

// A proof that starts over behaves as a fresh one: the passes it needs
// from here are those of a fresh proof after the same data register read.
unsigned FreshProofAfterADataRead(bool quick) {
  Loop fresh(quick);
  fresh.Access(kDataBlock, 0, kDataRegister, 0x60);
  return fresh.PassesUntilProved(Change::kNothing);
}

TEST(SpinProof, ActivityMadeByAnAccessStartsTheProofOver) {
  Loop loop(false);
  for (int i = 0; i < 6; ++i) ASSERT_FALSE(loop.Pass(Change::kNothing));  // two visits short of the proof
  // The status read itself makes board activity (a read that pops a FIFO).
  EXPECT_EQ(loop.proof.BeforeAccess(loop.activity, kStatusBlock, 0, loop.core), SpinVerdict::kNone);
  EXPECT_FALSE(loop.proof.AfterAccess(loop.activity, loop.activity + 1, kStatusRegister, 0x60, false));
  ++loop.activity;
  loop.Access(kDataBlock, 0, kDataRegister, 0x60);
  EXPECT_EQ(loop.PassesUntilProved(Change::kNothing), FreshProofAfterADataRead(false));
}

TEST(SpinProof, ActivitySeenBeforeAnAccessIsReportedAndStartsTheProofOver) {
  Loop loop(false);
  for (int i = 0; i < 7; ++i) ASSERT_FALSE(loop.Pass(Change::kNothing));  // one visit short of the proof
  ++loop.activity;                                                        // a timer event was handled between passes
  EXPECT_EQ(loop.proof.BeforeAccess(loop.activity, kStatusBlock, 0, loop.core), SpinVerdict::kActivity);
  EXPECT_TRUE(loop.proof.AfterAccess(loop.activity, loop.activity, kStatusRegister, 0x60, false));
  loop.Access(kDataBlock, 0, kDataRegister, 0x60);
  EXPECT_EQ(loop.PassesUntilProved(Change::kNothing), FreshProofAfterADataRead(false));
}

// A timer tick between the two reads of a pass: the loop is entered again
// at the same access as before the tick.
void TickInMidPass(Loop& loop) {
  loop.Access(kStatusBlock, 0, kStatusRegister, 0x60);
  ++loop.activity;
  loop.Access(kDataBlock, 0, kDataRegister, 0x60);
}

TEST(SpinProof, QuickProofRecognisesALoopProvedBeforeInOnePassLess) {
  Loop loop(true);
  ASSERT_EQ(loop.PassesUntilProved(Change::kNothing), 3u);
  TickInMidPass(loop);
  EXPECT_EQ(loop.PassesUntilProved(Change::kNothing), 2u) << "candidate, then one pass like the proved one";

  // A pass that reads another value is not the proved loop.
  TickInMidPass(loop);
  // (The key is the data read; a visit compares the reads since the last.)
  ASSERT_FALSE(loop.Pass(Change::kValueRead));  // the candidate
  EXPECT_FALSE(loop.Pass(Change::kValueRead));
}

TEST(SpinProof, ExactProofProvesEveryStretchInFull) {
  Loop loop(false);
  ASSERT_EQ(loop.PassesUntilProved(Change::kNothing), 8u);
  TickInMidPass(loop);
  EXPECT_EQ(loop.PassesUntilProved(Change::kNothing), 8u) << "a loop proved before counts for nothing";
}

}  // namespace
}  // namespace emutest
