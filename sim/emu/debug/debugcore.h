// What a debugger sets on the emulated core: breakpoints, watchpoints and
// single steps, as unicorn hooks that exist only while something is set, so
// a run without a debugger (or with nothing set) pays nothing for them.
//
// Breakpoints are code hooks on one address each: the core stops in front
// of the instruction there. Watchpoints are memory hooks on their range;
// the access completes and the core stops in front of the next instruction
// (a code hook on every address while a watchpoint or a step is set). A
// step stops in front of the second instruction that starts, or at the IRQ
// vector when the core takes an interrupt first (the emulator's side).
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <vector>

#include "sim/emu/debug/debugstop.h"

namespace sim::emu {

// The emulator's side: where the core is within its current block.
class CoreStopper {
 public:
  virtual ~CoreStopper() = default;
  // Instructions executed before the instruction at `address` of the block
  // that is running.
  virtual uint64_t InstructionsBefore(uint32_t address) = 0;
  // Stops emulation in front of the instruction at `address`; the count of
  // executed instructions becomes the instructions before it.
  virtual void StopBefore(uint32_t address) = 0;
  // A stop is already on its way (the rest of the block does not run).
  virtual bool Stopping() const = 0;
};

class DebugCore {
 public:
  static constexpr size_t kMaxBreakpoints = 64, kMaxWatchpoints = 16;

  DebugCore(uc_engine* uc, CoreStopper* stopper) : uc_(uc), stopper_(stopper) {}
  ~DebugCore();
  DebugCore(const DebugCore&) = delete;
  DebugCore& operator=(const DebugCore&) = delete;

  // False when the table is full or unicorn refuses the hook; setting one
  // that exists (or clearing one that does not) succeeds.
  bool SetBreakpoint(uint32_t address, bool on);
  bool SetWatchpoint(uint32_t address, uint32_t length, WatchKind kind, bool on);
  void ClearAll();

  // Before the core goes on from `pc` with `instructions` executed: a
  // breakpoint there does not stop it again before that instruction ran.
  void Resuming(uint32_t pc, uint64_t instructions);
  void SetStepping(bool on);
  bool Stepping() const { return stepping_; }

  // The reason of the last debug stop, reset by Resuming.
  const DebugStop& LastStop() const { return stop_; }
  void NoteStep() { stop_.kind = DebugStopKind::kStep; }
  // True once the step in progress has run an instruction (`instructions`
  // is the core's count now).
  bool StepRan(uint64_t instructions) const { return stepping_ && instructions > step_from_; }
  void NoteDataAbort(uint32_t address) { stop_ = DebugStop{DebugStopKind::kDataAbort, address, WatchKind::kWrite}; }

 private:
  struct Breakpoint {
    uint32_t address = 0;
    uc_hook hook = 0;
  };
  struct Watchpoint {
    uint32_t address = 0, length = 0;
    WatchKind kind = WatchKind::kWrite;
    uc_hook hook = 0;
  };

  static void OnBreakpoint(uc_engine*, uint64_t address, uint32_t, void* user);
  static void OnInstruction(uc_engine*, uint64_t address, uint32_t, void* user);
  static void OnAccess(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user);
  // The every-instruction hook exists while a step or a watchpoint needs it.
  void UpdateInstructionHook();
  void DropCode(uint32_t begin, uint32_t end);

  uc_engine* uc_;
  CoreStopper* stopper_;
  std::vector<Breakpoint> breakpoints_;
  std::vector<Watchpoint> watchpoints_;
  uc_hook instruction_hook_ = 0;
  bool has_instruction_hook_ = false;
  bool stepping_ = false;
  uint64_t step_from_ = 0;
  uint32_t skip_pc_ = 0;
  uint64_t skip_count_ = UINT64_MAX;
  bool watch_hit_ = false;  // an access hit a watchpoint: stop at the next instruction
  DebugStop hit_;           // that access
  DebugStop stop_;
};

}  // namespace sim::emu
