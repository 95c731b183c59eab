// The abstract walk over one pass of a counted loop (countedloop.h).
// Longer than the usual file: the instruction classes below share the
// abstract register values, the flag rules, the pass's own stores and the
// bound on the passes, and split apart they would need a header of these
// internals.
#include "sim/emu/countedloop.h"

#include <algorithm>

namespace sim::emu {

namespace {

// These sit where the CPSR keeps its flags, so masked CPSR words and the flags computed here
// compare directly, without shifting.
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
  // Unknown() and Bad() both have known clear and step 0. This test tells them apart: false means
  // the value is alike in every pass, even when it is not known.
  bool Moving() const { return step != 0 || bad; }
};
Val Known(uint32_t v, uint32_t step = 0) { return Val{v, step, true, false}; }
Val Unknown() { return Val{0, 0, false, false}; }
Val Bad() { return Val{0, 0, false, true}; }

// Passes j >= 0 for which v + j * step stays short of c (step != 0).
uint64_t PassesShortOf(uint32_t v, uint32_t step, uint32_t c) {
  const int32_t s = static_cast<int32_t>(step);
  // Widened before the negation, since a step of 0x80000000 has no positive 32-bit counterpart.
  const uint64_t magnitude = s > 0 ? static_cast<uint64_t>(s) : static_cast<uint64_t>(-static_cast<int64_t>(s));
  const uint64_t distance = s > 0 ? static_cast<uint32_t>(c - v) : static_cast<uint32_t>(v - c);
  return (distance + magnitude - 1) / magnitude;
}

// Passes for which a counter compared with, added to or subtracted from
// `other` (or tested for zero and sign, other = 0) gives the same flags.
uint64_t CompareBound(const Val& counter, uint32_t other) {
  const uint32_t bases[] = {0, kSign, other, 0u - other, other ^ kSign, (0u - other) ^ kSign};
  uint64_t k = UINT64_MAX;
  for (uint32_t p : bases) {
    for (uint32_t d : {0xFFFFFFFFu, 0u, 1u}) k = std::min(k, PassesShortOf(counter.v, counter.step, p + d));
  }
  return k;
}

// Subtraction uses this too, as a + ~b + 1, so C then means "no borrow". 5 - 5 becomes 5 +
// 0xFFFFFFFA + 1 = 0x100000000: the result is 0, with Z and C set. V is set when both operands
// differ in sign from the result.
uint32_t AddFlags(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t* result) {
  const uint64_t wide = uint64_t{a} + b + carry_in;
  const uint32_t r = static_cast<uint32_t>(wide);
  *result = r;
  uint32_t f = (r & kSign) ? kN : 0;
  if (r == 0) f |= kZ;
  if (wide >> 32) f |= kC;
  if (((a ^ r) & (b ^ r)) & kSign) f |= kV;
  return f;
}

// `cond` is the top four bits of an ARM instruction. The default serves 0xE (always); Step turns
// 0xF away before it gets here.
bool ConditionHolds(uint32_t cond, uint32_t f) {
  const bool n = f & kN, z = f & kZ, c = f & kC, v = f & kV;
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
    default: return true;
  }
}

// Carry out of the shifter: kSame leaves C as it was, kUnknown is alike in every pass but not
// computed, and kBad may differ from pass to pass, so an instruction that would put it in the
// flags is refused.
enum class Carry : uint8_t { kSame, kZero, kOne, kUnknown, kBad };

// Runs one pass symbolically, for all passes at once: registers and stored words are Vals, and
// each instruction either keeps them in the form v + j * step, marks them as not followed, or
// refuses the pass. Every flag result that depends on a counter lowers bound_. Run checks at the
// end that the state fits the start of the next pass, which makes the walk valid for every pass
// within the bound. An object serves one Run, as nothing resets its state.
class Walker {
 public:
  // A word the pass reads before it stores a counter there: pass j reads
  // what pass j - 1 stored, `value` + j * `step`.
  struct Carried {
    uint32_t address;
    uint32_t value;
    uint32_t step;
  };
  // Words beyond this number are not offered to the second walk, which then still finds their
  // reads changed by stores and refuses.
  static constexpr size_t kMaxCarried = 8;

  Walker(const LoopPass& pass, uint64_t limit, const Carried* carried, size_t carried_count)
      : pass_(pass), bound_(limit), carried_(carried), carried_count_(carried_count) {
    // Entry 15 is left out: reads of the pc go through RegisterAt, which derives it from the
    // instruction's address.
    for (unsigned i = 0; i < 15; ++i) r_[i] = Known(pass.regs[i], pass.steps[i]);
    flags_ = pass.cpsr & (kN | kZ | kC | kV);
  }

  LoopPlan Run();

