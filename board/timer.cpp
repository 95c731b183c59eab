#include "board/timer.h"

#include "board/setregister.h"
#include "board/statedigest.h"

namespace board {

namespace {
constexpr uint64_t kWrap = uint64_t{1} << 32;
}  // namespace

void TimerModel::Reset() {
  ForgetDue forget{*this};
  ir_ = tcr_ = tc_ = pr_ = pc_ = mcr_ = ccr_ = emr_ = ctcr_ = 0;
  for (auto& m : mr_) m = 0;
}

void TimerModel::SetClock(unsigned divider, bool powered, Cycles now) {
  ForgetDue forget{*this};
  Sync(now);
  divider_ = divider;
  powered_ = powered;
}

bool TimerModel::AtResetValue() const {
  for (unsigned m = 0; m < 4; ++m)
    if ((Actions(m) & kMcrReset) && mr_[m] == tc_) return true;
  return false;
}

// Increments of TC until it next equals a match value that has an action
// (at least 1); kWrap or more when no match has one.
uint64_t TimerModel::IncrementsToNextAction() const {
  uint64_t best = kWrap * 2;
  if (AtResetValue()) {
    // The next increment takes TC to 0.
    for (unsigned m = 0; m < 4; ++m)
      if (Actions(m)) best = mr_[m] + uint64_t{1} < best ? mr_[m] + uint64_t{1} : best;
    return best;
  }
  for (unsigned m = 0; m < 4; ++m) {
    if (!Actions(m)) continue;
    uint64_t d = static_cast<uint32_t>(mr_[m] - tc_);
    if (d == 0) d = kWrap;
    if (d < best) best = d;
  }
  return best;
}

void TimerModel::OnMatch() {
  for (unsigned m = 0; m < 4; ++m) {
    if (mr_[m] != tc_) continue;
    unsigned a = Actions(m);
    if (a & kMcrInterrupt) ir_ |= 1u << m;
    if (a & kMcrStop) {
      tcr_ &= ~kTcrCounterEnable;
      pc_ = 0;
      if (a & kMcrReset) tc_ = 0;
    }
  }
}

void TimerModel::Increment(uint64_t count) {
  while (count > 0 && Counting()) {
    if (AtResetValue()) {
      tc_ = 0;
      --count;
      OnMatch();
      continue;
    }
    uint64_t d = IncrementsToNextAction();
    if (count < d) {
      tc_ = static_cast<uint32_t>(tc_ + count);
      return;
    }
    tc_ = static_cast<uint32_t>(tc_ + d);
    count -= d;
    OnMatch();
  }
}

void TimerModel::Sync(Cycles now) {
  ForgetDue forget{*this};
  if (now <= synced_) return;
  uint64_t edges = now / divider_ - synced_ / divider_;
  synced_ = now;
  if (edges == 0 || !Counting()) return;
  // PC counts PCLK edges up to PR; each wrap is one TC increment.
  uint64_t per = uint64_t{pr_} + 1;
  uint64_t first = pc_ <= pr_ ? per - pc_ : 1;
  if (edges < first) {
    pc_ += static_cast<uint32_t>(edges);
    return;
  }
  edges -= first;
  pc_ = 0;
  Increment(1 + edges / per);
  if (Counting()) pc_ = static_cast<uint32_t>(edges % per);
}

Cycles TimerModel::ComputeNextDue() const {
  if (!Counting() || (mcr_ & kMcrMask) == 0) return kNever;
  uint64_t per = uint64_t{pr_} + 1;
  uint64_t first = pc_ <= pr_ ? per - pc_ : 1;
  unsigned __int128 edges = first + static_cast<unsigned __int128>(IncrementsToNextAction() - 1) * per;
  unsigned __int128 due = (static_cast<unsigned __int128>(synced_ / divider_) + edges) * divider_;
  return due >= kNever ? kNever : static_cast<Cycles>(due);
}

uint32_t TimerModel::Read(uint32_t offset, Cycles now) {
  Sync(now);  // the read's only change of state
  switch (offset) {
    case kTimerIR: return ir_;
    case kTimerTCR: return tcr_;
    case kTimerTC: return tc_;
    case kTimerPR: return pr_;
    case kTimerPC: return pc_;
    case kTimerMCR: return mcr_;
    case kTimerMR0:
    case kTimerMR1:
    case kTimerMR2:
    case kTimerMR3: return mr_[(offset - kTimerMR0) / 4];
    case kTimerCCR: return ccr_;
    case kTimerEMR: return emr_;
    case kTimerCTCR: return ctcr_;
    default: return 0;  // capture registers: no capture inputs are modelled
  }
}

bool TimerModel::Write(uint32_t offset, uint32_t value, Cycles now) {
  ForgetDue forget{*this};
  Sync(now);
  uint32_t* reg = nullptr;
  switch (offset) {
    case kTimerIR: {  // a 1 clears the flag
      uint32_t before = ir_;
      ir_ &= ~value;
      return ir_ != before;
    }
    case kTimerTCR:
      reg = &tcr_;
      value &= kTcrMask;
      break;
    case kTimerTC: reg = &tc_; break;
    case kTimerPR: reg = &pr_; break;
    case kTimerPC: reg = &pc_; break;
    case kTimerMCR:
      reg = &mcr_;
      value &= kMcrMask;
      break;
    case kTimerMR0:
    case kTimerMR1:
    case kTimerMR2:
    case kTimerMR3: reg = &mr_[(offset - kTimerMR0) / 4]; break;
    case kTimerCCR:
      reg = &ccr_;
      value &= kCcrMask;
      break;
    case kTimerEMR:
      reg = &emr_;
      value &= kEmrMask;
      break;
    case kTimerCTCR:
      reg = &ctcr_;
      value &= kCtcrMask;
      break;
    default: return false;
  }
  bool changed = SetRegister(*reg, value);
  if (tcr_ & kTcrCounterReset) tc_ = pc_ = 0;  // held in reset while the bit is set
  return changed;
}
}  // namespace board

namespace board {

// TC and PC follow board time while the timer counts: what goes in is
// where the count stands against the clock's grid (the same until a write,
// a reset or a match moves it), and the next match it leads to.
void TimerModel::Digest(StateDigest& d) const {
  const uint32_t regs[] = {ir_, tcr_, pr_, mcr_, mr_[0], mr_[1], mr_[2], mr_[3], ccr_, emr_, ctcr_, divider_};
  d.AddBytes(regs, sizeof regs);
  d.Add(powered_);
  d.Add(NextDue());
  if (Counting()) {
    d.Add(uint64_t{tc_} * (uint64_t{pr_} + 1) + pc_ - (divider_ != 0 ? synced_ / divider_ : 0));
  } else {
    d.Add(tc_);
    d.Add(pc_);
  }
}

}  // namespace board
