// Instruction counts, the IRQ exception, peripheral and Ethernet RAM
// accesses and per-function counts, on small assembled programs.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "emufixture.h"

namespace emutest {
namespace {

constexpr uint32_t kCount = 0, kLoops = 4, kSpsrSeen = 8, kReturnSeen = 12, kCpsrSeen = 16, kSpSeen = 20, kBroken = 24,
                   kDone = 28, kUserSp = 32;
constexpr uint32_t kIrqStack = 0x40008000u, kUserStack = 0x40007000u;
constexpr board::Cycles kTimerPeriod = 1000 * board::kPclkDivider;  // irq.s: 1000 peripheral clocks

TEST(EmuCount, ArmAndThumbInstructionsAreCountedExactly) {
  Program p("count");
  p.Run(board::CyclesFromMillis(1));
  EXPECT_EQ(p.emu->Instructions(), 315u);
  EXPECT_EQ(p.Result(0), 7u);  // the Thumb leaf ran once
}

#if defined(EMU_WORDOPS)
TEST(EmuFirmwareRoutines, ChecksumsAndCopiesMatchByteReferencesOnTheArmCore) {
  // programs/wordops.cpp: the load-multiple copies and the carry-chain
  // checksum, at every alignment and with overlapping copies.
  Program p("wordops");
  p.Run(board::CyclesFromMillis(3000));
  ASSERT_EQ(p.Result(12), 0xD0D0D0D0u) << "the check did not finish";
  EXPECT_GT(p.Result(0), 3000u);
  EXPECT_EQ(p.Result(4), 0u) << "first failed case: " << p.Result(8);
}
#endif

TEST(EmuCount, BoardTimeIsTwoCyclesPerInstruction) {
  // Until the halt is seen to spin, time is the instruction count alone.
  Program p("count", FlatTiming());
  p.Run(200 * kCpi);
  EXPECT_GE(p.emu->Board().Now(), 200 * kCpi);
  EXPECT_EQ(p.emu->Board().Now(), p.emu->Instructions() * kCpi);
}

struct LoopCase {
  const char* program;
  const char* loop_begin;
  const char* loop_end;
  bool thumb;
};

class EmuIrq : public ::testing::TestWithParam<LoopCase> {};

TEST_P(EmuIrq, HandlerSeesTheArm7tdmiExceptionStateAndTheLoopResumesIntact) {
  const LoopCase& c = GetParam();
  Program p(c.program);
  p.Run(10 * kTimerPeriod + kTimerPeriod / 2);

  EXPECT_EQ(p.Result(kCount), 10u);
  EXPECT_EQ(p.emu->Board().GetStats().irqs, 10u);
  EXPECT_EQ(p.Result(kBroken), 0u) << "registers or flags of the loop changed across an interrupt";
  EXPECT_GT(p.Result(kLoops), 100u);
  EXPECT_EQ(p.Result(kUserSp), kUserStack);

  uint32_t spsr = p.Result(kSpsrSeen);
  EXPECT_EQ(spsr & 0x1F, 0x10u) << "SPSR_irq holds the user mode CPSR";
  EXPECT_EQ((spsr >> 5) & 1, c.thumb ? 1u : 0u) << "SPSR_irq keeps the state bit";
  EXPECT_EQ(spsr & 0x80, 0u);

  uint32_t cpsr = p.Result(kCpsrSeen);
  EXPECT_EQ(cpsr & 0x1F, 0x12u) << "the handler runs in IRQ mode";
  EXPECT_NE(cpsr & 0x80, 0u) << "with IRQ masked";
  EXPECT_EQ(cpsr & 0x20, 0u) << "in ARM state";
  EXPECT_EQ(p.Result(kSpSeen), kIrqStack - 5 * 4) << "on the banked IRQ stack";

  // LR_irq - 4 is the interrupted instruction, inside the loop.
  uint32_t resume = p.Result(kReturnSeen);
  EXPECT_GE(resume, p.Symbol(c.loop_begin) & ~1u);
  EXPECT_LT(resume, p.Symbol(c.loop_end) & ~1u);
  EXPECT_EQ(resume % (c.thumb ? 2 : 4), 0u);
}

INSTANTIATE_TEST_SUITE_P(States, EmuIrq,
                         ::testing::Values(LoopCase{"irq_arm", "loop", "loop_end", false},
                                           LoopCase{"irq_thumb", "tloop", "tloop_end", true}),
                         [](const auto& info) { return std::string(info.param.thumb ? "thumb" : "arm"); });

TEST(EmuIrq, InterruptUnmaskedForAFewInstructionsIsTakenThere) {
  // The loop unmasks the timer at the VIC, runs five NOPs and masks it
  // again: the CPU takes the pending interrupt right after the unmask.
  Program p("irq_window");
  p.Run(5 * kTimerPeriod);
  EXPECT_EQ(p.Result(kDone), 1u);
  EXPECT_EQ(p.Result(kCount), 3u);
  EXPECT_EQ(p.Result(kReturnSeen), p.Symbol("window"));
}

TEST(EmuIrq, InterruptPendingWhileMaskedIsTakenRightAfterTheUnmask) {
  // Supervisor mode with IRQ masked in CPSR waits until the timer's match
  // is pending, then clears the I bit: the next instruction is interrupted.
  Program p("irq_masked");
  p.Run(3 * kTimerPeriod / 2);
  EXPECT_EQ(p.Result(kDone), 1u);
  EXPECT_EQ(p.Result(kCount), 1u);
  EXPECT_EQ(p.Result(kReturnSeen), p.Symbol("unmasked"));
  EXPECT_EQ(p.Result(kSpsrSeen) & 0xFF, 0x53u) << "supervisor mode, FIQ masked, IRQ enabled";
}

sim::EmuOptions WithTiming(sim::Timing timing) {
  sim::EmuOptions options;
  options.timing = timing;
  return options;
}

class EmuSlices : public ::testing::TestWithParam<std::tuple<const char*, sim::Timing>> {};

TEST_P(EmuSlices, RunningInSlicesChangesNothing) {
  // Stopping and resuming at every slice end (also while spinning) must
  // neither repeat nor skip an instruction, nor charge a cycle twice: the
  // same counts and state as one long run.
  const char* program = std::get<0>(GetParam());
  const sim::EmuOptions options = WithTiming(std::get<1>(GetParam()));
  const board::Cycles end = 7 * kTimerPeriod + 123;
  Program whole(program, options);
  whole.Run(end);
  for (board::Cycles slice : {board::Cycles{97}, board::Cycles{1000}, board::Cycles{4001}}) {
    Program sliced(program, options);
    for (board::Cycles t = slice; t < end; t += slice) sliced.Run(t);
    sliced.Run(end);
    EXPECT_EQ(sliced.emu->Instructions(), whole.emu->Instructions()) << "slice " << slice;
    EXPECT_EQ(sliced.emu->CpuCycles(), whole.emu->CpuCycles()) << "slice " << slice;
    for (uint32_t offset = 0; offset <= kUserSp; offset += 4) {
      EXPECT_EQ(sliced.Result(offset), whole.Result(offset)) << "slice " << slice << ", result +" << offset;
    }
    for (unsigned r = 0; r <= 16; ++r) {
      EXPECT_EQ(sliced.emu->ReadRegister(r), whole.emu->ReadRegister(r)) << "slice " << slice << ", register " << r;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, EmuSlices,
                         ::testing::Combine(::testing::Values("irq_arm", "irq_thumb", "irq_window", "irq_masked",
                                                              "idle_poll"),
                                            ::testing::Values(sim::Timing::kFlat, sim::Timing::kCycles)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) == sim::Timing::kCycles ? "_cycles" : "_flat");
                         });

// Under the cycle model (with wait states) the Ethernet RAM is reached
// through callbacks instead of as memory: the CPU and the controller must
// still see the same bytes.
class EmuMmio : public ::testing::TestWithParam<sim::Timing> {};

TEST_P(EmuMmio, AccessesReachTheBoardAndTheEthernetRamIsShared) {
  Program p("mmio", WithTiming(GetParam()));
  p.emu->Board().EthernetRam()[0x10] = 0xA5;  // the controller's side of the RAM
  std::vector<std::pair<uint32_t, uint32_t>> writes;
  board::Cycles thr_written = 0;
  p.emu->Board().SetRegisterTrace([&](board::Cycles when, uint32_t address, const char*, bool write, uint32_t value) {
    if (!write) return;
    writes.emplace_back(address, value);
    if (address == 0xE000C000u && value == 'Z') thr_written = when;
  });
  p.Run(board::CyclesFromMillis(2));

  EXPECT_EQ(p.Result(0), 0x12345678u) << "VIC vector register read back";
  EXPECT_EQ(p.Result(4), 0xA5u) << "byte the controller side put in the Ethernet RAM";
  const uint8_t* ram = p.emu->Board().EthernetRam();
  EXPECT_EQ(ram[0x20] | ram[0x21] << 8 | ram[0x22] << 16 | uint32_t{ram[0x23]} << 24, 0xCAFEF00Du);

  // Byte stores reach the UART as byte writes of the right registers.
  std::vector<std::pair<uint32_t, uint32_t>> uart;
  for (const auto& w : writes) {
    if ((w.first & 0xFFFFC000u) == 0xE000C000u) uart.push_back(w);
  }
  std::vector<std::pair<uint32_t, uint32_t>> expected{
      {0xE000C00Cu, 0x83}, {0xE000C000u, 78}, {0xE000C004u, 0}, {0xE000C00Cu, 3}, {0xE000C000u, 'Z'}};
  EXPECT_EQ(uart, expected);

  // 'Z' leaves one character time (10 bits at 12 MHz / (16 x 78)) after the write.
  ASSERT_EQ(p.serial, "Z");
  const board::Cycles char_time = 10 * 16 * 78 * board::kPclkDivider;
  EXPECT_GE(p.serial_times[0], thr_written + char_time - 16 * 78 * board::kPclkDivider);
  EXPECT_LE(p.serial_times[0], thr_written + char_time + 16 * 78 * board::kPclkDivider);
  uint32_t word = 0;
  ASSERT_TRUE(p.emu->ReadMemory(0x7FE00020u, &word, sizeof word));
  EXPECT_EQ(word, 0xCAFEF00Du) << "the host reads the Ethernet RAM as the CPU wrote it";
}

INSTANTIATE_TEST_SUITE_P(Timings, EmuMmio, ::testing::Values(sim::Timing::kFlat, sim::Timing::kCycles),
                         [](const auto& info) {
                           return std::string(info.param == sim::Timing::kCycles ? "cycles" : "flat");
                         });

TEST(EmuProfile, InstructionsAreCreditedToTheFunctionsThatRanThem) {
  Program p("profile");
  p.emu->SetProfiling(true);
  uint64_t calls = 0;
  const uint32_t f_small = p.Symbol("f_small");
  p.emu->SetBlockObserver([&](uint32_t address, uint64_t) { calls += address == f_small; });
  p.Run(board::CyclesFromMillis(1));

  std::map<std::string, uint64_t> counts;
  uint64_t total = 0;
  for (const sim::FunctionCount& f : p.emu->Profile()) {
    counts[f.name] = f.instructions;
    total += f.instructions;
  }
  std::map<std::string, uint64_t> expected{{"f_small", 50}, {"f_loop", 126}, {"reset", 42}, {"?", 1}};
  EXPECT_EQ(counts, expected);
  EXPECT_EQ(total, p.emu->Instructions());
  EXPECT_EQ(calls, 10u);
  EXPECT_EQ(p.emu->Profile().front().name, "f_loop");

  // Off keeps the counts; clearing empties them.
  p.emu->SetProfiling(false);
  p.Run(board::CyclesFromMillis(2));
  EXPECT_EQ(p.emu->Profile().size(), 4u);
  p.emu->ClearProfile();
  EXPECT_TRUE(p.emu->Profile().empty());
  EXPECT_TRUE(p.emu->BlockProfile().empty());
}

}  // namespace
}  // namespace emutest