 private:
  // kNext also covers an instruction whose condition fails. kJump goes to target_. kJumpUnknown is
  // a branch whose target or condition is not known here; Run accepts it only as the last
  // instruction of a block, where the recorded path shows where it went.
  enum class Flow : uint8_t { kNext, kJump, kJumpUnknown, kReject };

  Flow Step(uint32_t pc, uint32_t w);
  Flow DataProcessing(uint32_t pc, uint32_t w);
  Flow SingleTransfer(uint32_t pc, uint32_t w);
  Flow HalfwordTransfer(uint32_t pc, uint32_t w);
  Flow MultipleTransfer(uint32_t w);
  Val Operand2(uint32_t pc, uint32_t w, Carry* carry);
  // In ARM state an instruction reads the pc as its own address plus 8. The store paths pass pc +
  // 4 to get the plus 12 that a stored pc has.
  Val RegisterAt(unsigned n, uint32_t pc) const { return n == 15 ? Known(pc + 8) : r_[n]; }
  // A load or store of `size` bytes at `address`; false refuses the pass.
  bool Load(const Val& address, unsigned size, bool sign, Val* out);
  bool Store(const Val& address, const Val& data, unsigned size);
  bool DeviceAccess(uint32_t address, unsigned size, bool write, uint32_t* value);
  // Memory read before the pass stores there; reads of words that hold a
  // counter go to *carried (for a second walk) when it has room.
  bool ReadsHoldAfterStores(Carried* carried, size_t* carried_count) const;
  // Checks the assumption of the second walk; without carried words it holds trivially.
  bool CarriedHold() const;

 public:
  // After a refusal: words a second walk may take as carried counters.
  Carried found_[kMaxCarried];
  size_t found_count_ = 0;

 private:
  // The first reason is kept, so a precise one such as kMemory survives the general kInstruction
  // that Run gives for any rejected step.
  Flow Refuse(LoopRefusal why) {
    if (refusal_ == LoopRefusal::kNone) refusal_ = why;
    return Flow::kReject;
  }
  // Notes whether the pass depends on the flags it started with. Code that uses the old flags has
  // to come through here before it calls SetFlags, or that dependence goes unrecorded.
  bool ReadFlags() {
    if (!flags_set_) flags_read_first_ = true;
    return flags_known_;
  }
  void SetFlags(bool known, uint32_t f) {
    flags_set_ = true;
    flags_known_ = known;
    flags_ = f;
  }

  // Held by reference, so the LoopPass must outlive the walker.
  const LoopPass& pass_;
  Val r_[16];
  uint32_t flags_ = 0;
  bool flags_known_ = true, flags_set_ = false, flags_read_first_ = false;
  uint32_t target_ = 0;
  // Starts at the caller's limit and only ever goes down, to the tightest of the compare bounds
  // met on the way.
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
  // Sized by LoopPlan's own limit, so Run can copy every cell into the plan without a further
  // check.
  Cell cells_[LoopPlan::kMaxCells];
  size_t cell_count_ = 0;
  Read reads_[kMaxReads];
  size_t read_count_ = 0;
  // Not copied: the array belongs to the caller and has to live as long as the walk.
  const Carried* carried_;
  size_t carried_count_;
};

// Ranges are half open: words at 0x100 and 0x104 do not overlap, a halfword at 0x102 overlaps the
// first.
bool Overlaps(uint32_t a, unsigned a_size, uint32_t b, unsigned b_size) { return a < b + b_size && b < a + a_size; }

