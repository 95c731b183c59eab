// The debugger's hold on the real image: breakpoints stop in front of their
// instruction and change nothing the run does, a step executes one
// instruction or takes a pending interrupt, a watchpoint stops after the
// access with its address, code written through the debugger runs, and a
// fault can be looked at and gone past.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "emufixture.h"
#include "sim/emu/debug/debugcore.h"

namespace emutest {
namespace {

using sim::emu::DebugStopKind;

constexpr uint32_t kIrqVector = 0x18, kModeMask = 0x1F, kModeIrq = 0x12;
constexpr uint32_t kTimer0Tc = 0xE0004008u, kTimer0Match = 57599;
constexpr board::Cycles kBooted = board::CyclesFromMillis(2500);

class EmuDebug : public ::testing::Test {
 protected:
  void SetUp() override {
    // These cases are labelled emu: without the image they fail.
    if (!std::ifstream(ImagePath()).good()) FAIL() << "no ARM image at " << ImagePath();
    emu_ = sim::MakeEmulator(board::BoardConfig{}, ImagePath());
    emu_->Board().SetSerialSink([this](board::Cycles, uint8_t byte) { serial_.push_back(static_cast<char>(byte)); });
  }

  uint32_t Symbol(const char* name) {
    uint32_t a = 0;
    EXPECT_TRUE(emu_->SymbolAddress(name, &a)) << name;
    return a;
  }
  uint32_t Pc() { return emu_->ReadRegister(15); }

  // Runs to `address` (a breakpoint there, removed again).
  void RunTo(uint32_t address) {
    ASSERT_TRUE(emu_->Debug().SetBreakpoint(address, true));
    emu_->RunUntil(emu_->Board().Now() + kBooted);
    ASSERT_TRUE(emu_->DebugStopped()) << emu_->FaultReport();
    ASSERT_EQ(Pc(), address);
    ASSERT_TRUE(emu_->Debug().SetBreakpoint(address, false));
  }

  void Step() {
    emu_->Debug().SetStepping(true);
    emu_->RunUntil(emu_->Board().Now() + board::kCpuHz);
    emu_->Debug().SetStepping(false);
    ASSERT_TRUE(emu_->DebugStopped());
    ASSERT_EQ(emu_->Debug().LastStop().kind, DebugStopKind::kStep);
  }

