// The texts of fault reports: what stopped the core, in words, and the core
// state under it. Pure text: the emulator finds where the fault happened
// and what the registers hold, this unit only words it.
//
// A report reads
//   <what happened> at <address <function+offset>>
//   pc <...>, <mode> mode, <ARM|Thumb> state, IRQ <...>, FIQ <...>, cpsr <...>
//   r0 .. pc, four to a line
//   spsr <...>                       (in a mode that has one)
//   after <n> instructions, board time <cycles> cycles (<seconds> s)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/board.h"
#include "sim/emu/elfimage.h"
#include "sim/emu/emulator.h"

namespace sim::emu {

// Exception numbers of unicorn's ARM core, as its interrupt hook reports them.
const char* ExceptionName(uint32_t intno);
FaultKind ExceptionFaultKind(uint32_t intno);

const char* ModeName(uint32_t cpsr);

// "undefined instruction at 0x... <f+0x4>", for an exception raised by the
// instruction at `at`.
std::string ExceptionMessage(const std::vector<Symbol>& functions, uint32_t intno, uint32_t at);
// A load or store the memory map refused; `size` in bytes.
std::string DataAbortMessage(const std::vector<Symbol>& functions, int size, bool write, bool unmapped,
                             uint32_t address, uint32_t pc);
// A jump to `target`, found when the block at `block` ended.
std::string PrefetchAbortMessage(const std::vector<Symbol>& functions, uint32_t target, bool unmapped, uint32_t block);
// `size`: 2 (Thumb) or 4 (ARM) bytes of `word`.
std::string UndefinedMessage(const std::vector<Symbol>& functions, uint32_t word, unsigned size, uint32_t pc);
std::string AlignmentMessage(const std::vector<Symbol>& functions, int size, bool write, uint32_t address, uint32_t pc);

// The core at the fault: r[15] is the faulting instruction's address.
struct FaultState {
  uint32_t r[16] = {};
  uint32_t cpsr = 0;
  uint32_t spsr = 0;  // shown only in a mode that has one
  uint64_t instructions = 0;
  board::Cycles now = 0;
};

std::string FaultReportText(const std::vector<Symbol>& functions, const std::string& what, const FaultState& state);

// True in a mode with an SPSR (neither user nor system).
bool ModeHasSpsr(uint32_t cpsr);

}  // namespace sim::emu