// Gives the second operand and, on every path, the shifter's carry. A counter survives only a left
// shift by a constant, because (v + j * step) << n equals (v << n) + j * (step << n) modulo 2^32;
// the other shifts are not linear in j.
Val Walker::Operand2(uint32_t pc, uint32_t w, Carry* carry) {
  if (w & (1u << 25)) {
    const unsigned rot = ((w >> 8) & 0xF) * 2;
    const uint32_t imm = w & 0xFF;
    // Rotation 0 is kept apart because a shift by 32 is undefined in C++. With a rotation field of
    // 4, rot is 8 and 0xFF becomes 0xFF000000, whose top bit is the carry.
    const uint32_t value = rot == 0 ? imm : (imm >> rot) | (imm << (32 - rot));
    *carry = rot == 0 ? Carry::kSame : (value & kSign) ? Carry::kOne : Carry::kZero;
    return Known(value);
  }
  const Val rm = RegisterAt(w & 0xF, pc);
  const unsigned type = (w >> 5) & 3;
  if (w & (1u << 4)) {  // shift by a register
    const Val rs = r_[(w >> 8) & 0xF];
    *carry = Carry::kUnknown;
    // Not computed even when both registers are known: if neither moves, the result is alike in
    // every pass, and Unknown says just that.
    return rm.Moving() || rs.Moving() ? Bad() : Unknown();
  }
  const unsigned amount = (w >> 7) & 0x1F;
  if (type == 0 && amount == 0) {
    *carry = Carry::kSame;
    return rm;
  }
  if (rm.Moving()) {
    *carry = Carry::kBad;
    return type == 0 && !rm.bad ? Known(rm.v << amount, rm.step << amount) : Bad();
  }
  if (!rm.known) {
    *carry = Carry::kUnknown;
    return Unknown();
  }
  const uint32_t x = rm.v;
  uint32_t value = 0;
  bool out = false;
  switch (type) {
    case 0:
      value = x << amount;
      // The amount is 1 to 31 here, as LSL #0 returned above, so the shift by 32 - amount is
      // defined.
      out = (x >> (32 - amount)) & 1;
      break;
    case 1:
      // In the encoding LSR #0 stands for LSR #32: the result is 0 and bit 31 is the carry.
      value = amount == 0 ? 0 : x >> amount;
      out = amount == 0 ? (x >> 31) : (x >> (amount - 1)) & 1;
      break;
    case 2:
      // ASR #0 likewise means a shift by 32, which fills the word with copies of the sign bit.
      value = amount == 0 ? ((x & kSign) ? 0xFFFFFFFFu : 0) : static_cast<uint32_t>(static_cast<int32_t>(x) >> amount);
      out = amount == 0 ? (x >> 31) : (x >> (amount - 1)) & 1;
      break;
    default:
      if (amount == 0) {  // RRX
        // The flags begin as known, so unknown ones were set within the pass; returning without
        // ReadFlags misses no dependence on the starting flags.
        if (!flags_known_) {
          *carry = Carry::kUnknown;
          return Unknown();
        }
        ReadFlags();
        value = (x >> 1) | ((flags_ & kC) ? kSign : 0);
        out = x & 1;
      } else {
        value = (x >> amount) | (x << (32 - amount));
        out = (x >> (amount - 1)) & 1;
      }
  }
  *carry = out ? Carry::kOne : Carry::kZero;
  return Known(value);
}

// One switch over the operation classes: they share the operands, the
// carry out of the shifter and the flag rules, hence its length.
Walker::Flow Walker::DataProcessing(uint32_t pc, uint32_t w) {
  const unsigned op = (w >> 21) & 0xF, rd = (w >> 12) & 0xF;
  const bool s = w & (1u << 20);
  const bool compare = op >= 8 && op <= 11;
  if (compare && !s) return Flow::kReject;  // status register moves
  // A data operation that writes the pc is a jump this walk does not follow. Compares write no
  // register, so their rd field does not matter.
  if (rd == 15 && !compare) return Flow::kReject;
  Carry carry = Carry::kSame;
  const Val b = Operand2(pc, w, &carry);
  const Val a = RegisterAt((w >> 16) & 0xF, pc);
  // MOV and MVN ignore the first operand, so whatever register that field happens to name must not
  // refuse them.
  if (a.bad && op != 13 && op != 15) return Flow::kReject;
  Val result;
  uint32_t f = flags_;
  bool flags_known = true;
  switch (op) {
    case 0:
    case 1:
    case 8:
    case 9:
    case 12:
    case 14: {  // logical
      // Bitwise operations on a counter do not give v + j * step, so the result is no longer
      // followed.
      if (a.Moving() && op != 13) result = Bad();
      if (b.Moving()) result = Bad();
      if (!result.bad) {
        if (a.known && b.known) {
          const uint32_t x = a.v, y = b.v;
          result = Known(op == 0 || op == 8 ? x & y : op == 1 || op == 9 ? x ^ y : op == 12 ? x | y : x & ~y);
        } else {
          result = Unknown();
        }
      }
      if (s) {
        if (result.bad || carry == Carry::kBad) return Flow::kReject;
        flags_known = result.known && carry != Carry::kUnknown && (carry != Carry::kSame || flags_known_);
        if (carry == Carry::kSame) ReadFlags();
        f = (flags_ & (kC | kV)) | ((result.v & kSign) ? kN : 0) | (result.v == 0 ? kZ : 0);
        if (carry == Carry::kZero) f &= ~kC;
        if (carry == Carry::kOne) f |= kC;
      }
      break;
    }
    case 13:
    case 15: {  // MOV, MVN
      // ~v equals -v - 1, so MVN turns the step round: 5, 6, 7 becomes 0xFFFFFFFA, 0xFFFFFFF9,
      // 0xFFFFFFF8, a step of -1.
      result = op == 13 ? b : b.known ? Known(~b.v, 0u - b.step) : b;
      if (s) {
        if (result.bad || carry == Carry::kBad) return Flow::kReject;
        // N and Z of a moved counter hold until it nears zero or the sign boundary, hence the
        // comparison with 0.
        if (result.step != 0) bound_ = std::min(bound_, CompareBound(result, 0));
        flags_known = result.known && carry != Carry::kUnknown && (carry != Carry::kSame || flags_known_);
        if (carry == Carry::kSame) ReadFlags();
        f = (flags_ & (kC | kV)) | ((result.v & kSign) ? kN : 0) | (result.v == 0 ? kZ : 0);
        if (carry == Carry::kZero) f &= ~kC;
        if (carry == Carry::kOne) f |= kC;
      }
      break;
    }
    case 2:
    case 3:
    case 4:
    case 10:
    case 11: {  // SUB, RSB, ADD, CMP, CMN
      const bool add = op == 4 || op == 11;
      // RSB is a subtraction with its operands exchanged; after this swap it shares the SUB path.
      const Val& x = op == 3 ? b : a;
      const Val& y = op == 3 ? a : b;
      if (x.bad || y.bad) {
        result = Bad();
      } else if (x.known && y.known) {
        // Steps combine like the values. Two counters that move alike cancel in a subtraction and
        // leave a constant with step 0.
        result = Known(add ? x.v + y.v : x.v - y.v, add ? x.step + y.step : x.step - y.step);
      } else {
        result = x.Moving() || y.Moving() ? Bad() : Unknown();
      }
      if (s) {
        // CompareBound needs one side to stand still, so flags made from two counters are refused,
        // even where their difference is constant.
        if (result.bad || (x.step != 0 && y.step != 0)) return Flow::kReject;
        if (x.step != 0 || y.step != 0) {
          const Val& counter = x.step != 0 ? x : y;
          const Val& other = x.step != 0 ? y : x;
          if (!other.known) return Flow::kReject;
          // SUBS r0, r0, #1 with r0 at 100 and step -1: the nearest point below is other + 1 = 2,
          // at distance 98, so 98 passes (r0 from 100 down to 3) keep these flags. The passes near
          // the end of the loop are left to the core.
          bound_ = std::min(bound_, CompareBound(counter, other.v));
        }
        flags_known = x.known && y.known;
        uint32_t r = 0;
        f = add ? AddFlags(x.v, y.v, 0, &r) : AddFlags(x.v, ~y.v, 1, &r);
      }
      break;
    }
    default: {  // ADC, SBC, RSC: through the carry
      if (a.Moving() || b.Moving()) {
        if (s) return Flow::kReject;
        result = Bad();
      } else {
        // The result depends on the incoming carry, so the dependence on the starting flags must
        // be noted before SetFlags runs below.
        ReadFlags();
        result = Unknown();
        flags_known = false;
      }
      break;
    }
  }
  if (s) SetFlags(flags_known, f);
  if (!compare) r_[rd] = result;
  return Flow::kNext;
}

