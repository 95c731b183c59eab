// The abstract walk over one pass of a counted loop (countedloop.h),
// private to its units: the abstract register values, the walker record
// and the rules its instruction classes share. Nothing outside the walk
// needs them; the emulator reaches it through PlanCountedLoop.
//
// Units:
//   countedloopvalues.cpp    compare bounds, flags of an addition, condition codes
//   countedloopdataproc.cpp  data processing: the shifter operand, decode and
//                            the per-opcode evaluation
//   countedlooptransfers.cpp single, halfword and multiple loads and stores
//   countedloopmemory.cpp    the memory the pass reads and stores, the
//                            peripheral accesses, the checks on both at the end
//   countedloop.cpp          the walk driver: one instruction, one pass, and
//                            the second walk with carried counters
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/emu/skip/countedloop.h"

namespace sim::emu::loopwalk {

constexpr uint32_t kN = 1u << 31, kZ = 1u << 30, kC = 1u << 29, kV = 1u << 28;
constexpr uint32_t kSign = 0x80000000u;

// A register in pass j: v + j * step when known (a counter when step != 0);
// unknown values are the same in every pass; bad ones change in a way not
// followed here.
struct Val {
  uint32_t v = 0;
  uint32_t step = 0;
  bool known = true;
  bool bad = false;
  bool Moving() const { return step != 0 || bad; }
};
inline Val Known(uint32_t v, uint32_t step = 0) { return Val{v, step, true, false}; }
inline Val Unknown() { return Val{0, 0, false, false}; }
inline Val Bad() { return Val{0, 0, false, true}; }

// Passes for which a counter compared with, added to or subtracted from
// `other` (or tested for zero and sign, other = 0) gives the same flags.
uint64_t CompareBound(const Val& counter, uint32_t other);
// a + b + carry_in into *result; the N, Z, C and V flags of that addition.
uint32_t AddFlags(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t* result);

inline bool Overlaps(uint32_t a, unsigned a_size, uint32_t b, unsigned b_size) {
  return a < b + b_size && b < a + a_size;
}

// The shifter's carry out: the C flag as it was, a known 0 or 1, one the
// same in every pass but not known here, or one that changes with a counter.
enum class Carry : uint8_t { kSame, kZero, kOne, kUnknown, kBad };

// One data-processing instruction: its decoded operands and, once
// evaluated, the result and the flags it leaves when it sets them.
struct DataOp {
  unsigned op = 0, rd = 0;
  bool s = false, compare = false;
  Val a, b;
  Carry carry = Carry::kSame;
  Val result;
  uint32_t flags = 0;
  bool flags_known = true;
};

class Walker {
 public:
  // A word the pass reads before it stores a counter there: pass j reads
  // what pass j - 1 stored, `value` + j * `step`.
  struct Carried {
    uint32_t address;
    uint32_t value;
    uint32_t step;
  };
  static constexpr size_t kMaxCarried = 8;

  Walker(const LoopPass& pass, uint64_t limit, const Carried* carried, size_t carried_count)
      : pass_(pass), bound_(limit), carried_(carried), carried_count_(carried_count) {
    for (unsigned i = 0; i < 15; ++i) r_[i] = Known(pass.regs[i], pass.steps[i]);
    flags_ = pass.cpsr & (kN | kZ | kC | kV);
  }

  LoopPlan Run();

 private:
  enum class Flow : uint8_t { kNext, kJump, kJumpUnknown, kReject };

  Flow Step(uint32_t pc, uint32_t w);
  Flow DataProcessing(uint32_t pc, uint32_t w);
  // DataProcessing's halves: false refuses the instruction.
  bool DecodeDataOp(uint32_t pc, uint32_t w, DataOp* d);
  bool EvaluateDataOp(DataOp* d);
  bool Logical(DataOp* d);
  bool Move(DataOp* d);
  bool Arithmetic(DataOp* d);
  bool WithCarry(DataOp* d);
  // N and Z from the result, C from the shifter, V as it was.
  void LogicalFlags(DataOp* d);
  Flow SingleTransfer(uint32_t pc, uint32_t w);
  Flow HalfwordTransfer(uint32_t pc, uint32_t w);
  Flow MultipleTransfer(uint32_t w);
  Val Operand2(uint32_t pc, uint32_t w, Carry* carry);
  Val RegisterAt(unsigned n, uint32_t pc) const { return n == 15 ? Known(pc + 8) : r_[n]; }
  // A load or store of `size` bytes at `address`; false refuses the pass.
  bool Load(const Val& address, unsigned size, bool sign, Val* out);
  bool Store(const Val& address, const Val& data, unsigned size);
  bool DeviceAccess(uint32_t address, unsigned size, bool write, uint32_t* value);
  // Memory read before the pass stores there; reads of words that hold a
  // counter go to *carried (for a second walk) when it has room.
  bool ReadsHoldAfterStores(Carried* carried, size_t* carried_count) const;
  bool CarriedHold() const;

 public:
  // After a refusal: words a second walk may take as carried counters.
  Carried found_[kMaxCarried];
  size_t found_count_ = 0;

 private:
  Flow Refuse(LoopRefusal why) {
    if (refusal_ == LoopRefusal::kNone) refusal_ = why;
    return Flow::kReject;
  }
  bool ReadFlags() {
    if (!flags_set_) flags_read_first_ = true;
    return flags_known_;
  }
  void SetFlags(bool known, uint32_t f) {
    flags_set_ = true;
    flags_known_ = known;
    flags_ = f;
  }

  const LoopPass& pass_;
  Val r_[16];
  uint32_t flags_ = 0;
  bool flags_known_ = true, flags_set_ = false, flags_read_first_ = false;
  uint32_t target_ = 0;
  uint64_t bound_;
  LoopRefusal refusal_ = LoopRefusal::kNone;
  size_t access_ = 0;  // the next recorded peripheral access
  // What the pass stored to memory so far, and what it read from memory
  // as it was when the pass began.
  struct Cell {
    uint32_t address;
    unsigned size;
    Val value;
  };
  struct Read {
    uint32_t address;
    unsigned size;
    uint32_t value;
  };
  static constexpr size_t kMaxReads = 64;
  Cell cells_[LoopPlan::kMaxCells];
  size_t cell_count_ = 0;
  Read reads_[kMaxReads];
  size_t read_count_ = 0;
  const Carried* carried_;
  size_t carried_count_;
};

}  // namespace sim::emu::loopwalk
