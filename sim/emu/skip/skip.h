// The emulator's time jumps as the core (core.h) uses them: TimeSkip, which
// the core shows every peripheral access and the blocks of the loop it
// follows, and the few types both sides share. Nothing here knows unicorn:
// the core answers through SkipCore and moves the instruction count and
// board time itself.
//
// Behind it (private to sim/emu/skip, and to their tests):
//   spinproof.*     the firmware spins: nothing it does before the next
//                   board event changes anything, so board time may jump
//                   to that event
//   passproof.*     a loop that starts something on the board and waits
//                   for it repeats its passes exactly but for counters, so
//                   whole passes may be skipped
//   countedloop*.*  the walk over one pass's ARM code that shows how many
//                   (countedloop_priv.h lists its units)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "board/board.h"

namespace sim::emu {

// r0-r12, sp, lr, cpsr: what a pass of a loop must leave as it found it.
using SpinRegisters = std::array<uint32_t, 16>;

struct SpinMemory {
  const uint8_t* sram = nullptr;
  size_t sram_size = 0;
  const uint8_t* eth_ram = nullptr;  // may move at a board reset: asked for at each use
  size_t eth_ram_size = 0;
};

// What the spinning proof reads of the core, only at visits of its key.
class SpinCore {
 public:
  virtual void ReadState(SpinRegisters* regs) = 0;
  virtual SpinMemory Memory() = 0;

 protected:
  ~SpinCore() = default;
};

// kSpinning: jump at the next block; kActivity: the board did something,
// look at it at the next block.
enum class SpinVerdict : uint8_t { kNone, kActivity, kSpinning };

// What is at `address` for an access of `size` bytes: kPlain memory (a load
// gets its value in *value), kReadOnly memory (flash: loads as kPlain, a
// store is refused), a kDevice register, or kNothing mapped there.
enum class LoopMemoryKind : uint8_t { kPlain, kReadOnly, kDevice, kNothing };

// r0-r12, sp, lr, cpsr at a visit of the pass proof's key, and the board then.
struct PassState {
  SpinRegisters regs{};
  uint64_t instructions = 0;
  uint64_t cycles = 0;       // CPU cycles executed (the core's timing: flat or the cycle model)
  uint64_t cycle_state = 0;  // what the cycle model's cost of the next pass depends on beyond its path
  board::Cycles time = 0;
  uint64_t digest = 0;
  board::Stats stats;
  bool irq = false;
};

// What a pass skip reads of the core besides the spinning proof's part,
// and what it writes there.
class SkipCore : public SpinCore {
 public:
  // Code and data by copy, peripherals never (a read may have effects).
  virtual LoopMemoryKind Load(uint32_t address, unsigned size, uint32_t* value) = 0;
  // Register n (r0-r12) moved on by `by` (modulo 2^32).
  virtual void StepRegister(unsigned n, uint32_t by) = 0;
  virtual void Store(uint32_t address, uint32_t value, unsigned size) = 0;
  // The skipped passes ran `instructions` in the block at `address`.
  virtual void Credit(uint32_t address, uint64_t instructions) = 0;

 protected:
  ~SkipCore() = default;
};

class TimeSkip {
 public:
  // `quick_spin`: the spinning proof's quick proofs (EmuOptions::quick_idle).
  explicit TimeSkip(bool quick_spin);
  ~TimeSkip();
  TimeSkip(const TimeSkip&) = delete;
  TimeSkip& operator=(const TimeSkip&) = delete;

  // ---- peripheral accesses (both proofs) ----
  // The spinning proof starts over: the board's activity counter is now
  // `activity`.
  void RestartSpin(uint64_t activity);
  // In front of the access numbered `access` within the block at `block`.
  SpinVerdict BeforeAccess(uint64_t activity, uint32_t block, unsigned access, SpinCore& core);
  // After it: `before` is the activity BeforeAccess saw. False when the
  // access made board activity (the spinning proof started over, and the
  // block is the pass proof's key from now on).
  bool AfterAccess(uint64_t before, uint64_t activity, uint32_t block, uint32_t address, uint32_t value, unsigned size,
                   bool write);

  // ---- block starts (the pass proof) ----
  // A key is followed: its block start is a visit; while recording, every
  // block start is shown to PassBlock.
  bool PassArmed() const { return armed_; }
  uint32_t PassKey() const { return key_; }
  bool PassRecording() const { return recording_; }
  void PassBlock(uint32_t address, unsigned instructions);
  // Something happened that a pass's record does not show (an exception
  // entry, a debugger, a reset): no key until the next activity.
  void DisarmPasses();
  // At the start of the key's block, with the state now, the board cycles
  // one CPU cycle takes and the horizon (the next board event or the run's
  // end): the passes skipped, 0 for none. Registers and the memory the
  // passes store to are moved on through `core`, the profile credited; the
  // core then adds the passes' instructions and CPU cycles
  // (PassInstructions() and PassCycles() each), brings the board up to date
  // and calls Skipped.
  uint64_t VisitKey(const PassState& now, board::Cycles clock_period, board::Cycles horizon, SkipCore& core);
  uint64_t PassInstructions() const;
  uint64_t PassCycles() const;
  // After a skip: the state the next pass starts from, and the activity
  // the spinning proof starts over with.
  void Skipped(const PassState& after, uint64_t activity);

  // The pass proof's refusals by kind, each " name count" (the walk's as
  // "walk-name"); empty when there were none.
  std::string Refusals() const;

 private:
  struct Proofs;
  void Mirror();

  std::unique_ptr<Proofs> proofs_;
  // The pass proof's state that every block start looks at, kept here so
  // that the look costs no call.
  bool armed_ = false, recording_ = false;
  uint32_t key_ = 0;
};

}  // namespace sim::emu
