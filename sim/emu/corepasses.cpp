// Skipping passes of loops that wait for board activity they start
// themselves (see passproof.h), from the block hook of the emulated core
// (core.h): at each start of the key's block the proof looks at the pass
// that ended there, and where it holds the registers, the memory the pass
// stores to, the instruction count and board time are moved on by whole
// passes. The block hook runs before any instruction of its block, so the
// core takes up the registers written there without a restart.
#include <algorithm>
#include <string>

#include "board/addressmap.h"
#include "board/memorymap.h"
#include "sim/emu/core.h"

namespace sim::emu {

namespace {
bool Inside(uint32_t address, unsigned size, uint32_t base, uint32_t length) {
  return address - base < length && length - (address - base) >= size;
}
}  // namespace

// Everything that sees each pass (a debugger, a block observer, a register
// trace) would miss the skipped ones; Thumb code is not walked.
bool Core::PassSkipAllowed() const { return options_.skip_passes && !debug_ && !observer_ && !board_.RegisterTraced(); }

PassState Core::PassSnapshot() {
  PassState s;
  ReadState(&s.regs);
  s.instructions = done_;
  s.time = board_.Now();
  s.digest = board_.StateDigest();
  s.stats = board_.GetStats();
  s.irq = board_.IrqAsserted();
  return s;
}

// What the walk reads: code and data by copy, peripherals never (a read
// may have effects), so they are only told apart.
LoopMemoryKind Core::PassLoad(void* context, uint32_t address, unsigned size, uint32_t* value) {
  auto& c = *static_cast<Core*>(context);
  const uint8_t* at = nullptr;
  if (Inside(address, size, board::kFlashBase, board::kFlashSize)) {
    at = c.image_.flash.data() + (address - board::kFlashBase);
  } else if (Inside(address, size, board::kSramBase, board::kSramSize)) {
    at = c.sram_.data() + (address - board::kSramBase);
  } else if (Inside(address, size, board::kEthRamBase, board::kEthRamSize)) {
    at = c.board_.EthernetRam() + (address - board::kEthRamBase);
  }
  if (at != nullptr) {
    *value = 0;
    for (unsigned i = 0; i < size; ++i) *value |= uint32_t{at[i]} << (8 * i);  // the core is little-endian
    return address < board::kFlashBase + board::kFlashSize ? LoopMemoryKind::kReadOnly : LoopMemoryKind::kPlain;
  }
  if (c.board_.Aborts(address) || c.board_.Aborts(address + size - 1)) return LoopMemoryKind::kNothing;
  return LoopMemoryKind::kDevice;
}

// At the start of the key's block (nothing of it has run): false stops the
// core in front of it.
bool Core::VisitKey(uint32_t address) {
  if (!PassSkipAllowed() || (thumb_possible_ && (ReadReg(UC_ARM_REG_CPSR) & kThumbBit))) {
    passes_.Disarm();
    return true;
  }
  FlushTime();
  const board::Cycles horizon = std::min({board_.NextEventTime(), until_, hang_at_});
  const uint64_t passes = passes_.Visit(PassSnapshot(), kCyclesPerInstruction * board_.CpuClockPeriod(), horizon,
                                        LoopMemory{this, &Core::PassLoad});
  if (passes == 0) return true;
  SkipPasses(passes);
  passes_.Skipped(PassSnapshot());
  if (board_.Now() >= until_) {  // not reached: the horizon keeps the skip short of it
    RequestStop(Stop::kLimit, address);
    return false;
  }
  ScheduleSync();
  return true;
}

// As running `passes` more passes from here would leave things.
void Core::SkipPasses(uint64_t passes) {
  const LoopPlan& plan = passes_.Plan();
  const auto& steps = passes_.Steps();
  for (size_t i = 0; i < 13; ++i) {
    if (steps[i] != 0) WriteReg(kRegisterIds[i], ReadReg(kRegisterIds[i]) + static_cast<uint32_t>(passes) * steps[i]);
  }
  // Each stored cell holds what the last pass skipped left there.
  for (size_t i = 0; i < plan.cell_count; ++i) {
    const LoopCell& cell = plan.cells[i];
    const uint32_t value = cell.value + static_cast<uint32_t>(passes - 1) * cell.step;
    uc_mem_write(uc_, cell.address, &value, cell.size);
  }
  if (profiling_) {
    // Credited block by block, as the skipped passes would have been.
    size_t count = 0;
    const LoopBlock* blocks = passes_.ProvenBlocks(&count);
    for (size_t i = 0; i < count; ++i) profile_.Count(blocks[i].address, passes * blocks[i].instructions);
  }
  done_ += passes * plan.instructions;
  FlushTime();
  spin_.Reset(board_.Activity());
  ++pass_skips_;
  passes_skipped_ += passes;
}

std::string Core::PassReport() const {
  std::string s = "pass skips " + std::to_string(pass_skips_) + ", passes skipped " + std::to_string(passes_skipped_) +
                  ", peripheral accesses " + std::to_string(accesses_) + "; refusals:";
  for (size_t i = 0; i < static_cast<size_t>(PassRefusal::kCount); ++i) {
    const auto why = static_cast<PassRefusal>(i);
    if (passes_.Refusals(why) != 0)
      s += std::string(" ") + PassRefusalName(why) + " " + std::to_string(passes_.Refusals(why));
  }
  for (size_t i = 1; i < static_cast<size_t>(LoopRefusal::kCount); ++i) {
    const auto why = static_cast<LoopRefusal>(i);
    if (passes_.WalkRefusals(why) != 0)
      s += std::string(" walk-") + LoopRefusalName(why) + " " + std::to_string(passes_.WalkRefusals(why));
  }
  return s;
}

}  // namespace sim::emu
