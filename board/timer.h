// Timer0/Timer1 model: prescaler, timer counter, four match registers with
// interrupt/reset/stop actions, the interrupt flags. Counting is computed
// from elapsed peripheral clocks, so a period of N counts is exactly
// N × (PR+1) × PCLK divider CPU cycles, however far apart the accesses are.
#pragma once

#include <cstdint>

#include "board/board.h"

namespace board {

class TimerModel {
 public:
  void Reset();
  // Brings TC/PC up to `now`, applying every match on the way.
  void Sync(Cycles now);
  // Time of the next match that has an action (interrupt, reset, stop).
  Cycles NextDue() const;
  uint32_t Read(uint32_t offset, Cycles now);
  // Returns true when the write changed the timer's state.
  bool Write(uint32_t offset, uint32_t value, Cycles now);
  bool Irq() const { return (ir_ & 0x3F) != 0; }

  // Peripheral clock divider (CCLK/1, /2, /4 or /8) and power (PCONP).
  void SetClock(unsigned divider, bool powered, Cycles now);

 private:
  bool Counting() const { return powered_ && (tcr_ & 1) && !(tcr_ & 2) && (ctcr_ & 3) == 0; }
  unsigned Actions(unsigned match) const { return (mcr_ >> (3 * match)) & 7; }
  bool AtResetValue() const;
  uint64_t IncrementsToNextAction() const;
  void Increment(uint64_t count);
  void OnMatch();

  uint32_t ir_ = 0, tcr_ = 0, tc_ = 0, pr_ = 0, pc_ = 0, mcr_ = 0, mr_[4] = {}, ccr_ = 0, emr_ = 0, ctcr_ = 0;
  unsigned divider_ = 4;
  bool powered_ = true;
  Cycles synced_ = 0;
};

}  // namespace board