// The next recorded peripheral access must be this one; a read gives the
// value recorded.
bool Walker::DeviceAccess(uint32_t address, unsigned size, bool write, uint32_t* value) {
  if (access_ >= pass_.access_count) return false;
  const LoopAccess& a = pass_.accesses[access_++];
  if (a.address != address || a.size != size || a.write != write) return false;
  if (write) return a.value == *value;
  *value = a.value;
  return true;
}

// A signed byte 0x80 becomes 0xFFFFFF80. Unsigned values pass through, so the caller must hand
// them over already cut to size.
uint32_t Extend(uint32_t value, unsigned size, bool sign) {
  if (sign && size == 1) return static_cast<uint32_t>(static_cast<int8_t>(value));
  if (sign && size == 2) return static_cast<uint32_t>(static_cast<int16_t>(value));
  return value;
}

// The address must be known, aligned and the same in every pass. For plain memory the pass's own
// stores take precedence, then the carried words, and only then the memory contents; changing that
// order would return values the pass has already overwritten.
bool Walker::Load(const Val& address, unsigned size, bool sign, Val* out) {
  if (address.Moving() || !address.known || (address.v & (size - 1)) != 0) {
    Refuse(LoopRefusal::kMemory);
    return false;
  }
  uint32_t value = 0;
  switch (pass_.memory.load(pass_.memory.context, address.v, size, &value)) {
    case LoopMemoryKind::kPlain: break;
    // Not entered in reads_: Store refuses read-only memory, so no store of the pass can change
    // this value.
    case LoopMemoryKind::kReadOnly: *out = Known(Extend(value, size, sign)); return true;
    case LoopMemoryKind::kDevice:
      if (!DeviceAccess(address.v, size, false, &value)) {
        Refuse(LoopRefusal::kAccess);
        return false;
      }
      *out = Known(Extend(value, size, sign));
      return true;
    case LoopMemoryKind::kNothing: Refuse(LoopRefusal::kMemory); return false;
  }
  for (size_t i = 0; i < cell_count_; ++i) {
    const Cell& c = cells_[i];
    if (!Overlaps(c.address, c.size, address.v, size)) continue;
    // A load that only partly covers a stored cell is refused rather than pieced together from
    // bytes.
    if (c.address != address.v || c.size != size || (sign && size < 4 && c.value.step != 0)) {
      Refuse(LoopRefusal::kMemory);
      return false;
    }
    *out = c.value.step == 0 ? Known(Extend(c.value.v, size, sign)) : c.value;
    return true;
  }
  for (size_t i = 0; i < carried_count_; ++i) {
    // Carried words are not put in reads_ either; CarriedHold checks them instead. Only whole-word
    // loads match.
    if (carried_[i].address == address.v && size == 4) {
      *out = Known(carried_[i].value, carried_[i].step);
      return true;
    }
  }
  if (read_count_ == kMaxReads) {
    Refuse(LoopRefusal::kMemory);
    return false;
  }
  // Kept so that ReadsHoldAfterStores can tell whether a later store of this pass changes what the
  // next pass would read here.
  reads_[read_count_++] = Read{address.v, size, value};
  *out = Known(Extend(value, size, sign));
  return true;
}

