// Just enough ARM (ARMv4T) instruction decoding for the emulator: spotting a
// branch to itself, and finding which instruction of a translated block made
// a faulting memory access (the CPU emulator reports only the block).
#pragma once

#include <cstdint>

namespace sim::emu {

// `b .` in ARM state (any condition but "never") or in Thumb state.
bool IsArmSelfBranch(uint32_t word);
bool IsThumbSelfBranch(uint16_t half);

// The bytes an ARM load/store instruction would access, given the register
// values `r` (r[15] is the instruction's address; reads of PC add 8).
// Returns false for instructions that are not loads or stores.
struct MemoryAccess {
  uint32_t first = 0;  // lowest address
  uint32_t bytes = 0;  // number of bytes from `first`
  bool write = false;
};
bool DecodeArmAccess(uint32_t word, const uint32_t r[16], MemoryAccess* access);

// Of the `count` ARM instructions at `code` (the first at `block_address`),
// the index of the first load/store whose access (computed from the current
// registers `r`) covers `fault_address` in the given direction; failing that
// the first load/store in that direction; -1 if there is none.
int FindFaultingInstruction(const uint8_t* code, uint32_t block_address, unsigned count, const uint32_t r[16],
                            uint32_t fault_address, bool write);

}  // namespace sim::emu
