// Fault report texts on a hand-made core state: the mode and state line
// for each mode the core can fault in, SPSR only where the mode has one,
// the registers, and the instruction count and board time at the end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/emu/faultreport.h"

namespace emutest {
namespace {

using sim::emu::FaultReportText;
using sim::emu::FaultState;
using sim::emu::Symbol;

// Covers 0x100 up to 0x140, so the pc of 0x108 set in StateIn falls inside it and is reported as
// main+0x8.
const std::vector<Symbol> kFunctions = {Symbol{"main", "main", 0x100, 0x40}};

FaultState StateIn(uint32_t cpsr) {
  FaultState s;
  // Each register gets its own value, so one printed under the wrong name shows; r13 and r15 are
  // then overwritten, while r14 keeps 0x100E.
  for (unsigned i = 0; i < 16; ++i) s.r[i] = 0x1000 + i;
  s.r[13] = 0x40001F00;
  s.r[15] = 0x108;
  s.cpsr = cpsr;
  s.spsr = 0x60000010;
  s.instructions = 1234;
  // One second of board time at 48 MHz, which the report's last line prints as 1.000000 s.
  s.now = 48'000'000;
  return s;
}

TEST(FaultReport, ModeLineAndSpsrFollowTheCpsr) {
  struct Case {
    uint32_t cpsr;
    const char* line;
    bool has_spsr;
  };
  // The low five bits select the mode, 0x20 is Thumb, 0x40 masks FIQ and 0x80 masks IRQ: 0xB2 is
  // 0x80 + 0x20 + 0x12, so IRQ mode in Thumb state with FIQ still enabled.
  const Case cases[] = {
      {0x00000010, "user mode, ARM state, IRQ enabled, FIQ enabled, cpsr 0x00000010", false},
      {0x0000001F, "system mode, ARM state, IRQ enabled, FIQ enabled", false},
      {0x000000D3, "supervisor mode, ARM state, IRQ masked, FIQ masked", true},
      {0x000000B2, "IRQ mode, Thumb state, IRQ masked, FIQ enabled", true},
      {0x00000097, "abort mode, ARM state, IRQ masked", true},
      {0x0000009B, "undefined mode", true},
      {0x00000005, "invalid mode", true},
  };
  for (const Case& c : cases) {
    const std::string text = FaultReportText(kFunctions, "what happened", StateIn(c.cpsr));
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    // Compared with has_spsr both ways, so an SPSR line printed for user or system mode fails as
    // well as one left out elsewhere.
    EXPECT_EQ(text.find("spsr 0x60000010\n") != std::string::npos, c.has_spsr) << text;
  }
}

TEST(FaultReport, NamesTheFunctionAndListsRegistersTimeAndCount) {
  const std::string text = FaultReportText(kFunctions, "data abort: word read from unmapped address 0x90000000",
                                           StateIn(0x10));
  EXPECT_EQ(text.rfind("data abort: word read from unmapped address 0x90000000\npc 0x00000108 <main+0x8>, ", 0), 0u)
      << text;
  EXPECT_NE(text.find("r0  0x00001000  r1  0x00001001  r2  0x00001002  r3  0x00001003\n"), std::string::npos) << text;
  EXPECT_NE(text.find("r12 0x0000100C  sp  0x40001F00  lr  0x0000100E  pc  0x00000108\n"), std::string::npos) << text;
  // Compared against the very end of the text, so even a trailing newline would fail.
  const std::string tail = "after 1234 instructions, board time 48000000 cycles (1.000000 s)";
  EXPECT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0) << text;
}

}  // namespace
}  // namespace emutest