// The address must stand still and the data be known, since the plan has to say what each pass
// leaves in memory. A counter may be stored only as a whole word: in a byte it would wrap at 256
// and no longer follow v + j * step.
bool Walker::Store(const Val& address, const Val& data, unsigned size) {
  if (address.Moving() || !address.known || (address.v & (size - 1)) != 0 || !data.known || data.bad ||
      (size < 4 && data.step != 0)) {
    Refuse(LoopRefusal::kMemory);
    return false;
  }
  uint32_t ignored = 0;
  const uint32_t mask = size == 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1;
  switch (pass_.memory.load(pass_.memory.context, address.v, size, &ignored)) {
    case LoopMemoryKind::kPlain: break;
    case LoopMemoryKind::kDevice: {
      uint32_t value = data.v & mask;
      // A counter written to a peripheral would differ in each pass, so it is refused even if this
      // pass's value matches the record.
      if (data.step != 0 || !DeviceAccess(address.v, size, true, &value)) {
        Refuse(LoopRefusal::kAccess);
        return false;
      }
      return true;
    }
    default: Refuse(LoopRefusal::kMemory); return false;
  }
  const Val stored = data.step == 0 ? Known(data.v & mask) : data;
  for (size_t i = 0; i < cell_count_; ++i) {
    Cell& c = cells_[i];
    if (!Overlaps(c.address, c.size, address.v, size)) continue;
    if (c.address != address.v || c.size != size) {
      Refuse(LoopRefusal::kMemory);
      return false;
    }
    // Only the last value stored counts: it is what the pass leaves behind and what later loads in
    // the pass see.
    c.value = stored;
    return true;
  }
  // A store that does not fit refuses the pass; dropped silently, it would be missing from the
  // plan's memory updates.
  if (cell_count_ == LoopPlan::kMaxCells) {
    Refuse(LoopRefusal::kMemory);
    return false;
  }
  cells_[cell_count_++] = Cell{address.v, size, stored};
  return true;
}

// Memory the pass read before storing there is read alike by every pass
// only where the pass stores the very value it found.
bool Walker::ReadsHoldAfterStores(Carried* carried, size_t* carried_count) const {
  bool hold = true;
  for (size_t r = 0; r < read_count_; ++r) {
    const Read& read = reads_[r];
    for (size_t i = 0; i < cell_count_; ++i) {
      const Cell& c = cells_[i];
      if (!Overlaps(c.address, c.size, read.address, read.size)) continue;
      if (c.address == read.address && c.size == read.size && c.value.step == 0 && c.value.v == read.value) continue;
      hold = false;
      // What the pass before stored is what memory holds now: every pass
      // reads what the one before it stored.
      // (A counter kept only in memory steps by what the pass changed it by.)
      const uint32_t step = c.value.step != 0 ? c.value.step : c.value.v - read.value;
      if (c.address == read.address && c.size == 4 && read.size == 4 && c.value.known &&
          c.value.v - step == read.value && *carried_count < kMaxCarried) {
        carried[(*carried_count)++] = Carried{read.address, read.value, step};
      }
    }
  }
  return hold;
}

// The words read as counters hold at the end what the next pass reads.
bool Walker::CarriedHold() const {
  for (size_t k = 0; k < carried_count_; ++k) {
    bool stored = false;
    for (size_t i = 0; i < cell_count_; ++i) {
      const Cell& c = cells_[i];
      if (c.address != carried_[k].address) continue;
      stored = c.size == 4 && c.value.known && c.value.step == carried_[k].step &&
               c.value.v == carried_[k].value + carried_[k].step;
    }
    if (!stored) return false;
  }
  return true;
}

