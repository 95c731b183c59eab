// The counted-loop walk's driver (countedloop.h, countedloop_priv.h): each
// instruction under its condition, the pass block by block along the
// recorded path, the checks at its end, and a second walk with the words
// the pass carries a counter in.
#include <algorithm>

#include "sim/emu/armcondition.h"
#include "sim/emu/skip/countedloop.h"
#include "sim/emu/skip/countedloop_priv.h"

namespace sim::emu {

namespace loopwalk {

Walker::Flow Walker::Step(uint32_t pc, uint32_t w) {
  const uint32_t cond = w >> 28;
  if (cond == 0xF) return Flow::kReject;
  bool unknown_condition = false;
  if (cond != 0xE) {
    if (!ReadFlags()) {
      unknown_condition = true;
    } else if (!ConditionPasses(cond, flags_)) {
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
  for (unsigned i = 0; i < 16; ++i) {
    if (r_[i].v == before[i].v && r_[i].step == before[i].step && r_[i].known == before[i].known) continue;
    if (r_[i].Moving() || before[i].Moving()) return Flow::kReject;
    r_[i] = Unknown();
  }
  if (flags_set_ && flags_known_ != flags_before) flags_known_ = false;
  return flow == Flow::kJump ? Flow::kJumpUnknown : flow;
}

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
  for (unsigned i = 0; i < 15; ++i) {
    const Val& e = r_[i];
    if (e.bad || !e.known || e.v != pass_.regs[i] + pass_.steps[i] || e.step != pass_.steps[i]) {
      return refuse(LoopRefusal::kEnd);
    }
  }
  const uint32_t flags_now = pass_.cpsr & (kN | kZ | kC | kV);
  if ((flags_read_first_ || flags_set_) && (!flags_known_ || flags_ != flags_now)) return refuse(LoopRefusal::kEnd);
  for (size_t i = 0; i < cell_count_; ++i) {
    const Cell& c = cells_[i];
    plan.cells[plan.cell_count++] = LoopCell{c.address, c.value.v, c.value.step, static_cast<uint8_t>(c.size)};
  }
  if (bound_ == 0) return refuse(LoopRefusal::kBound);
  plan.instructions = instructions;
  plan.passes = bound_;
  return plan;
}

}  // namespace loopwalk

const char* LoopRefusalName(LoopRefusal why) {
  switch (why) {
    case LoopRefusal::kNone: return "none";
    case LoopRefusal::kInstruction: return "instruction";
    case LoopRefusal::kPath: return "path";
    case LoopRefusal::kAccess: return "access";
    case LoopRefusal::kMemory: return "memory";
    case LoopRefusal::kCompare: return "compare";
    case LoopRefusal::kEnd: return "end";
    case LoopRefusal::kBound: return "bound";
    case LoopRefusal::kCount: break;
  }
  return "?";
}

LoopPlan PlanCountedLoop(const LoopPass& pass, uint64_t limit) {
  loopwalk::Walker first(pass, limit, nullptr, 0);
  LoopPlan plan = first.Run();
  if (plan.passes != 0 || first.found_count_ == 0) return plan;
  // A counter the pass saves and reloads (a register pushed and popped in
  // a call): walked again with those words as counters.
  loopwalk::Walker second(pass, limit, first.found_, first.found_count_);
  return second.Run();
}

}  // namespace sim::emu
