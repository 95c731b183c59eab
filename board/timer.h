// Timer0/Timer1 model: prescaler, timer counter, four match registers with
// interrupt/reset/stop actions, the interrupt flags. Counting is computed
// from elapsed peripheral clocks, so a period of N counts is exactly
// N × (PR+1) × PCLK divider CPU cycles, however far apart the accesses are.
// Lines: the interrupt output to the VIC. Not emulated: capture inputs
// (CR0-CR3 read 0), external match outputs, counter mode (CTCR other than
// timer mode stops the count).
#pragma once

#include <cstdint>

#include "board/board.h"

namespace board {

struct StateDigest;

// Register offsets in a timer block.
enum TimerRegister : uint32_t {
  kTimerIR = 0x00,
  kTimerTCR = 0x04,
  kTimerTC = 0x08,
  kTimerPR = 0x0C,
  kTimerPC = 0x10,
  kTimerMCR = 0x14,
  kTimerMR0 = 0x18,
  kTimerMR1 = 0x1C,
  kTimerMR2 = 0x20,
  kTimerMR3 = 0x24,
  kTimerCCR = 0x28,
  kTimerCR0 = 0x2C,
  kTimerCR1 = 0x30,
  kTimerCR2 = 0x34,
  kTimerCR3 = 0x38,
  kTimerEMR = 0x3C,
  kTimerCTCR = 0x70,
};

// IR: a flag per match (bits 3:0) and capture (bits 5:4) event.
constexpr uint32_t kIrFlags = 0x3F;
// TCR
constexpr uint32_t kTcrCounterEnable = 1u << 0, kTcrCounterReset = 1u << 1, kTcrMask = 0x3;
// MCR: three action bits per match register, match n at bits 3n+2:3n.
constexpr unsigned kMcrInterrupt = 1u << 0, kMcrReset = 1u << 1, kMcrStop = 1u << 2;
constexpr uint32_t kMcrMask = 0xFFF;
// CCR and EMR fields; CTCR: counter/timer mode (0: timer) and count input.
constexpr uint32_t kCcrMask = 0xFFF, kEmrMask = 0xFFF, kCtcrMode = 0x3, kCtcrMask = 0xF;

class TimerModel {
 public:
  void Reset();
  // Brings TC/PC up to `now`, applying every match on the way.
  void Sync(Cycles now);
  // Time of the next match that has an action (interrupt, reset, stop).
  // Kept from one call to the next until the timer's state changes: the
  // board asks for it after every change of any model.
  Cycles NextDue() const {
    if (!due_known_) {
      due_ = ComputeNextDue();
      due_known_ = true;
    }
    return due_;
  }
  // Everything a later access or event could depend on (statedigest.h).
  void Digest(StateDigest& d) const;
  uint32_t Read(uint32_t offset, Cycles now);
  // Returns true when the write changed the timer's state.
  bool Write(uint32_t offset, uint32_t value, Cycles now);
  bool Irq() const { return (ir_ & kIrFlags) != 0; }

  // Peripheral clock divider (CCLK/1, /2, /4 or /8) and power (PCONP).
  void SetClock(unsigned divider, bool powered, Cycles now);

 private:
  bool Counting() const {
    return powered_ && (tcr_ & kTcrCounterEnable) && !(tcr_ & kTcrCounterReset) && (ctcr_ & kCtcrMode) == 0;
  }
  unsigned Actions(unsigned match) const { return (mcr_ >> (3 * match)) & 7; }
  bool AtResetValue() const;
  uint64_t IncrementsToNextAction() const;
  Cycles ComputeNextDue() const;
  // Every member function that changes the state forgets NextDue() (at its
  // end, so that nothing it calls on the way can keep a stale value).
  struct ForgetDue {
    const TimerModel& t;
    ~ForgetDue() { t.due_known_ = false; }
  };
  void Increment(uint64_t count);
  void OnMatch();

  uint32_t ir_ = 0, tcr_ = 0, tc_ = 0, pr_ = 0, pc_ = 0, mcr_ = 0, mr_[4] = {}, ccr_ = 0, emr_ = 0, ctcr_ = 0;
  unsigned divider_ = 4;
  bool powered_ = true;
  Cycles synced_ = 0;
  mutable Cycles due_ = 0;
  mutable bool due_known_ = false;
};

}  // namespace board
