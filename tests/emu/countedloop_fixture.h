// The records of the counted-loop walk's tests: a hand-assembled pass with
// what the walk must make of it, the memory it runs on, and the fixture
// whose parameterised case (test_countedloop.cpp) runs every table.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <vector>

#include "sim/emu/skip/countedloop.h"

namespace countedlooptest {

using sim::emu::LoopAccess;
using sim::emu::LoopBlock;
using sim::emu::LoopMemoryKind;
using sim::emu::LoopPass;
using sim::emu::LoopPlan;
using sim::emu::LoopRefusal;

constexpr uint32_t kCode = 0x1000, kRam = 0x40000000u, kDevice = 0xE0000000u;
constexpr uint32_t kRamWord = 7;  // what every RAM word holds

// Code words from kCode on (read-only), a little RAM, a peripheral range.
struct Memory {
  std::map<uint32_t, uint32_t> words;
  static LoopMemoryKind Load(void* context, uint32_t address, unsigned, uint32_t* value) {
    auto& m = *static_cast<Memory*>(context);
    if (address >= kDevice) return LoopMemoryKind::kDevice;
    if (address - kRam < 0x1000) {
      *value = kRamWord;
      return LoopMemoryKind::kPlain;
    }
    auto it = m.words.find(address & ~3u);
    if (it == m.words.end()) return LoopMemoryKind::kNothing;
    *value = it->second;
    return LoopMemoryKind::kReadOnly;
  }
};

struct LoopCase {
  const char* name;
  std::vector<uint32_t> code;         // from kCode
  std::vector<LoopBlock> blocks;      // the pass as recorded
  std::vector<LoopAccess> accesses;   // its peripheral accesses as recorded
  std::map<unsigned, uint32_t> regs;  // register values now (the others 0)
  std::map<unsigned, int32_t> steps;  // per pass
  uint64_t passes;                    // expected; 0: refused
  LoopRefusal refusal;                // why, when refused
  uint32_t flags;                     // NZCV now: those the pass leaves
};

constexpr uint32_t kN = 1u << 31, kZ = 1u << 30, kC = 1u << 29, kV = 1u << 28;

// The flags of CMP a, b.
inline uint32_t CmpFlags(uint32_t a, uint32_t b) {
  const uint32_t r = a - b;
  uint32_t f = (r & 0x80000000u) ? kN : 0;
  if (r == 0) f |= kZ;
  if (a >= b) f |= kC;
  if (((a ^ b) & (a ^ r)) & 0x80000000u) f |= kV;
  return f;
}

const LoopAccess kReadOne{kDevice, 1, 4, false};  // a status register read that gives 1
const LoopAccess kRead500{kDevice, 500, 4, false};

inline LoopPass PassOf(const LoopCase& c, Memory* memory, uint32_t mode = 0x10) {
  for (size_t i = 0; i < c.code.size(); ++i) memory->words[kCode + 4 * static_cast<uint32_t>(i)] = c.code[i];
  LoopPass pass;
  pass.blocks = c.blocks.data();
  pass.block_count = c.blocks.size();
  pass.accesses = c.accesses.data();
  pass.access_count = c.accesses.size();
  for (const auto& [n, v] : c.regs) pass.regs[n] = v;
  for (const auto& [n, s] : c.steps) pass.steps[n] = static_cast<uint32_t>(s);
  pass.regs[15] = c.blocks[0].address;
  pass.cpsr = mode | c.flags;
  pass.memory = sim::emu::LoopMemory{memory, &Memory::Load};
  return pass;
}

inline void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class CountedLoopProof : public ::testing::TestWithParam<LoopCase> {};

}  // namespace countedlooptest
