// Per-block instruction counts of the emulated core, and the per-function
// view of them. Counts are kept per halfword address of the block's first
// instruction, over flash and then SRAM; blocks anywhere else share one
// last counter, credited to "?". Nothing is allocated until the first
// Enable(), so an unprofiled run pays nothing.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/emu/elfimage.h"
#include "sim/emu/emulator.h"

namespace sim::emu {

class InstructionProfile {
 public:
  void Enable();  // allocates the counters the first time
  void Clear();
  // A block of `instructions` starting at `address` ran. Only after Enable().
  void Count(uint32_t address, uint64_t instructions);

  // Blocks with a count, by address (the "elsewhere" counter left out).
  std::vector<BlockCount> Blocks() const;
  // Per function of `functions` (sorted by address), most instructions
  // first, zero counts left out; "?" for blocks outside every function.
  std::vector<FunctionCount> Functions(const std::vector<Symbol>& functions) const;

 private:
  std::vector<uint64_t> counts_;
};

}  // namespace sim::emu
