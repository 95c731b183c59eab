// Something that may hold the core between runs: the emulator's debugger
// server. The simulators' run loop asks it before every run, polls its
// descriptors with the links' and tells it how each run ended.
#pragma once

#include "sim/links/pollset.h"

namespace sim {

class RunControl : public sim::links::Pollable {
 public:
  // The core is held: the loop does not run the board, board time stands
  // still (in realtime mode too) and input waits in its link.
  virtual bool Held() const = 0;
  // A RunUntil returned; it may have stopped for the debugger.
  virtual void AfterRun() = 0;
  // The firmware faulted: true if the debugger takes the fault (the core is
  // then held), false to end the run as without one.
  virtual bool TakeFault() = 0;
  // The debugger asked to end the run.
  virtual bool QuitRequested() const = 0;
};

}  // namespace sim
