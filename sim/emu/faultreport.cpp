// Fault report texts (see faultreport.h).
#include "sim/emu/faultreport.h"

#include <cinttypes>
#include <cstdio>

namespace sim::emu {

namespace {

// The low five bits of CPSR hold the mode, so they are masked out before any comparison. A cpsr of
// 0x600000D3 gives 0x13, supervisor, whatever its flag and mask bits are.
constexpr uint32_t kModeMask = 0x1F, kModeUser = 0x10, kModeSystem = 0x1F;
// The two interrupt bits disable when set: 0x80 set means IRQ is masked, not enabled.
constexpr uint32_t kThumbBit = 0x20, kFiqMask = 0x40, kIrqMask = 0x80;

const char* SizeName(int size) { return size == 1 ? "byte" : size == 2 ? "halfword" : "word"; }

}  // namespace

// The default keeps the result non-null for every number, which ExceptionMessage needs to build a
// std::string from it.
const char* ExceptionName(uint32_t intno) {
  switch (intno) {
    case 1: return "undefined instruction";
    case 2: return "software interrupt (SWI)";
    case 3: return "prefetch abort";
    case 4: return "data abort";
    case 5: return "IRQ";
    case 6: return "FIQ";
    case 7: return "breakpoint";
    default: return "CPU exception";
  }
}

// Both aborts (3 and 4) count as memory faults. Whatever is not listed, unknown numbers included,
// falls to kException.
FaultKind ExceptionFaultKind(uint32_t intno) {
  return intno == 1                 ? FaultKind::kUndefinedInstruction
         : intno == 3 || intno == 4 ? FaultKind::kMemory
                                    : FaultKind::kException;
}

const char* ModeName(uint32_t cpsr) {
  switch (cpsr & kModeMask) {
    case 0x10: return "user";
    case 0x11: return "FIQ";
    case 0x12: return "IRQ";
    case 0x13: return "supervisor";
    case 0x17: return "abort";
    case 0x1B: return "undefined";
    case 0x1F: return "system";
    default: return "invalid";
  }
}

// Tests for the two modes without an SPSR, so a mode value that ModeName calls invalid also yields
// true.
bool ModeHasSpsr(uint32_t cpsr) {
  const uint32_t mode = cpsr & kModeMask;
  return mode != kModeUser && mode != kModeSystem;
}

std::string ExceptionMessage(const std::vector<Symbol>& functions, uint32_t intno, uint32_t at) {
  return std::string(ExceptionName(intno)) + " at " + DescribeAddress(functions, at);
}

std::string DataAbortMessage(const std::vector<Symbol>& functions, int size, bool write, bool unmapped,
                             uint32_t address, uint32_t pc) {
  return std::string("data abort: ") + SizeName(size) + (write ? " write to " : " read from ") +
         (unmapped ? "unmapped address " : "read-only address ") + Hex(address) + " at " +
         DescribeAddress(functions, pc);
}

// The location named is the block that jumped, because the target may lie outside every function.
std::string PrefetchAbortMessage(const std::vector<Symbol>& functions, uint32_t target, bool unmapped, uint32_t block) {
  return "prefetch abort: jump to " + Hex(target) + (unmapped ? " (unmapped)" : " (not code)") + " from the block at " +
         DescribeAddress(functions, block);
}

std::string UndefinedMessage(const std::vector<Symbol>& functions, uint32_t word, unsigned size, uint32_t pc) {
  char text[16];
  // The digits match the instruction width: a Thumb halfword 0xDE00 prints as 0xDE00, an ARM word
  // 0xDE00 as 0x0000DE00. The longest text, 10 characters and the terminator, fits the buffer.
  std::snprintf(text, sizeof text, size == 2 ? "0x%04" PRIX32 : "0x%08" PRIX32, word);
  return std::string("undefined instruction ") + text + " at " + DescribeAddress(functions, pc);
}

std::string AlignmentMessage(const std::vector<Symbol>& functions, int size, bool write, uint32_t address,
                             uint32_t pc) {
  return std::string("unaligned ") + (size == 4 ? "word " : "halfword ") + (write ? "store to " : "load from ") +
         Hex(address) + " at " + DescribeAddress(functions, pc) + " (an ARM7TDMI would " +
         (write ? "store to the aligned address" : "rotate the aligned word") + ")";
}

std::string FaultReportText(const std::vector<Symbol>& functions, const std::string& what, const FaultState& state) {
  const uint32_t cpsr = state.cpsr;
  std::string text = what + "\n";
  char line[160];
  // The strings behind these c_str() pointers are temporaries that live until the end of this
  // statement, so the formatting must happen within it.
  std::snprintf(line, sizeof line, "pc %s, %s mode, %s state, IRQ %s, FIQ %s, cpsr %s\n",
                DescribeAddress(functions, state.r[15]).c_str(), ModeName(cpsr), (cpsr & kThumbBit) ? "Thumb" : "ARM",
                (cpsr & kIrqMask) ? "masked" : "enabled", (cpsr & kFiqMask) ? "masked" : "enabled", Hex(cpsr).c_str());
  text += line;
  static const char* const kNames[] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                       "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
  for (unsigned i = 0; i < 16; ++i) {
    // Names are padded to three characters to keep columns aligned. A row ends after indexes 3, 7,
    // 11 and 15, so pc also closes the last row and the next line starts fresh.
    std::snprintf(line, sizeof line, "%-3s %s%s", kNames[i], Hex(state.r[i]).c_str(), i % 4 == 3 ? "\n" : "  ");
    text += line;
  }
  if (ModeHasSpsr(cpsr)) text += "spsr " + Hex(state.spsr) + "\n";
  // The cast keeps the fraction of a second: at 48 MHz, 24000000 cycles show as 0.500000 s. This
  // last line has no newline.
  std::snprintf(line, sizeof line, "after %" PRIu64 " instructions, board time %" PRIu64 " cycles (%.6f s)",
                state.instructions, state.now, static_cast<double>(state.now) / board::kCpuHz);
  text += line;
  return text;
}

}  // namespace sim::emu