// Address arithmetic with the steps carried along. An unknown part with a moving one gives Bad,
// since a Val cannot hold a step on an unknown start.
Val Offset(const Val& base, const Val& offset, bool up) {
  if (base.bad || offset.bad) return Bad();
  if (!base.known || !offset.known) return base.Moving() || offset.Moving() ? Bad() : Unknown();
  return up ? Known(base.v + offset.v, base.step + offset.step) : Known(base.v - offset.v, base.step - offset.step);
}

Walker::Flow Walker::SingleTransfer(uint32_t pc, uint32_t w) {
  const bool reg = w & (1u << 25), pre = w & (1u << 24), up = w & (1u << 23), byte = w & (1u << 22);
  // Post-indexed forms always write the moved base back, whatever bit 21 says.
  const bool writeback = !pre || (w & (1u << 21)), load = w & (1u << 20);
  const unsigned rn = (w >> 16) & 0xF, rd = (w >> 12) & 0xF;
  if (reg && (w & (1u << 4))) return Flow::kReject;
  Val offset;
  if (reg) {
    Carry ignored;
    // Bit 25 has the opposite sense here: set means a register offset, while Operand2 takes it as
    // an immediate. It is cleared so that the shifted register is decoded.
    offset = Operand2(pc, w & ~(1u << 25), &ignored);
  } else {
    offset = Known(w & 0xFFF);
  }
  const Val base = RegisterAt(rn, pc);
  const Val moved = Offset(base, offset, up);
  const Val address = pre ? moved : base;
  if (load) {
    if (rd == 15 || (writeback && rn == rd)) return Flow::kReject;
    if (!Load(address, byte ? 1 : 4, false, &r_[rd])) return Flow::kReject;
  } else if (!Store(address, RegisterAt(rd, pc + 4), byte ? 1 : 4)) {
    return Flow::kReject;
  }
  // Done after the transfer, so a store of the base register itself stores the value from before
  // the update.
  if (writeback) {
    if (rn == 15) return Flow::kReject;
    r_[rn] = moved;
  }
  return Flow::kNext;
}

// Here `sh` selects the form: 1 is an unsigned halfword, 2 a signed byte, 3 a signed halfword.
// Stores exist in this walk only for 1.
Walker::Flow Walker::HalfwordTransfer(uint32_t pc, uint32_t w) {
  const bool pre = w & (1u << 24), up = w & (1u << 23), imm = w & (1u << 22);
  const bool writeback = !pre || (w & (1u << 21)), load = w & (1u << 20);
  const unsigned rn = (w >> 16) & 0xF, rd = (w >> 12) & 0xF, sh = (w >> 5) & 3;
  if (!load && sh != 1) return Flow::kReject;
  // The immediate is split into two nibbles: 1 in bits 11 to 8 and 0xA in bits 3 to 0 give an
  // offset of 0x1A.
  const Val offset = imm ? Known(((w >> 4) & 0xF0) | (w & 0xF)) : RegisterAt(w & 0xF, pc);
  const Val base = RegisterAt(rn, pc);
  const Val moved = Offset(base, offset, up);
  const Val address = pre ? moved : base;
  if (load) {
    if (rd == 15 || (writeback && rn == rd)) return Flow::kReject;
    if (!Load(address, sh == 2 ? 1 : 2, sh != 1, &r_[rd])) return Flow::kReject;
  } else if (!Store(address, RegisterAt(rd, pc + 4), 2)) {
    return Flow::kReject;
  }
  if (writeback) {
    if (rn == 15) return Flow::kReject;
    r_[rn] = moved;
  }
  return Flow::kNext;
}

Walker::Flow Walker::MultipleTransfer(uint32_t w) {
  const bool pre = w & (1u << 24), up = w & (1u << 23), writeback = w & (1u << 21), load = w & (1u << 20);
  const unsigned rn = (w >> 16) & 0xF, list = w & 0xFFFF;
  // Refuses the forms with bit 22 set (user-bank registers or a status restore), an empty list,
  // the pc as base, and a stored pc.
  if ((w & (1u << 22)) || list == 0 || rn == 15 || (!load && (list & (1u << 15)))) return Flow::kReject;
  const Val base = r_[rn];
  if (base.Moving() || !base.known) return Refuse(LoopRefusal::kMemory);
  const uint32_t n = static_cast<uint32_t>(__builtin_popcount(list));
  // Registers go in ascending order to ascending addresses in all four modes, so the lowest
  // address is found first. Pushing r4 and lr with sp at 0x1000 (down, pre) gives 0x1000 - 8 =
  // 0xFF8 for r4 and 0xFFC for lr.
  uint32_t address = up ? base.v + (pre ? 4 : 0) : base.v - 4 * n + (pre ? 0 : 4);
  Flow flow = Flow::kNext;
  Val loaded[16];
  for (unsigned i = 0; i < 16; ++i, address += 4) {
    if (!(list & (1u << i))) {
      // Cancels the loop's own increment, as a register that is not in the list takes up no word.
      address -= 4;
      continue;
    }
    if (load) {
      if (!Load(Known(address), 4, false, &loaded[i])) return Flow::kReject;
    } else if (!Store(Known(address), r_[i], 4)) {
      return Flow::kReject;
    }
  }
  if (writeback) {
    if (load && (list & (1u << rn))) return Flow::kReject;
    r_[rn] = Known(up ? base.v + 4 * n : base.v - 4 * n);
  }
  if (load) {
    for (unsigned i = 0; i < 15; ++i) {
      if (list & (1u << i)) r_[i] = loaded[i];
    }
    // A pop into the pc is a jump, typically a return; an odd target is refused, as BX to Thumb
    // code is.
    if (list & (1u << 15)) {
      if (!loaded[15].known) return Flow::kJumpUnknown;
      if (loaded[15].v & 1) return Flow::kReject;
      target_ = loaded[15].v;
      flow = Flow::kJump;
    }
  }
  return flow;
}

