// Data processing in the counted-loop walk (countedloop_priv.h): the
// shifter operand, the decode of one instruction, and its evaluation by
// operation class (logical, moves, additions and subtractions, those
// through the carry) with the flags each class sets.
#include <algorithm>

#include "sim/emu/skip/countedloop_priv.h"

namespace sim::emu::loopwalk {

Val Walker::Operand2(uint32_t pc, uint32_t w, Carry* carry) {
  if (w & (1u << 25)) {
    const unsigned rot = ((w >> 8) & 0xF) * 2;
    const uint32_t imm = w & 0xFF;
    const uint32_t value = rot == 0 ? imm : (imm >> rot) | (imm << (32 - rot));
    *carry = rot == 0 ? Carry::kSame : (value & kSign) ? Carry::kOne : Carry::kZero;
    return Known(value);
  }
  const Val rm = RegisterAt(w & 0xF, pc);
  const unsigned type = (w >> 5) & 3;
  if (w & (1u << 4)) {  // shift by a register
    const Val rs = r_[(w >> 8) & 0xF];
    *carry = Carry::kUnknown;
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
      out = (x >> (32 - amount)) & 1;
      break;
    case 1:
      value = amount == 0 ? 0 : x >> amount;
      out = amount == 0 ? (x >> 31) : (x >> (amount - 1)) & 1;
      break;
    case 2:
      value = amount == 0 ? ((x & kSign) ? 0xFFFFFFFFu : 0) : static_cast<uint32_t>(static_cast<int32_t>(x) >> amount);
      out = amount == 0 ? (x >> 31) : (x >> (amount - 1)) & 1;
      break;
    default:
      if (amount == 0) {  // RRX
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

Walker::Flow Walker::DataProcessing(uint32_t pc, uint32_t w) {
  DataOp d;
  if (!DecodeDataOp(pc, w, &d) || !EvaluateDataOp(&d)) return Flow::kReject;
  if (d.s) SetFlags(d.flags_known, d.flags);
  if (!d.compare) r_[d.rd] = d.result;
  return Flow::kNext;
}

// The operands as the instruction reads them; status register moves, writes
// to PC and a bad first operand (but for MOV and MVN, which do not read it)
// are refused.
bool Walker::DecodeDataOp(uint32_t pc, uint32_t w, DataOp* d) {
  d->op = (w >> 21) & 0xF;
  d->rd = (w >> 12) & 0xF;
  d->s = w & (1u << 20);
  d->compare = d->op >= 8 && d->op <= 11;
  if (d->compare && !d->s) return false;  // status register moves
  if (d->rd == 15 && !d->compare) return false;
  d->b = Operand2(pc, w, &d->carry);
  d->a = RegisterAt((w >> 16) & 0xF, pc);
  if (d->a.bad && d->op != 13 && d->op != 15) return false;
  d->flags = flags_;
  return true;
}

bool Walker::EvaluateDataOp(DataOp* d) {
  switch (d->op) {
    case 0:   // AND
    case 1:   // EOR
    case 8:   // TST
    case 9:   // TEQ
    case 12:  // ORR
    case 14:  // BIC
      return Logical(d);
    case 13:  // MOV
    case 15:  // MVN
      return Move(d);
    case 2:   // SUB
    case 3:   // RSB
    case 4:   // ADD
    case 10:  // CMP
    case 11:  // CMN
      return Arithmetic(d);
    default:  // ADC, SBC, RSC
      return WithCarry(d);
  }
}

void Walker::LogicalFlags(DataOp* d) {
  const Carry carry = d->carry;
  d->flags_known = d->result.known && carry != Carry::kUnknown && (carry != Carry::kSame || flags_known_);
  if (carry == Carry::kSame) ReadFlags();
  d->flags = (flags_ & (kC | kV)) | ((d->result.v & kSign) ? kN : 0) | (d->result.v == 0 ? kZ : 0);
  if (carry == Carry::kZero) d->flags &= ~kC;
  if (carry == Carry::kOne) d->flags |= kC;
}

bool Walker::Logical(DataOp* d) {
  const Val &a = d->a, &b = d->b;
  if (a.Moving() || b.Moving()) {
    d->result = Bad();
  } else if (a.known && b.known) {
    const unsigned op = d->op;
    const uint32_t x = a.v, y = b.v;
    d->result = Known(op == 0 || op == 8 ? x & y : op == 1 || op == 9 ? x ^ y : op == 12 ? x | y : x & ~y);
  } else {
    d->result = Unknown();
  }
  if (d->s) {
    if (d->result.bad || d->carry == Carry::kBad) return false;
    LogicalFlags(d);
  }
  return true;
}

bool Walker::Move(DataOp* d) {
  const Val& b = d->b;
  d->result = d->op == 13 ? b : b.known ? Known(~b.v, 0u - b.step) : b;
  if (d->s) {
    if (d->result.bad || d->carry == Carry::kBad) return false;
    if (d->result.step != 0) bound_ = std::min(bound_, CompareBound(d->result, 0));
    LogicalFlags(d);
  }
  return true;
}

// Additions and subtractions; one that sets the flags from a counter must
// compare it with a pass-invariant value, and that bounds the passes.
bool Walker::Arithmetic(DataOp* d) {
  const bool add = d->op == 4 || d->op == 11;
  const Val& x = d->op == 3 ? d->b : d->a;
  const Val& y = d->op == 3 ? d->a : d->b;
  if (x.bad || y.bad) {
    d->result = Bad();
  } else if (x.known && y.known) {
    d->result = Known(add ? x.v + y.v : x.v - y.v, add ? x.step + y.step : x.step - y.step);
  } else {
    d->result = x.Moving() || y.Moving() ? Bad() : Unknown();
  }
  if (d->s) {
    if (d->result.bad || (x.step != 0 && y.step != 0)) return false;
    if (x.step != 0 || y.step != 0) {
      const Val& counter = x.step != 0 ? x : y;
      const Val& other = x.step != 0 ? y : x;
      if (!other.known) return false;
      bound_ = std::min(bound_, CompareBound(counter, other.v));
    }
    d->flags_known = x.known && y.known;
    uint32_t r = 0;
    d->flags = add ? AddFlags(x.v, y.v, 0, &r) : AddFlags(x.v, ~y.v, 1, &r);
  }
  return true;
}

// Through the carry: the same in every pass unless an operand moves, but
// not known here.
bool Walker::WithCarry(DataOp* d) {
  if (d->a.Moving() || d->b.Moving()) {
    if (d->s) return false;
    d->result = Bad();
  } else {
    ReadFlags();
    d->result = Unknown();
    d->flags_known = false;
  }
  return true;
}

}  // namespace sim::emu::loopwalk
