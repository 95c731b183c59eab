// The proof that a loop's passes differ only in counters, and how many of
// them can be skipped without changing anything but those counters.
//
// The emulator hands over one pass of the loop as it ran: the translated
// blocks in order (the first is where the pass starts and where the core
// stands now), the peripheral accesses it made in order (with the values
// read and written), the registers now, and for each register the constant
// it stepped by over that pass (all may be 0: a pass that only waits). The pass's ARM instructions are then
// followed abstractly: each register is a value now plus a multiple of the
// pass number j. A peripheral read gives the value recorded for it (the
// caller has shown the board answers every pass alike); memory reads give
// what memory holds now, or what the pass itself stored there before. The
// proof holds when
//   - every instruction is one this follows (data processing, single and
//     multiple loads and stores, branches),
//   - every branch goes where the recorded pass went,
//   - every peripheral access has a pass-invariant address and (written)
//     value and is the next one recorded,
//   - every memory access has a pass-invariant address; a counter stored
//     to memory is a whole word, and memory read before the pass stores
//     there holds what the pass stores (so every pass reads alike), or
//     holds a counter the pass reads, steps and stores back (a register a
//     call saves and restores: walked again with that word as a counter),
//   - every flag-setting instruction that reads a counter compares it with
//     a pass-invariant value (CMP, CMN, SUBS, ADDS, RSBS, MOVS),
//   - after the pass each register is exactly its value now plus its step
//     and the flags are those now.
// The passes that can be skipped are bounded by each such compare: the
// counter stays clear of every value near which one of the flags could
// change (the compared value, its negation, zero, the sign boundary and
// those shifted by 2^31, each with its neighbours), so every pass skipped
// takes the very branches the recorded pass took, and the loop's exit
// (and any compare that ends a bounded wait) runs as written.
//
// Not followed: Thumb code, multiplies, swaps, status register moves,
// coprocessor and software interrupts, loads into PC other than LDM's
// return, shifts by a register of a counter, logical flag setting on a
// counter, unaligned memory accesses; a pass holding any of these is not
// accelerated.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/emu/skip/skip.h"

namespace sim::emu {

struct LoopBlock {
  uint32_t address = 0;
  unsigned instructions = 0;
};

// One peripheral access of the recorded pass.
struct LoopAccess {
  uint32_t address = 0;
  uint32_t value = 0;
  uint8_t size = 4;
  bool write = false;
};

// What the walk reads memory with (LoopMemoryKind: skip.h).
struct LoopMemory {
  void* context = nullptr;
  LoopMemoryKind (*load)(void* context, uint32_t address, unsigned size, uint32_t* value) = nullptr;
};

struct LoopPass {
  const LoopBlock* blocks = nullptr;
  size_t block_count = 0;
  const LoopAccess* accesses = nullptr;
  size_t access_count = 0;
  uint32_t regs[16] = {};  // r0..r14 now, r15 = blocks[0].address
  uint32_t cpsr = 0;
  uint32_t steps[15] = {};  // per-pass change of r0..r14 (modulo 2^32)
  LoopMemory memory;
};

// Memory the pass stores to: pass j leaves value + j * step there (step
// is 0 for all but whole words).
struct LoopCell {
  uint32_t address = 0;
  uint32_t value = 0;
  uint32_t step = 0;
  uint8_t size = 4;
};

// Why a pass was not accepted (kNone when it was).
enum class LoopRefusal : uint8_t {
  kNone,
  kInstruction,  // an instruction this does not follow
  kPath,         // a branch or fall-through not where the recorded pass went
  kAccess,       // a peripheral access not as recorded, or one at a moving address
  kMemory,       // a memory access this cannot show to be the same in every pass
  kCompare,      // a counter compared with something not pass-invariant
  kEnd,          // the registers or flags after the pass are not as measured
  kBound,        // the compares allow no pass to be skipped
  kCount
};
const char* LoopRefusalName(LoopRefusal why);

struct LoopPlan {
  uint64_t passes = 0;        // passes that may be skipped (0: not accepted)
  uint64_t instructions = 0;  // per pass
  LoopRefusal refusal = LoopRefusal::kNone;
  static constexpr size_t kMaxCells = 16;
  LoopCell cells[kMaxCells] = {};  // memory words holding a counter
  size_t cell_count = 0;
};

// At most `limit` passes.
LoopPlan PlanCountedLoop(const LoopPass& pass, uint64_t limit);

}  // namespace sim::emu