// Decodes one instruction. The order of the tests matters: BX lies inside the data-processing
// pattern and has to be picked out first, and halfword transfers share that pattern too, told
// apart by bits 7 and 4.
Walker::Flow Walker::Step(uint32_t pc, uint32_t w) {
  const uint32_t cond = w >> 28;
  if (cond == 0xF) return Flow::kReject;
  bool unknown_condition = false;
  if (cond != 0xE) {
    if (!ReadFlags()) {
      unknown_condition = true;
    } else if (!ConditionHolds(cond, flags_)) {
      return Flow::kNext;
    }
  }
  // A conditional instruction under flags that are the same in every pass
  // but unknown here does the same in every pass: what it writes must not
  // be a counter, and a branch goes where the recorded pass went.
  Val before[16];
  const bool flags_before = flags_known_;
  if (unknown_condition) std::copy(r_, r_ + 16, before);
  Flow flow;
  if ((w & 0x0FFFFFF0u) == 0x012FFF10u) {  // BX
    const Val t = r_[w & 0xF];
    if (t.Moving()) return Flow::kReject;
    if (!t.known) {
      flow = Flow::kJumpUnknown;
    } else {
      if (t.v & 1) return Flow::kReject;  // to Thumb code
      target_ = t.v;
      flow = Flow::kJump;
    }
  } else if ((w & 0x0E000000u) == 0x0A000000u) {  // B, BL
    if (w & (1u << 24)) r_[14] = Known(pc + 4);
    // Sign-extends the 24-bit word offset and multiplies it by 4 in one go. Field 0xFFFFFE (-2)
    // gives -8, so the target is pc + 8 - 8, a branch to itself.
    target_ = pc + 8 + (static_cast<uint32_t>(static_cast<int32_t>(w << 8) >> 6));
    flow = Flow::kJump;
  } else if (unknown_condition && ((w & 0x0C000000u) == 0x04000000u || (w & 0x0E000000u) == 0x08000000u ||
                                   (w & 0x0E000090u) == 0x00000090u)) {
    return Refuse(LoopRefusal::kMemory);  // whether it loads or stores is not known
  } else if ((w & 0x0C000000u) == 0x00000000u) {
    if ((w & 0x0E000090u) == 0x00000090u) {
      flow = ((w >> 5) & 3) == 0 ? Flow::kReject : HalfwordTransfer(pc, w);  // multiplies and swaps not followed
    } else {
      flow = DataProcessing(pc, w);
    }
  } else if ((w & 0x0C000000u) == 0x04000000u) {
    flow = SingleTransfer(pc, w);
  } else if ((w & 0x0E000000u) == 0x08000000u) {
    flow = MultipleTransfer(w);
  } else {
    return Flow::kReject;  // coprocessor, SWI
  }
  if (flow == Flow::kReject || !unknown_condition) return flow;
  // The instruction was walked as if its condition held. If r2 was 3 and MOVEQ r2, #5 ran under
  // unknown flags, r2 is now 3 or 5, but the same in every pass, so it becomes Unknown. A counter
  // on either side cannot be described that way and is refused.
  for (unsigned i = 0; i < 16; ++i) {
    if (r_[i].v == before[i].v && r_[i].step == before[i].step && r_[i].known == before[i].known) continue;
    if (r_[i].Moving() || before[i].Moving()) return Flow::kReject;
    r_[i] = Unknown();
  }
  // A compare that may not have run leaves the flags unknown, even if its own operands were known.
  if (flags_set_ && flags_known_ != flags_before) flags_known_ = false;
  // The branch may not be taken, so Run must not hold target_ against the recorded path.
  return flow == Flow::kJump ? Flow::kJumpUnknown : flow;
}

