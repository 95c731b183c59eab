// A firmware running on a simulated board: the native build bound to the
// board model, or the ARM image under the emulator. Scenarios, the
// command-line simulators and benchmarks drive both through this interface.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "board/board.h"
#include "sim/common/settingsrecord.h"

namespace sim {

class Target {
 public:
  virtual ~Target() = default;

  virtual board::Board& Board() = 0;

  // Runs the firmware until board time reaches `until`, as fast as the host
  // allows. While the firmware only polls (no board activity), board time
  // jumps to the next scheduled event, never beyond `until`. Returns early
  // only if the firmware faulted.
  virtual void RunUntil(board::Cycles until) = 0;

  // True once the firmware hit a fault (undefined instruction, abort, jump to
  // unmapped memory under the emulator); the report says where.
  virtual bool Faulted() const { return false; }
  virtual std::string FaultReport() const { return {}; }

  // Instructions executed so far (emulator only; 0 for the native build).
  virtual uint64_t Instructions() const { return 0; }

  // Reads `length` bytes of the firmware's variable `symbol` from `offset`
  // on (its counters, for statistics); false if the firmware has no such
  // variable or the bytes cannot be read.
  virtual bool ReadFirmware(const std::string& symbol, uint32_t offset, void* data, size_t length) = 0;

  // Resets the board and starts the firmware over, as the reset button
  // does; false where the target cannot.
  virtual bool ResetBoard() { return false; }

  // Fault: from board time `when` on, the firmware's main program (all but
  // its interrupt handlers) stops as an endless loop in it would stop it;
  // interrupts are still served. Once: after a chip reset (its watchdog's)
  // the firmware runs normally again.
  virtual void HangMainProgramAt(board::Cycles when) = 0;
};

// The firmware compiled for the host, started from main() as a fiber on the
// caller's thread.
// One per process: the firmware's static state is the process's.
std::unique_ptr<Target> MakeNativeTarget(const board::BoardConfig& config);

// The native firmware's settings record: its build's, or as last patched.
SettingsRecord NativeSettingsRecord();
// Replaces the native firmware's settings record; the start-up takes the
// board's settings from it, so it must come before the firmware first runs.
void PatchNativeSettings(const SettingsRecord& record);

// The ARM ELF image executed by the emulator on a fresh board.
std::unique_ptr<Target> MakeEmuTarget(const board::BoardConfig& config, const std::string& elf_path);

}  // namespace sim
