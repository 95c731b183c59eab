// The block hook of the emulated core (see core.h): every translated block
// that starts is counted, and at the count where the board may have
// something to say (the next board event, the end of the run, a pending
// interrupt, a proved spin) the board is brought up to date in front of it
// and emulation may stop there.
//
// Time: a block's CPU cycles (kCyclesPerInstruction per instruction, or
// what the cycle model charges: corecycles.cpp) count when it starts, at
// the clock of the moment; the board is advanced lazily (FlushTime) before
// each peripheral access and at each stop, so it never sees an access early.
#include <algorithm>

#include "sim/emu/armdecode.h"
#include "sim/emu/core.h"

namespace sim::emu {

void Core::OnBlock(uc_engine*, uint64_t address, uint32_t size, void* user) {
  auto& c = *static_cast<Core*>(user);
  if (c.stop_ != Stop::kNone) return;  // a stop is on its way: this block does not run
  uint32_t a = static_cast<uint32_t>(address);
  const bool thumb = c.thumb_possible_ && (c.ReadReg(UC_ARM_REG_CPSR) & kThumbBit);
  unsigned n = thumb ? size >> 1 : size >> 2;
  CostBlock* cost = nullptr;
  if (c.model_) {
    c.cycles_ += c.model_->Enter(a);  // how the block before left: a taken branch, the refill
    cost = c.model_->Find(a, size, thumb);
    if (cost != nullptr && !cost->installed && !c.HooksReady(cost)) {
      c.RequestStop(Stop::kHooks, a);
      return;
    }
  }
  if ((c.cycles_ >= c.sync_at_ || (a == c.last_block_ && n == 1)) && !c.SlowBlock(a, n)) return;
  if (c.skip_.PassArmed()) {
    if (a == c.skip_.PassKey() && !c.VisitKey(a)) return;
    if (c.skip_.PassRecording()) c.skip_.PassBlock(a, n);
  }
  if (c.watching_) c.Watch(a, n);
  c.cur_block_ = a;
  c.cur_pre_ = c.done_;
  c.access_in_block_ = 0;
  c.last_block_ = a;
  c.done_ += n;
  c.ChargeBlock(n, cost);
}

// Brings the board up to date in front of a block; false stops emulation
// there (the block does not run).
bool Core::SlowBlock(uint32_t address, unsigned n) {
  FlushTime();
  if (split_pending_) {
    RequestStop(Stop::kSplit, address);
    return false;
  }
  const bool spinning = !resumed_jump_ &&
                        (idle_request_ || (n == 1 && address == last_block_ && IsSelfBranchAt(address)));
  idle_request_ = false;
  resumed_jump_ = false;
  if (board_.ResetRequested()) {
    RequestStop(Stop::kReset, address);
    return false;
  }
  if (board_.Now() >= until_) {
    // A spin proved in the block before the run's end: the next run makes
    // the jump this block would have made, as one long run makes it here.
    if (spinning) Park(board_.Activity());
    RequestStop(Stop::kLimit, address);
    return false;
  }
  if (IrqDeliverable()) {
    RequestStop(Stop::kIrq, address);
    return false;
  }
  if (Hung()) {
    // The main program stands: time goes on to the next event, which may
    // bring an interrupt (its handler runs, and returns here) or the reset.
    JumpToNextEvent();
    RequestStop(board_.ResetRequested() ? Stop::kReset : IrqDeliverable() ? Stop::kIrq : Stop::kLimit, address);
    return false;
  }
  if (spinning) {
    const uint64_t activity = board_.Activity();
    JumpToNextEvent();
    if (board_.Now() >= until_) {
      Park(activity);
      RequestStop(Stop::kLimit, address);
      return false;
    }
    if (IrqDeliverable()) {
      RequestStop(Stop::kIrq, address);
      return false;
    }
  }
  if (board_.IrqAsserted()) {
    sync_at_ = cycles_;  // masked: look again after this block
    return true;
  }
  ScheduleSync();
  return true;
}

// The hang fault holds the main program (user mode) from its time on, until
// a reset; every block then looks at the board first.
bool Core::Hung() {
  if (!hung_ && board_.Now() >= hang_at_) {
    hang_at_ = board::kNever;
    hung_ = true;
  }
  if (!hung_) return false;
  sync_at_ = 0;
  return (ReadReg(UC_ARM_REG_CPSR) & kModeMask) == kModeUser;
}

bool Core::IsSelfBranchAt(uint32_t address) {
  const bool thumb = thumb_possible_ && (ReadReg(UC_ARM_REG_CPSR) & kThumbBit);
  uint32_t word = 0;
  if (uc_mem_read(uc_, address, &word, thumb ? 2 : 4) != UC_ERR_OK) return false;
  return thumb ? IsThumbSelfBranch(static_cast<uint16_t>(word)) : IsArmSelfBranch(word);
}

// Stops emulation in front of the instruction at `resume`.
void Core::RequestStop(Stop why, uint32_t resume) {
  stop_ = why;
  resume_ = resume;
  uc_emu_stop(uc_);
}

void Core::Watch(uint32_t address, unsigned n) {
  if (observer_) observer_(address, done_);
  if (profiling_) profile_.Count(address, n);
}

// At the CPU clock of the moment: it changes only at a register write,
// and every access flushes the time before it first.
void Core::FlushTime() {
  if (cycles_ > synced_) {
    board_.Advance((cycles_ - synced_) * board_.CpuClockPeriod());
    synced_ = cycles_;
  }
}

// The cycle count at which the next block must look at the board again:
// the next board event, the end of the run or the hang fault's time (while
// hung, every block).
void Core::ScheduleSync() {
  if (hung_) {
    sync_at_ = cycles_;
    return;
  }
  board::Cycles now = board_.Now();
  board::Cycles target = std::min({board_.NextEventTime(), until_, hang_at_});
  const board::Cycles period = board_.CpuClockPeriod();
  sync_at_ = target <= now ? cycles_ : cycles_ + (target - now + period - 1) / period;
}

// The run ends while the firmware spins. The next run goes on with the jump
// only if the board has done nothing since `activity`, the count before the
// jump: an event the jump reached at the run's very end (the timer's match,
// a byte on the line) is activity the firmware must see first, as it would
// in one long run.
void Core::Park(uint64_t activity) {
  parked_ = true;
  parked_activity_ = activity;
}

// The firmware is spinning: nothing changes before the next board event.
void Core::JumpToNextEvent() {
  if (!idle_jumps_on_) return;
  board::Cycles target = std::min(board_.NextEventTime(), until_);
  if (target != board::kNever && target > board_.Now()) {
    board_.AdvanceTo(target);
    ++idle_jumps_;
  }
}

}  // namespace sim::emu
