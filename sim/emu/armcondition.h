// The ARM condition field, judged against the N, Z, C and V flags in bits
// 31..28 of a CPSR value. A leaf: the cycle model and the counted-loop walk
// both use it.
#pragma once

#include <cstdint>

namespace sim::emu {

// True when `cond` (bits 31..28 of an instruction) passes under `cpsr`;
// 0xF ("never" on ARMv4) does not.
inline bool ConditionPasses(uint32_t cond, uint32_t cpsr) {
  const bool n = cpsr & (1u << 31), z = cpsr & (1u << 30), c = cpsr & (1u << 29), v = cpsr & (1u << 28);
  switch (cond) {
    case 0x0: return z;
    case 0x1: return !z;
    case 0x2: return c;
    case 0x3: return !c;
    case 0x4: return n;
    case 0x5: return !n;
    case 0x6: return v;
    case 0x7: return !v;
    case 0x8: return c && !z;
    case 0x9: return !c || z;
    case 0xA: return n == v;
    case 0xB: return n != v;
    case 0xC: return !z && n == v;
    case 0xD: return z || n != v;
    case 0xE: return true;
    default: return false;
  }
}

}  // namespace sim::emu
