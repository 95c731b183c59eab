// Single, halfword and multiple loads and stores in the counted-loop walk
// (countedloop_priv.h): addressing and write-back; the accesses themselves
// go through Walker::Load and Walker::Store.
#include "sim/emu/skip/countedloop_priv.h"

namespace sim::emu::loopwalk {

namespace {

Val Offset(const Val& base, const Val& offset, bool up) {
  if (base.bad || offset.bad) return Bad();
  if (!base.known || !offset.known) return base.Moving() || offset.Moving() ? Bad() : Unknown();
  return up ? Known(base.v + offset.v, base.step + offset.step) : Known(base.v - offset.v, base.step - offset.step);
}

}  // namespace

Walker::Flow Walker::SingleTransfer(uint32_t pc, uint32_t w) {
  const bool reg = w & (1u << 25), pre = w & (1u << 24), up = w & (1u << 23), byte = w & (1u << 22);
  const bool writeback = !pre || (w & (1u << 21)), load = w & (1u << 20);
  const unsigned rn = (w >> 16) & 0xF, rd = (w >> 12) & 0xF;
  if (reg && (w & (1u << 4))) return Flow::kReject;
  Val offset;
  if (reg) {
    Carry ignored;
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
  if (writeback) {
    if (rn == 15) return Flow::kReject;
    r_[rn] = moved;
  }
  return Flow::kNext;
}

Walker::Flow Walker::HalfwordTransfer(uint32_t pc, uint32_t w) {
  const bool pre = w & (1u << 24), up = w & (1u << 23), imm = w & (1u << 22);
  const bool writeback = !pre || (w & (1u << 21)), load = w & (1u << 20);
  const unsigned rn = (w >> 16) & 0xF, rd = (w >> 12) & 0xF, sh = (w >> 5) & 3;
  if (!load && sh != 1) return Flow::kReject;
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
  if ((w & (1u << 22)) || list == 0 || rn == 15 || (!load && (list & (1u << 15)))) return Flow::kReject;
  const Val base = r_[rn];
  if (base.Moving() || !base.known) return Refuse(LoopRefusal::kMemory);
  const uint32_t n = static_cast<uint32_t>(__builtin_popcount(list));
  uint32_t address = up ? base.v + (pre ? 4 : 0) : base.v - 4 * n + (pre ? 0 : 4);
  Flow flow = Flow::kNext;
  Val loaded[16];
  for (unsigned i = 0; i < 16; ++i, address += 4) {
    if (!(list & (1u << i))) {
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
    if (list & (1u << 15)) {
      if (!loaded[15].known) return Flow::kJumpUnknown;
      if (loaded[15].v & 1) return Flow::kReject;
      target_ = loaded[15].v;
      flow = Flow::kJump;
    }
  }
  return flow;
}

}  // namespace sim::emu::loopwalk
