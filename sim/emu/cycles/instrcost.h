// What one ARM7TDMI instruction costs, from its encoding alone: the cycles
// it takes at zero wait states when it runs (its S, N and I cycles, the
// pipeline refill included when it writes PC), the cost when its condition
// fails, and what only the run can tell (the multiplier's value, a load
// from the literal pool, the condition itself).
//
// The cycle counts (ARM7TDMI instruction cycle timings):
//   data processing 1S, +1I with a register-specified shift, +1S+1N when
//     it writes PC; MRS, MSR 1S
//   LDR 1S+1N+1I, +1S+1N when it loads PC; STR 2N
//   LDM of n registers nS+1N+1I, +1S+1N with PC; STM (n-1)S+2N
//   SWP 1S+2N+1I; B, BL, BX 2S+1N; SWI and undefined 2S+1N
//   MUL 1S+mI, MLA 1S+(m+1)I, MULL 1S+(m+1)I, MLAL 1S+(m+2)I, m 1-4 by
//     the multiplier's significant bytes (MultiplierCycles)
//   a condition-failed instruction 1S
// Thumb instructions cost what the ARM instruction they stand for costs;
// the two halves of BL are 1S and 2S+1N.
//
// Every instruction makes exactly one fetch of its own (the pipeline's
// prefetch two instructions ahead), a PC write two more (the refill: a
// non-sequential fetch at the target and a sequential one after it); the
// rest of its S and N cycles are data accesses. Wait states are added per
// fetch and per data access by the memory model (cyclemodel.h), not here.
#pragma once

#include <cstdint>

namespace sim::emu {

struct InstrCost {
  uint8_t cycles = 1;          // when it runs, at zero wait states; m of a multiply not included
  bool conditional = false;    // may fail its condition (then 1S)
  uint8_t cond = 0xE;          // its condition field (ARM), or the branch's (Thumb)
  bool writes_pc = false;      // a taken PC write: the two refill fetches follow
  bool multiply = false;       // adds m for the value of register mul_reg
  bool unsigned_long = false;  // UMULL/UMLAL: m counts only leading zeros
  uint8_t mul_reg = 0;
  bool literal = false;  // a load at a fixed address (PC-relative, immediate offset)
  uint32_t literal_address = 0;
  bool undecoded = false;  // SWI, undefined or coprocessor: the emulator stops there
};

// `word` at `address` in ARM state.
InstrCost ArmCost(uint32_t word, uint32_t address);
// `half` at `address` in Thumb state.
InstrCost ThumbCost(uint16_t half, uint32_t address);

// The m of a multiply: 1 when bits 31:8 of the multiplier are all 0 (or,
// for all but UMULL/UMLAL, all 1), 2 for bits 31:16, 3 for bits 31:24, else 4.
unsigned MultiplierCycles(uint32_t multiplier, bool unsigned_long);


}  // namespace sim::emu
