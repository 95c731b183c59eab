// Instruction costs from their encodings (instrcost.h): ARM, then Thumb.
#include "sim/emu/cycles/instrcost.h"

namespace sim::emu {

namespace {

constexpr uint32_t Bit(unsigned n) { return 1u << n; }

unsigned Registers(uint32_t list) { return static_cast<unsigned>(__builtin_popcount(list)); }

// SWI, coprocessor and undefined instructions: the trap's 2S+1N.
InstrCost Trap(InstrCost c) {
  c.cycles = 3;
  c.undecoded = true;
  return c;
}

// LDR and STR of any size: a load of PC refills the pipeline.
void SingleTransfer(InstrCost* c, bool load, unsigned rd) {
  c->cycles = load ? 3 : 2;
  if (load && rd == 15) {
    c->cycles += 2;
    c->writes_pc = true;
  }
}

void MultipleTransfer(InstrCost* c, bool load, unsigned registers, bool pc) {
  if (registers == 0) registers = 1;  // an empty list still makes one transfer
  c->cycles = static_cast<uint8_t>(load ? registers + 2 : registers + 1);
  if (load && pc) {
    c->cycles += 2;
    c->writes_pc = true;
  }
}

void Literal(InstrCost* c, uint32_t address) {
  c->literal = true;
  c->literal_address = address;
}

}  // namespace

InstrCost ArmCost(uint32_t w, uint32_t address) {
  InstrCost c;
  c.cond = static_cast<uint8_t>(w >> 28);
  c.conditional = c.cond != 0xE;
  const unsigned rd = (w >> 12) & 0xF, rn = (w >> 16) & 0xF;
  const bool load = w & Bit(20), pre = w & Bit(24), up = w & Bit(23);
  if ((w & 0x0E000000u) == 0x0A000000u || (w & 0x0FFFFFF0u) == 0x012FFF10u) {  // B, BL, BX
    c.cycles = 3;
    c.writes_pc = true;
  } else if ((w & 0x0FC000F0u) == 0x00000090u) {  // MUL, MLA
    c.cycles = (w & Bit(21)) ? 2 : 1;
    c.multiply = true;
    c.mul_reg = static_cast<uint8_t>((w >> 8) & 0xF);
  } else if ((w & 0x0F8000F0u) == 0x00800090u) {  // UMULL, UMLAL, SMULL, SMLAL
    c.cycles = (w & Bit(21)) ? 3 : 2;
    c.multiply = true;
    c.unsigned_long = !(w & Bit(22));
    c.mul_reg = static_cast<uint8_t>((w >> 8) & 0xF);
  } else if ((w & 0x0FB00FF0u) == 0x01000090u) {  // SWP, SWPB
    c.cycles = 4;
  } else if ((w & 0x0E000090u) == 0x00000090u && (w & 0x60u) != 0) {  // LDRH, STRH, LDRSB, LDRSH
    SingleTransfer(&c, load, rd);
    const uint32_t offset = ((w >> 4) & 0xF0u) | (w & 0xFu);
    if (rn == 15 && pre && (w & Bit(22))) Literal(&c, up ? address + 8 + offset : address + 8 - offset);
  } else if ((w & 0x0FBF0FFFu) == 0x010F0000u || (w & 0x0FB0FFF0u) == 0x0120F000u ||
             (w & 0x0FB0F000u) == 0x0320F000u) {  // MRS, MSR
    c.cycles = 1;
  } else if ((w & 0x0C000000u) == 0) {  // data processing
    const unsigned op = (w >> 21) & 0xF;
    c.cycles = (!(w & Bit(25)) && (w & Bit(4))) ? 2 : 1;
    if (rd == 15 && (op < 8 || op > 11)) {
      c.cycles += 2;
      c.writes_pc = true;
    }
  } else if ((w & 0x0C000000u) == 0x04000000u) {  // LDR, STR, LDRB, STRB
    if ((w & Bit(25)) && (w & Bit(4))) return Trap(c);
    SingleTransfer(&c, load, rd);
    const uint32_t offset = w & 0xFFFu;
    if (rn == 15 && pre && !(w & Bit(25))) Literal(&c, up ? address + 8 + offset : address + 8 - offset);
  } else if ((w & 0x0E000000u) == 0x08000000u) {  // LDM, STM
    MultipleTransfer(&c, load, Registers(w & 0xFFFFu), w & Bit(15));
  } else {
    return Trap(c);
  }
  return c;
}

InstrCost ThumbCost(uint16_t h, uint32_t address) {
  InstrCost c;
  const bool load = h & Bit(11);
  if ((h & 0xE000u) == 0x0000u || (h & 0xE000u) == 0x2000u) {  // shifts, add/sub, immediate operations
    c.cycles = 1;
  } else if ((h & 0xFC00u) == 0x4000u) {  // ALU operations
    const unsigned op = (h >> 6) & 0xF;
    c.cycles = (op == 2 || op == 3 || op == 4 || op == 7) ? 2 : 1;  // shifts by a register: +1I
    if (op == 13) {                                                 // MUL Rd, Rs: the multiplier is Rd
      c.multiply = true;
      c.mul_reg = static_cast<uint8_t>(h & 7);
    }
  } else if ((h & 0xFC00u) == 0x4400u) {  // high-register operations, BX
    const unsigned op = (h >> 8) & 3, rd = (h & 7u) | ((h >> 4) & 8u);
    c.cycles = 1;
    if (op == 3 || (op != 1 && rd == 15)) {
      c.cycles = 3;
      c.writes_pc = true;
    }
  } else if ((h & 0xF800u) == 0x4800u) {  // LDR Rd, [PC, #imm]
    c.cycles = 3;
    Literal(&c, ((address + 4) & ~3u) + 4u * (h & 0xFFu));
  } else if ((h & 0xF000u) == 0x5000u) {  // register offset: LDR/STR/LDRB/STRB, then STRH/LDRH/LDSB/LDSH
    const bool store = (h & Bit(9)) ? (h & 0x0C00u) == 0 : !load;
    c.cycles = store ? 2 : 3;
  } else if ((h & 0xE000u) == 0x6000u || (h & 0xF000u) == 0x8000u || (h & 0xF000u) == 0x9000u) {
    c.cycles = load ? 3 : 2;                                          // immediate offset, halfword, SP-relative
  } else if ((h & 0xF000u) == 0xA000u || (h & 0xFF00u) == 0xB000u) {  // ADD Rd, PC/SP; ADD SP, #imm
    c.cycles = 1;
  } else if ((h & 0xF600u) == 0xB400u) {  // PUSH, POP
    const bool extra = h & Bit(8);        // LR pushed, PC popped
    MultipleTransfer(&c, load, Registers(h & 0xFFu) + (extra ? 1 : 0), extra);
  } else if ((h & 0xF000u) == 0xC000u) {  // LDMIA, STMIA
    MultipleTransfer(&c, load, Registers(h & 0xFFu), false);
  } else if ((h & 0xF000u) == 0xD000u) {  // conditional branch, SWI
    const unsigned cond = (h >> 8) & 0xF;
    if (cond >= 0xE) return Trap(c);
    c.cycles = 3;
    c.writes_pc = true;
    c.conditional = true;
    c.cond = static_cast<uint8_t>(cond);
  } else if ((h & 0xF800u) == 0xE000u || (h & 0xF800u) == 0xF800u) {  // B; BL's second half
    c.cycles = 3;
    c.writes_pc = true;
  } else if ((h & 0xF800u) == 0xF000u) {  // BL's first half
    c.cycles = 1;
  } else {
    return Trap(c);
  }
  return c;
}

unsigned MultiplierCycles(uint32_t multiplier, bool unsigned_long) {
  for (unsigned m = 1; m < 4; ++m) {
    const uint32_t top = multiplier >> (8 * m);  // the bits above the m low bytes
    const uint32_t ones = 0xFFFFFFFFu >> (8 * m);
    if (top == 0 || (!unsigned_long && top == ones)) return m;
  }
  return 4;
}

}  // namespace sim::emu
