/*
 * Works out from raw instruction words and register values which memory an ARM load or store
 * touches, and recognises branches to themselves. FindFaultingInstruction walks a block, giving
 * DecodeArmAccess each word with PC set to that word's address, and compares the computed range
 * with the fault. Results depend on the arguments alone; no state is kept between calls.
 */
#include "sim/emu/armdecode.h"

#include <cstring>

namespace sim::emu {

namespace {

uint32_t Reg(const uint32_t r[16], unsigned n) { return n == 15 ? r[15] + 8 : r[n]; }

// Register offset with an immediate shift (the only form loads/stores allow).
uint32_t ShiftedRegister(uint32_t word, const uint32_t r[16]) {
  uint32_t value = Reg(r, word & 0xF);
  unsigned amount = (word >> 7) & 0x1F;
  switch ((word >> 5) & 3) {
    case 0: return value << amount;
    // An immediate amount of 0 encodes a shift by 32 here, which C++ leaves undefined for a 32-bit
    // value, so it is handled apart.
    case 1: return amount == 0 ? 0 : value >> amount;
    case 2:
      return amount == 0 ? ((value & 0x80000000u) ? 0xFFFFFFFFu : 0)
                         : static_cast<uint32_t>(static_cast<int32_t>(value) >> amount);
    default:
      return amount == 0 ? value >> 1 : (value >> amount) | (value << (32 - amount));  // RRX: carry unknown, taken as 0
  }
}

}  // namespace

// The 24-bit offset 0xFFFFFE is -2 words, or -8 bytes, which cancels the 8 that PC reads ahead.
bool IsArmSelfBranch(uint32_t word) { return (word & 0x0FFFFFFFu) == 0x0AFFFFFEu && (word >> 28) != 0xF; }

bool IsThumbSelfBranch(uint16_t half) { return half == 0xE7FE; }

bool DecodeArmAccess(uint32_t word, const uint32_t r[16], MemoryAccess* access) {
  if ((word >> 28) == 0xF) return false;
  const bool pre = word & (1u << 24), up = word & (1u << 23), load = word & (1u << 20);
  const uint32_t base = Reg(r, (word >> 16) & 0xF);

  if ((word & 0x0C000000u) == 0x04000000u) {                      // LDR/STR/LDRB/STRB
    if ((word & (1u << 25)) && (word & (1u << 4))) return false;  // undefined space
    uint32_t offset = (word & (1u << 25)) ? ShiftedRegister(word, r) : (word & 0xFFF);
    access->first = pre ? (up ? base + offset : base - offset) : base;
    access->bytes = (word & (1u << 22)) ? 1 : 4;
    access->write = !load;
    return true;
  }
  if ((word & 0x0FB00FF0u) == 0x01000090u) {  // SWP/SWPB: a read, then a write
    access->first = base;
    access->bytes = (word & (1u << 22)) ? 1 : 4;
    access->write = false;
    return true;
  }
  // Multiplies and swaps also have bits 7 and 4 set, but with bits 5 and 6 clear.
  if ((word & 0x0E000090u) == 0x00000090u && (word & 0x60) != 0) {  // LDRH/STRH/LDRSB/LDRSH
    uint32_t offset = (word & (1u << 22)) ? (((word >> 4) & 0xF0) | (word & 0xF)) : Reg(r, word & 0xF);
    access->first = pre ? (up ? base + offset : base - offset) : base;
    access->bytes = (word & (1u << 5)) ? 2 : 1;
    access->write = !load;
    return true;
  }
  if ((word & 0x0E000000u) == 0x08000000u) {  // LDM/STM
    uint32_t bytes = 4 * static_cast<uint32_t>(__builtin_popcount(word & 0xFFFF));
    if (bytes == 0) return false;
    // With base 0x1000 and three registers, decrement-before starts at 0xFF4 and decrement-after
    // at 0xFF8.
    if (up)
      access->first = pre ? base + 4 : base;
    else
      access->first = pre ? base - bytes : base - bytes + 4;
    access->bytes = bytes;
    access->write = !load;
    return true;
  }
  return false;
}

int FindFaultingInstruction(const uint8_t* code, uint32_t block_address, unsigned count, const uint32_t r[16],
                            uint32_t fault_address, bool write) {
  int fallback = -1;
  uint32_t regs[16];
  std::memcpy(regs, r, sizeof regs);
  for (unsigned i = 0; i < count; ++i) {
    uint32_t word;
    std::memcpy(&word, code + 4 * i, 4);
    regs[15] = block_address + 4 * i;
    MemoryAccess a;
    if (!DecodeArmAccess(word, regs, &a)) continue;
    bool swap = (word & 0x0FB00FF0u) == 0x01000090u;
    if (a.write != write && !swap) continue;
    // Unsigned wrap-around checks both ends: for 4 bytes at 0x1000, 0x1003 gives 3 and 0xFFF gives
    // 0xFFFFFFFF.
    if (fault_address - a.first < a.bytes) return static_cast<int>(i);
    // The registers may differ from those the access used, for example after a write-back, so a
    // computed range can miss.
    if (fallback < 0) fallback = static_cast<int>(i);
  }
  return fallback;
}

}  // namespace sim::emu
