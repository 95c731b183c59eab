// Skipping passes of loops that wait for board activity they start
// themselves (see skip/skip.h), from the block hook of the emulated core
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
  s.cycles = cycles_;
  s.cycle_state = model_ ? model_->StateKey() : 0;
  s.time = board_.Now();
  s.digest = board_.StateDigest();
  s.stats = board_.GetStats();
  s.irq = board_.IrqAsserted();
  return s;
}

// What the walk reads: code and data by copy, peripherals never (a read
// may have effects), so they are only told apart.
LoopMemoryKind Core::Load(uint32_t address, unsigned size, uint32_t* value) {
  const uint8_t* at = nullptr;
  if (Inside(address, size, board::kFlashBase, board::kFlashSize)) {
    at = image_.flash.data() + (address - board::kFlashBase);
  } else if (Inside(address, size, board::kSramBase, board::kSramSize)) {
    at = sram_.data() + (address - board::kSramBase);
  } else if (Inside(address, size, board::kEthRamBase, board::kEthRamSize)) {
    at = board_.EthernetRam() + (address - board::kEthRamBase);
  }
  if (at != nullptr) {
    *value = 0;
    for (unsigned i = 0; i < size; ++i) *value |= uint32_t{at[i]} << (8 * i);  // the core is little-endian
    return address < board::kFlashBase + board::kFlashSize ? LoopMemoryKind::kReadOnly : LoopMemoryKind::kPlain;
  }
  if (board_.Aborts(address) || board_.Aborts(address + size - 1)) return LoopMemoryKind::kNothing;
  return LoopMemoryKind::kDevice;
}

void Core::StepRegister(unsigned n, uint32_t by) { WriteReg(kRegisterIds[n], ReadReg(kRegisterIds[n]) + by); }

void Core::Store(uint32_t address, uint32_t value, unsigned size) {
  HostAccess host(this);  // what the skipped passes stored: no wait states charged for it here
  uc_mem_write(uc_, address, &value, size);
}

// Credited block by block, as the skipped passes would have been.
void Core::Credit(uint32_t address, uint64_t instructions) {
  if (profiling_) profile_.Count(address, instructions);
}

// At the start of the key's block (nothing of it has run): false stops the
// core in front of it. A skip leaves registers, memory, the instruction
// count and board time as running its passes would.
bool Core::VisitKey(uint32_t address) {
  if (!PassSkipAllowed() || (thumb_possible_ && (ReadReg(UC_ARM_REG_CPSR) & kThumbBit))) {
    skip_.DisarmPasses();
    return true;
  }
  FlushTime();
  const board::Cycles horizon = std::min({board_.NextEventTime(), until_, hang_at_});
  const uint64_t passes = skip_.VisitKey(PassSnapshot(), board_.CpuClockPeriod(), horizon, *this);
  if (passes == 0) return true;
  done_ += passes * skip_.PassInstructions();
  cycles_ += passes * skip_.PassCycles();
  FlushTime();
  ++pass_skips_;
  passes_skipped_ += passes;
  skip_.Skipped(PassSnapshot(), board_.Activity());
  if (board_.Now() >= until_) {  // not reached: the horizon keeps the skip short of it
    RequestStop(Stop::kLimit, address);
    return false;
  }
  ScheduleSync();
  return true;
}

std::string Core::PassReport() const {
  return "pass skips " + std::to_string(pass_skips_) + ", passes skipped " + std::to_string(passes_skipped_) +
         ", peripheral accesses " + std::to_string(accesses_) + "; refusals:" + skip_.Refusals();
}

}  // namespace sim::emu
