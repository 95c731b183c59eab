// The proof that a loop whose every pass makes board activity of its own
// (a PHY management transfer it starts and waits for) can skip passes:
// k passes from now leave the core, the memory and the board exactly as
// running them would, at k times the pass's instructions, CPU cycles and
// board time.
//
// The pass: from the start of one block, the key, to its next start. The
// key is the block of the last access that itself made board activity
// (so a pass starts something on the board and waits for it). At each
// visit of the key the proof has the state of the visit before (registers,
// instruction and cycle counts, the cycle model's state, board time, the
// board's state digest and Stats) and
// what the pass between made: the translated blocks in order and the
// peripheral accesses with their values. It accepts when
//   - the pass was followed whole (no exception taken, no stop other than
//     a run's end, at most kMaxBlocks blocks and kMaxAccesses accesses),
//   - sp, lr and CPSR are equal at both visits (r0-r12 may step),
//   - the board's state digest and Stats are equal at both visits and its
//     IRQ line is low at both: the pass left the board as it found it, sent
//     nothing, took no interrupt and logged no guest error,
//   - the pass read no timer's TC or PC (they follow board time, which the
//     digest leaves out),
//   - the pass took exactly its CPU cycles times the CPU clock period (the
//     clock did not change), and the cycle model's state (the memory
//     accelerator's buffers) is equal at both visits,
//   - the walk (countedloop.h) shows that from now on, with the values the
//     board gave, every pass takes the same path, makes the same accesses
//     with the same values and steps the registers alike.
// Every later pass then costs the recorded pass's cycles too: what the
// cycle model charges follows from the path, the conditions, the
// addresses accessed and the buffers' state at the pass's start, all the
// same in every pass (the walk follows no multiply, whose cost depends on
// a value). The board then answers every later pass alike: it starts each in the
// same state, sees the same accesses at the same offsets from the pass's
// start (its models react to time between accesses, not to absolute
// time), and no event it had pending before the pass comes within the
// passes skipped (the caller's horizon: the next board event or the end
// of the run). Refusals are counted by kind.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "board/board.h"
#include "sim/emu/skip/countedloop.h"
#include "sim/emu/skip/skip.h"

namespace sim::emu {

enum class PassRefusal : uint8_t {
  kRecord,     // the pass was not followed whole (too long, an exception, a debugger)
  kRegisters,  // sp, lr or CPSR changed
  kBoard,      // the board's state or Stats changed, or its IRQ line is up
  kTimeRead,   // a timer's TC or PC was read
  kClock,      // the pass's board time is not its cycles at one clock, or the cycle model's state changed
  kHorizon,    // the next event or the run's end is less than a pass away
  kWalk,       // the walk refused (LoopPlan::refusal says why)
  kCount
};
const char* PassRefusalName(PassRefusal why);

class PassProof {
 public:
  // A management transfer at MDC = host clock / 20 takes 1,280 cycles: a pass
  // polls MIND a hundred times and more.
  static constexpr size_t kMaxBlocks = 1024, kMaxAccesses = 512;
  // Refusals in a row at one key before it is given up (kHorizon aside).
  static constexpr unsigned kMaxFailures = 4;
  // A key not visited while this many accesses elsewhere made activity
  // gives way to the block of the last of them.
  static constexpr unsigned kStaleAfter = 16;

  bool Armed() const { return armed_; }
  uint32_t Key() const { return key_; }
  bool Recording() const { return recording_; }

  // An access in the block at `block` made board activity: that block is
  // the key from now on unless one is being followed (see kStaleAfter).
  void NoteActivity(uint32_t block);
  // While Recording(): a block starts, a peripheral access is made.
  void Block(uint32_t address, unsigned instructions);
  void Access(uint32_t address, uint32_t value, unsigned size, bool write);
  // Something happened that a pass's record does not show (an exception
  // entry, a debugger, a reset): no key until the next activity.
  void Disarm();

  // At the start of the key's block, with the state now, the board cycles
  // one CPU cycle takes and the horizon: the passes to skip (0: none;
  // Plan(), Steps() and PassCycles() give the rest). The next pass is
  // recorded from here.
  uint64_t Visit(const PassState& now, board::Cycles clock_period, board::Cycles horizon, const LoopMemory& memory);
  // After skipping Visit()'s passes: the state the next pass starts from.
  void Skipped(const PassState& after) { start_ = after; }

  const LoopPlan& Plan() const { return plan_; }
  uint64_t PassCycles() const { return pass_cycles_; }  // of the pass the last accepted Visit() proved
  // The blocks of the pass the last accepted Visit() walked.
  const LoopBlock* ProvenBlocks(size_t* count) const {
    *count = proven_count_;
    return proven_.data();
  }
  const std::array<uint32_t, 13>& Steps() const { return steps_; }
  uint64_t Refusals(PassRefusal why) const { return refusals_[static_cast<size_t>(why)]; }
  uint64_t WalkRefusals(LoopRefusal why) const { return walk_refusals_[static_cast<size_t>(why)]; }

 private:
  bool Refuse(PassRefusal why);
  uint64_t Prove(const PassState& now, board::Cycles clock_period, board::Cycles horizon, const LoopMemory& memory);

  bool armed_ = false, recording_ = false, spoiled_ = false, have_start_ = false;
  uint32_t key_ = 0;
  unsigned failures_ = 0, elsewhere_ = 0;
  PassState start_;
  std::array<LoopBlock, kMaxBlocks> blocks_{};
  size_t block_count_ = 0;
  std::array<LoopAccess, kMaxAccesses> accesses_{};
  size_t access_count_ = 0;
  LoopPlan plan_;
  uint64_t pass_cycles_ = 0;
  std::array<LoopBlock, kMaxBlocks> proven_{};
  size_t proven_count_ = 0;
  std::array<uint32_t, 13> steps_{};
  std::array<uint64_t, static_cast<size_t>(PassRefusal::kCount)> refusals_{};
  std::array<uint64_t, static_cast<size_t>(LoopRefusal::kCount)> walk_refusals_{};
};

}  // namespace sim::emu
