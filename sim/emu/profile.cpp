// Per-block and per-function instruction counts (see profile.h).
#include "sim/emu/profile.h"

#include <algorithm>

#include "board/memorymap.h"

namespace sim::emu {

// Counts executed instructions by block start address and sums them per function on request. One
// array holds a counter per halfword of flash, then SRAM, then one for all other addresses; Count
// maps an address to its index and Blocks maps it back. Enable must precede Count, which needs a
// slot to add to, and calling it again keeps the counts.
void InstructionProfile::Enable() {
  if (counts_.empty()) counts_.assign((board::kFlashSize + board::kSramSize) / 2 + 1, 0);
}

void InstructionProfile::Clear() { std::fill(counts_.begin(), counts_.end(), 0); }

void InstructionProfile::Count(uint32_t address, uint64_t instructions) {
  size_t index;
  // The unsigned subtraction wraps for addresses below the base, so one comparison checks both
  // bounds.
  if (address - board::kFlashBase < board::kFlashSize)
    index = (address - board::kFlashBase) / 2;
  else if (address - board::kSramBase < board::kSramSize)
    index = (board::kFlashSize + address - board::kSramBase) / 2;
  else
    index = counts_.size() - 1;
  counts_[index] += instructions;
}

std::vector<BlockCount> InstructionProfile::Blocks() const {
  std::vector<BlockCount> blocks;
  // Writing i + 1 skips the shared last counter and also stays false for an empty array.
  for (size_t i = 0; i + 1 < counts_.size(); ++i) {
    if (counts_[i] == 0) continue;
    uint32_t offset = static_cast<uint32_t>(2 * i);
    uint32_t address = offset < board::kFlashSize ? board::kFlashBase + offset
                                                  : board::kSramBase + offset - board::kFlashSize;
    blocks.push_back(BlockCount{address, counts_[i]});
  }
  return blocks;
}

std::vector<FunctionCount> InstructionProfile::Functions(const std::vector<Symbol>& functions) const {
  std::vector<FunctionCount> counts;
  FunctionCount unknown{"?", 0, counts_.empty() ? 0 : counts_.back()};
  for (const BlockCount& b : Blocks()) {
    const Symbol* s = FindFunction(functions, b.address);
    if (s == nullptr) {
      unknown.instructions += b.instructions;
      continue;
    }
    // Blocks arrive in index order, so comparing with the last entry is enough to merge
    // neighbouring blocks of one function.
    if (counts.empty() || counts.back().address != s->address) counts.push_back(FunctionCount{s->name, s->address, 0});
    counts.back().instructions += b.instructions;
  }
  if (unknown.instructions > 0) counts.push_back(unknown);
  std::stable_sort(counts.begin(), counts.end(),
                   [](const FunctionCount& a, const FunctionCount& b) { return a.instructions > b.instructions; });
  return counts;
}

}  // namespace sim::emu