// Walks the recorded blocks in order and then proves that the pass repeats: the same path, all
// accesses used, and memory, registers and flags ending as the next pass expects them. Only then
// are the passes filled in; PlanCountedLoop takes a count of 0 as a refusal.
LoopPlan Walker::Run() {
  LoopPlan plan;
  const auto refuse = [&plan, this](LoopRefusal why) {
    plan.refusal = refusal_ != LoopRefusal::kNone ? refusal_ : why;
    return plan;
  };
  if (pass_.block_count == 0 || pass_.memory.load == nullptr || (pass_.cpsr & 0x20)) {
    return refuse(LoopRefusal::kInstruction);
  }
  uint64_t instructions = 0;
  for (size_t bi = 0; bi < pass_.block_count; ++bi) {
    const LoopBlock& block = pass_.blocks[bi];
    // The last block's successor is the first one, so the pass must close the loop.
    const uint32_t next = pass_.blocks[(bi + 1) % pass_.block_count].address;
    if (block.instructions == 0) return refuse(LoopRefusal::kPath);
    for (unsigned t = 0; t < block.instructions; ++t) {
      const uint32_t pc = block.address + 4 * t;
      uint32_t word = 0;
      const LoopMemoryKind code = pass_.memory.load(pass_.memory.context, pc, 4, &word);
      if (code != LoopMemoryKind::kPlain && code != LoopMemoryKind::kReadOnly) return refuse(LoopRefusal::kInstruction);
      const Flow flow = Step(pc, word);
      const bool last = t + 1 == block.instructions;
      if (flow == Flow::kReject) return refuse(LoopRefusal::kInstruction);
      // Also covers a final conditional branch that is not taken: the next recorded block must
      // then follow directly in memory.
      if (flow == Flow::kNext && last && pc + 4 != next) return refuse(LoopRefusal::kPath);
      if (flow == Flow::kJump && (!last || target_ != next)) return refuse(LoopRefusal::kPath);
      if (flow == Flow::kJumpUnknown && !last) return refuse(LoopRefusal::kPath);
    }
    instructions += block.instructions;
  }
  if (access_ != pass_.access_count) return refuse(LoopRefusal::kAccess);
  if (!ReadsHoldAfterStores(found_, &found_count_) || !CarriedHold()) return refuse(LoopRefusal::kMemory);
  for (size_t i = 0; i < cell_count_; ++i) {  // the pass's own code is not stored to
    for (size_t bi = 0; bi < pass_.block_count; ++bi) {
      if (Overlaps(cells_[i].address, cells_[i].size, pass_.blocks[bi].address, 4 * pass_.blocks[bi].instructions)) {
        return refuse(LoopRefusal::kMemory);
      }
    }
  }
  // The induction step for registers: each must end at its start plus its step and still move by
  // that step, so the next pass begins just as this walk assumed. A register left Unknown fails,
  // even if it is alike in every pass.
  for (unsigned i = 0; i < 15; ++i) {
    const Val& e = r_[i];
    if (e.bad || !e.known || e.v != pass_.regs[i] + pass_.steps[i] || e.step != pass_.steps[i]) {
      return refuse(LoopRefusal::kEnd);
    }
  }
  const uint32_t flags_now = pass_.cpsr & (kN | kZ | kC | kV);
  // The plan carries no flags, so a pass that reads or sets them must end with the ones it began
  // with.
  if ((flags_read_first_ || flags_set_) && (!flags_known_ || flags_ != flags_now)) return refuse(LoopRefusal::kEnd);
  for (size_t i = 0; i < cell_count_; ++i) {
    const Cell& c = cells_[i];
    // Pass j leaves v + j * step in the cell, with j = 0 for the pass walked.
    plan.cells[plan.cell_count++] = LoopCell{c.address, c.value.v, c.value.step, static_cast<uint8_t>(c.size)};
  }
  // Zero when a counter already stands at a point where flags may change, or when the limit itself
  // was 0.
  if (bound_ == 0) return refuse(LoopRefusal::kBound);
  plan.instructions = instructions;
  plan.passes = bound_;
  return plan;
}

}  // namespace

// Returns how many passes, up to `limit`, can be taken as repeats of this one, with the words they
// store, or a refusal. The second walk starts afresh from the same pass, and its outcome is
// returned either way.
LoopPlan PlanCountedLoop(const LoopPass& pass, uint64_t limit) {
  Walker first(pass, limit, nullptr, 0);
  LoopPlan plan = first.Run();
  if (plan.passes != 0 || first.found_count_ == 0) return plan;
  // A counter the pass saves and reloads (a register pushed and popped in
  // a call): walked again with those words as counters.
  Walker second(pass, limit, first.found_, first.found_count_);
  return second.Run();
}

}  // namespace sim::emu