  std::unique_ptr<sim::EmuTarget> emu_;
  std::string serial_;
};

TEST_F(EmuDebug, BreakpointStopsAtEveryPassAndTheRunIsThatOfNoDebugger) {
  auto plain = sim::MakeEmulator(board::BoardConfig{}, ImagePath());
  std::string plain_serial;
  plain->Board().SetSerialSink([&](board::Cycles, uint8_t byte) { plain_serial.push_back(static_cast<char>(byte)); });
  plain->RunUntil(kBooted);

  const uint32_t pool = Symbol("IPLayerPool");
  ASSERT_TRUE(emu_->Debug().SetBreakpoint(pool, true));
  unsigned hits = 0;
  uint64_t last = 0;
  while (emu_->Board().Now() < kBooted && hits < 100'000) {
    emu_->RunUntil(kBooted);
    if (!emu_->DebugStopped()) break;
    ++hits;
    EXPECT_EQ(Pc(), pool);
    EXPECT_GT(emu_->Instructions(), last) << "the core went on between two stops";
    last = emu_->Instructions();
  }
  EXPECT_GT(hits, 100u);
  EXPECT_FALSE(emu_->Faulted()) << emu_->FaultReport();
  EXPECT_EQ(emu_->Instructions(), plain->Instructions());
  EXPECT_EQ(serial_, plain_serial);
}

TEST_F(EmuDebug, StepRunsOneInstructionOrTakesThePendingInterrupt) {
  RunTo(Symbol("IPLayerPool"));
  uint64_t before = emu_->Instructions();
  Step();
  EXPECT_EQ(emu_->Instructions(), before + 1);

  // Timer0 two counts before its match: within a few steps the core takes it.
  const uint32_t tc = kTimer0Match - 2;
  ASSERT_TRUE(emu_->PokeMemory(kTimer0Tc, reinterpret_cast<const uint8_t*>(&tc), 4));
  uint32_t next = 0;
  for (int i = 0; i < 40 && Pc() != kIrqVector; ++i) {
    next = Pc();
    before = emu_->Instructions();
    Step();
  }
  ASSERT_EQ(Pc(), kIrqVector);
  EXPECT_EQ(emu_->Instructions(), before) << "taking the interrupt executes no instruction";
  EXPECT_EQ(emu_->ReadRegister(16) & kModeMask, kModeIrq);
  EXPECT_EQ(emu_->ReadRegister(14), next + 4) << "LR_irq: the interrupted instruction + 4";
  Step();  // the vector's jump to the IRQ entry, which checks for a request and reads VICVectAddr
  EXPECT_EQ(Pc(), Symbol("IRQ_Handler"));
  for (int i = 0; i < 16 && Pc() != Symbol("IPTimerIQRHandler"); ++i) Step();
  EXPECT_EQ(Pc(), Symbol("IPTimerIQRHandler")) << "the IRQ entry goes on to the Timer0 handler";
}

TEST_F(EmuDebug, WriteWatchpointStopsAfterTheStoreWithItsAddress) {
  RunTo(Symbol("IPLayerPool"));
  const uint32_t counter = Symbol("_ZL15SysTimeInstance");  // the tick counter is its first word
  uint32_t old_value = 0, new_value = 0;
  ASSERT_TRUE(emu_->PeekMemory(counter, reinterpret_cast<uint8_t*>(&old_value), 4));
  ASSERT_TRUE(emu_->Debug().SetWatchpoint(counter, 4, sim::emu::WatchKind::kWrite, true));
  emu_->RunUntil(emu_->Board().Now() + kBooted);
  ASSERT_TRUE(emu_->DebugStopped());
  EXPECT_EQ(emu_->Debug().LastStop().kind, DebugStopKind::kWatchpoint);
  EXPECT_EQ(emu_->Debug().LastStop().data_address, counter);
  ASSERT_TRUE(emu_->PeekMemory(counter, reinterpret_cast<uint8_t*>(&new_value), 4));
  EXPECT_EQ(new_value, old_value + 1) << "the store completed before the stop";
  EXPECT_EQ(emu_->ReadRegister(16) & kModeMask, kModeIrq) << "stopped inside the Timer0 handler";

  // Reads do not trigger a write watchpoint; a read watchpoint does.
  ASSERT_TRUE(emu_->Debug().SetWatchpoint(counter, 4, sim::emu::WatchKind::kWrite, false));
  ASSERT_TRUE(emu_->Debug().SetWatchpoint(counter, 4, sim::emu::WatchKind::kRead, true));
  emu_->RunUntil(emu_->Board().Now() + kBooted);
  ASSERT_TRUE(emu_->DebugStopped());
  EXPECT_EQ(emu_->Debug().LastStop().watch, sim::emu::WatchKind::kRead);
  emu_->Debug().ClearAll();
  emu_->RunUntil(emu_->Board().Now() + board::CyclesFromMillis(100));
  EXPECT_FALSE(emu_->DebugStopped());
}

TEST_F(EmuDebug, CodeWrittenThroughTheDebuggerRunsAndItsFaultCanBeGonePast) {
  const uint32_t pool = Symbol("IPLayerPool");
  RunTo(pool);  // the main loop's code is translated by now
  uint32_t original = 0;
  ASSERT_TRUE(emu_->PeekMemory(pool, reinterpret_cast<uint8_t*>(&original), 4));
  const uint32_t undefined = 0xE7F000F0u;
  ASSERT_TRUE(emu_->PokeMemory(pool, reinterpret_cast<const uint8_t*>(&undefined), 4));
  emu_->RunUntil(emu_->Board().Now() + kBooted);
  ASSERT_TRUE(emu_->Faulted());
  EXPECT_EQ(emu_->LastFault(), sim::FaultKind::kUndefinedInstruction);
  EXPECT_EQ(Pc(), pool) << emu_->FaultReport();

  // Put back, the fault forgotten: the firmware goes on as before.
  ASSERT_TRUE(emu_->PokeMemory(pool, reinterpret_cast<const uint8_t*>(&original), 4));
  emu_->ClearFault();
  const size_t printed = serial_.size();
  const uint8_t key[] = {'x'};
  emu_->Board().SerialReceive(key, 1);
  emu_->RunUntil(emu_->Board().Now() + board::CyclesFromMillis(1000));
  EXPECT_FALSE(emu_->Faulted()) << emu_->FaultReport();
  EXPECT_GE(emu_->Board().GetStats().irqs, 100u);
  EXPECT_GE(serial_.size(), printed);

  // Unmapped memory: no bytes, and a jump there is a memory fault at it.
  uint8_t byte;
  EXPECT_FALSE(emu_->PeekMemory(0x30000000u, &byte, 1));
  EXPECT_FALSE(emu_->PokeMemory(0x30000000u, &byte, 1));
  emu_->WriteRegister(15, 0x30000000u);
  emu_->RunUntil(emu_->Board().Now() + kBooted);
  ASSERT_TRUE(emu_->Faulted());
  EXPECT_EQ(emu_->LastFault(), sim::FaultKind::kMemory);
  EXPECT_EQ(Pc(), 0x30000000u);
}

TEST_F(EmuDebug, AWriteThatRunsOffTheEndOfAMemoryWritesNothing) {
  // The last bytes of flash and of SRAM, and the first bytes past them
  // (nothing answers there): refused whole, the bytes in range unchanged.
  for (const uint32_t end : {board::kFlashBase + board::kFlashSize, board::kSramBase + board::kSramSize}) {
    SCOPED_TRACE(end);
    uint8_t before[4], after[4];
    ASSERT_TRUE(emu_->PeekMemory(end - 4, before, 4));
    const uint8_t pattern[8] = {0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5, 0xA5};
    EXPECT_FALSE(emu_->PokeMemory(end - 4, pattern, sizeof pattern));
    ASSERT_TRUE(emu_->PeekMemory(end - 4, after, 4));
    EXPECT_EQ(0, std::memcmp(before, after, 4));
    EXPECT_TRUE(emu_->PokeMemory(end - 4, pattern, 4));  // the part in range alone is written
    ASSERT_TRUE(emu_->PeekMemory(end - 4, after, 4));
    EXPECT_EQ(0, std::memcmp(pattern, after, 4));
  }
}

TEST_F(EmuDebug, DataAbortStopsAtTheLoadThenGoingOnTakesIt) {
  RunTo(Symbol("IPLayerPool"));
  // ldr r0, [r1] with r1 where nothing answers, then b . (an SRAM word the image leaves alone).
  const uint32_t code[] = {0xE5910000u, 0xEAFFFFFEu};
  const uint32_t at = 0x40007F00u;
  ASSERT_TRUE(emu_->PokeMemory(at, reinterpret_cast<const uint8_t*>(code), sizeof code));
  emu_->WriteRegister(1, 0x30000000u);
  emu_->WriteRegister(15, at);
  const uint64_t before = emu_->Instructions();
  emu_->RunUntil(emu_->Board().Now() + kBooted);
  ASSERT_TRUE(emu_->DebugStopped());
  EXPECT_EQ(emu_->Debug().LastStop().kind, DebugStopKind::kDataAbort);
  EXPECT_EQ(emu_->Debug().LastStop().data_address, 0x30000000u);
  EXPECT_EQ(Pc(), at);
  EXPECT_EQ(emu_->Instructions(), before) << "the aborted load did not execute";
  EXPECT_EQ(emu_->DataAborts(), 0u);

  Step();  // going on takes the abort: the step ends at the vector
  EXPECT_EQ(Pc(), 0x10u);
  EXPECT_EQ(emu_->ReadRegister(16) & kModeMask, 0x17u);
  EXPECT_EQ(emu_->ReadRegister(14), at + 8);
  EXPECT_EQ(emu_->DataAborts(), 1u);
}

TEST_F(EmuDebug, ResetStartsTheImageOverAtTheResetVector) {
  emu_->RunUntil(kBooted);
  ASSERT_NE(serial_.find("Hello: serwer UDP"), std::string::npos);
  serial_.clear();
  emu_->Reset();
  EXPECT_EQ(Pc(), 0u);
  EXPECT_EQ(emu_->ReadRegister(16) & 0xFF, 0xD3u);  // supervisor, IRQ and FIQ masked, ARM
  emu_->RunUntil(emu_->Board().Now() + kBooted);
  EXPECT_FALSE(emu_->Faulted()) << emu_->FaultReport();
  EXPECT_NE(serial_.find("Hello: serwer UDP"), std::string::npos) << "the banner again after the reset";
}

}  // namespace
}  // namespace emutest
