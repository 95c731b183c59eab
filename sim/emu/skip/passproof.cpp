// The proof for loops whose passes make board activity (see passproof.h).
#include "sim/emu/skip/passproof.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "board/addressmap.h"
#include "board/timer.h"

namespace sim::emu {

namespace {

static_assert(std::is_trivially_copyable_v<board::Stats>, "Stats compare as bytes");

bool StatsEqual(const board::Stats& a, const board::Stats& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// TC and PC of both timers count board time.
bool TimeCounter(uint32_t address) {
  for (uint32_t base : {board::kTimer0Base, board::kTimer1Base}) {
    const uint32_t offset = address - base;
    if ((offset & ~3u) == board::kTimerTC || (offset & ~3u) == board::kTimerPC) return true;
  }
  return false;
}

}  // namespace

const char* PassRefusalName(PassRefusal why) {
  switch (why) {
    case PassRefusal::kRecord: return "record";
    case PassRefusal::kRegisters: return "registers";
    case PassRefusal::kBoard: return "board";
    case PassRefusal::kTimeRead: return "time-read";
    case PassRefusal::kClock: return "clock";
    case PassRefusal::kHorizon: return "horizon";
    case PassRefusal::kWalk: return "walk";
    case PassRefusal::kCount: break;
  }
  return "?";
}

void PassProof::NoteActivity(uint32_t block) {
  if (armed_ && !spoiled_ && (block == key_ || ++elsewhere_ < kStaleAfter)) return;
  elsewhere_ = 0;
  armed_ = true;
  key_ = block;
  recording_ = spoiled_ = have_start_ = false;
  failures_ = 0;
}

void PassProof::Block(uint32_t address, unsigned instructions) {
  if (block_count_ == kMaxBlocks) {
    spoiled_ = true;
    recording_ = false;
    return;
  }
  blocks_[block_count_++] = LoopBlock{address, instructions};
}

void PassProof::Access(uint32_t address, uint32_t value, unsigned size, bool write) {
  if (access_count_ == kMaxAccesses) {
    spoiled_ = true;
    recording_ = false;
    return;
  }
  accesses_[access_count_++] = LoopAccess{address, value, static_cast<uint8_t>(size), write};
}

void PassProof::Disarm() { armed_ = recording_ = spoiled_ = have_start_ = false; }

bool PassProof::Refuse(PassRefusal why) {
  ++refusals_[static_cast<size_t>(why)];
  if (why != PassRefusal::kHorizon) ++failures_;
  return false;
}

uint64_t PassProof::Visit(const PassState& now, board::Cycles clock_period, board::Cycles horizon,
                          const LoopMemory& memory) {
  uint64_t passes = 0;
  elsewhere_ = 0;
  if (have_start_) {
    passes = Prove(now, clock_period, horizon, memory);
    if (passes > 0) failures_ = 0;
  }
  if (failures_ >= kMaxFailures) {
    Disarm();
    return 0;
  }
  start_ = now;
  have_start_ = true;
  recording_ = true;
  spoiled_ = false;
  block_count_ = access_count_ = 0;
  return passes;
}

uint64_t PassProof::Prove(const PassState& now, board::Cycles clock_period, board::Cycles horizon,
                          const LoopMemory& memory) {
  if (spoiled_ || !recording_ || block_count_ == 0) return Refuse(PassRefusal::kRecord);
  for (size_t i = 13; i < 16; ++i) {
    if (now.regs[i] != start_.regs[i]) return Refuse(PassRefusal::kRegisters);
  }
  if (now.irq || start_.irq || now.digest != start_.digest || !StatsEqual(now.stats, start_.stats)) {
    return Refuse(PassRefusal::kBoard);
  }
  for (size_t i = 0; i < access_count_; ++i) {
    if (!accesses_[i].write && TimeCounter(accesses_[i].address)) return Refuse(PassRefusal::kTimeRead);
  }
  const uint64_t instructions = now.instructions - start_.instructions;
  const uint64_t cycles = now.cycles - start_.cycles;
  const board::Cycles period = now.time - start_.time;
  if (instructions == 0 || cycles == 0 || period != cycles * clock_period || now.cycle_state != start_.cycle_state) {
    return Refuse(PassRefusal::kClock);
  }
  // Passes that end before the horizon: no event comes inside any of them.
  const uint64_t limit = horizon > now.time ? (horizon - now.time - 1) / period : 0;
  if (limit == 0) return Refuse(PassRefusal::kHorizon);
  LoopPass pass;
  pass.blocks = blocks_.data();
  pass.block_count = block_count_;
  pass.accesses = accesses_.data();
  pass.access_count = access_count_;
  for (size_t i = 0; i < 15; ++i) pass.regs[i] = now.regs[i];
  pass.regs[15] = blocks_[0].address;
  pass.cpsr = now.regs[15];
  for (size_t i = 0; i < 13; ++i) pass.steps[i] = steps_[i] = now.regs[i] - start_.regs[i];
  pass.memory = memory;
  plan_ = PlanCountedLoop(pass, limit);
  if (plan_.passes == 0 || plan_.instructions != instructions) {
    ++walk_refusals_[static_cast<size_t>(plan_.refusal)];
    return Refuse(PassRefusal::kWalk);
  }
  std::copy(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(block_count_), proven_.begin());
  proven_count_ = block_count_;
  pass_cycles_ = cycles;
  return plan_.passes;
}

}  // namespace sim::emu
