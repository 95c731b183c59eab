// The ARM image under the CPU emulator (unicorn, an ARMv4T core) on the
// board model: sim::MakeEmuTarget, plus what tests and benchmarks need
// beyond sim::Target (registers, memory, per-function instruction counts).
// Implemented by sim::emu::Core (core.h and the units it lists).
//
// Time: CPU cycles, each Board::CpuClockPeriod() cycles of board time (1 at
// 48 MHz, 12 on the 4 MHz internal oscillator after reset). With cycle
// timing (EmuOptions::timing, the default) the ARM7TDMI's cycles per
// instruction class with the wait states of flash through the memory
// accelerator and of the buses (sim/emu/cycles/cyclemodel.h); with flat
// timing every executed instruction costs kCyclesPerInstruction of them.
// Where a
// register write changes the CPU clock, the instructions after it in the
// same block still run at the old clock (a few instructions at each of the
// start-up's clock changes). Instructions and their cycles are counted per
// translated block when the block starts (a block the emulator stops in
// front of is not counted; a block cut short by a fault counts up to the
// faulting instruction), so Instructions() is exact at every point where
// RunUntil() returns.
//
// Interrupts are taken between blocks. While the firmware provably spins
// (a branch to itself, or a polling loop whose registers, RAM and register
// reads repeat exactly with no board activity) board time jumps to the next
// board event; counted waits therefore run as written. A loop that starts
// something on the board and waits for it in every pass (a PHY management
// transfer) skips whole passes where they provably repeat
// (EmuOptions::skip_passes), ending or timing out at the very instruction
// and board time it would running.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "sim/common/target.h"

namespace sim {

namespace emu {
class DebugCore;
}

// What stopped the core, for a debugger's signal.
enum class FaultKind : uint8_t {
  kNone,
  kUndefinedInstruction,
  kMemory,     // unmapped or read-only memory, a jump to where no code is
  kAlignment,  // unaligned word or halfword access (with check_alignment)
  kException,  // SWI, BKPT or another exception the firmware has no use for
};

// Flat timing's charge. An ARM7TDMI running from flash through the memory
// accelerator averages about two cycles per instruction: data-processing
// instructions take one, loads three, stores two, taken branches three, and
// compiled code is roughly half the former.
constexpr board::Cycles kCyclesPerInstruction = 2;

// How executed code turns into CPU cycles.
enum class Timing : uint8_t {
  kFlat,    // kCyclesPerInstruction per instruction
  kCycles,  // the cycle model (sim/emu/cycles/cyclemodel.h): the default
};

// Wait states of one access under cycle timing, by where it goes. The
// manual gives no figure for the buses; these are what the model assumes:
// the CPU reaches the AHB through a bridge from its local bus (one cycle
// more than local SRAM), and the APB through a second bridge behind it.
struct WaitStates {
  unsigned eth_ram = 1;  // the Ethernet RAM (on the AHB)
  unsigned ahb = 1;      // registers on the AHB: the Ethernet controller, the VIC
  unsigned apb = 2;      // registers behind the AHB-to-APB bridge: UART, timers, system control
};

struct EmuOptions {
  // Stop with a fault at a word or halfword access to an unaligned address.
  // An ARM7TDMI rotates an unaligned word load (and ignores the low address
  // bits of a store) where the emulator does not, so code relying on it
  // would behave differently here. Costs a hook on every load and store.
  bool check_alignment = false;
  // Prove spinning sooner after board activity: the candidate access is
  // taken after one quiet access instead of eight and the memory is kept
  // from the candidate's first visit on, so two passes of a polling loop
  // repeating exactly suffice instead of three; and one suffices when its
  // register accesses are those of a pass of a loop proved spinning at the
  // same access before (the main loop after each timer tick).
  // Board time then jumps at another point of an idle stretch, which
  // changes the instruction count there and the time at which the firmware
  // sees an event that comes while it settles: meant for runs whose board
  // time follows the host clock, not for exact virtual-time runs.
  bool quick_idle = false;
  // Start with the clocks as the start-up code leaves them (48 MHz, the
  // board's after-start-up state) instead of as after reset: for programs
  // that have no clock start-up of their own.
  bool clocks_started = false;
  // Skip passes of loops that wait for board activity they start
  // themselves (a PHY management transfer per pass) while their passes
  // provably repeat (sim/emu/skip/passproof.h): registers, memory, the
  // instruction count and board time advance as running the passes would,
  // up to the next board event or the loop's own exit compare. Off while a
  // debugger, a block observer or a register trace looks, since those see
  // every pass; zorilan-emu turns it off with ZORILAN_EMU_NO_SKIP=1.
  bool skip_passes = true;
  // Jump board time over polling loops the spinning proof shows to repeat
  // exactly (sim/emu/skip/spinproof.h); a branch to itself jumps either
  // way. zorilan-emu turns it off with ZORILAN_EMU_NO_SPIN=1, to compare.
  bool prove_spinning = true;
  Timing timing = Timing::kCycles;
  WaitStates waits;  // under Timing::kCycles
  // Flashed in place of the image's settings record (zorilan-emu --set):
  // the image file stays as it is.
  std::optional<SettingsRecord> settings_record;
};

// Instructions executed in one function while profiling was on.
struct FunctionCount {
  std::string name;  // demangled; "?" for code outside every function symbol
  uint32_t address = 0;
  uint64_t instructions = 0;
};

// Instructions executed in blocks that start at one address.
struct BlockCount {
  uint32_t address = 0;
  uint64_t instructions = 0;
};

class EmuTarget : public Target {
 public:
  // Register n: 0 to 15 are r0 to r15 of the current mode, 16 is CPSR,
  // 17 the current mode's SPSR.
  virtual uint32_t ReadRegister(unsigned n) = 0;
  // CPU cycles executed so far (kCyclesPerInstruction per instruction with
  // flat timing); like Instructions(), a block counts when it starts.
  virtual uint64_t CpuCycles() const = 0;
  // Reads emulated memory (flash, SRAM, Ethernet RAM); false if unmapped.
  virtual bool ReadMemory(uint32_t address, void* data, size_t length) = 0;

  // Per-function instruction counts. Off by default (it slows emulation);
  // turning it off keeps the counts gathered so far. A block is credited to
  // the function it starts in.
  virtual void SetProfiling(bool on) = 0;
  virtual void ClearProfile() = 0;
  virtual std::vector<FunctionCount> Profile() const = 0;    // most instructions first, zero counts left out
  virtual std::vector<BlockCount> BlockProfile() const = 0;  // by address

  // Called at the start of every block that runs, with the instructions
  // executed before it (slows emulation; nullptr removes it). Registers read
  // from inside it are those at the block's start, except PC: use `address`.
  using BlockObserver = std::function<void(uint32_t address, uint64_t instructions)>;
  virtual void SetBlockObserver(BlockObserver observer) = 0;

  // A symbol's address (functions first, then other labels), by its table
  // name, its demangled name or that without parameters ("SysTimerPool");
  // false if the image has no such symbol.
  virtual bool SymbolAddress(const std::string& name, uint32_t* address) const = 0;

  // How often board time jumped ahead because the firmware was spinning.
  virtual uint64_t IdleJumps() const = 0;
  // Off: board time never jumps, every pass of a wait is run (a measurement
  // of how long the firmware's passes take sees each one whole).
  virtual void SetIdleJumps(bool on) = 0;
  // How often passes of a loop were skipped (EmuOptions::skip_passes), how
  // many passes that was, and the peripheral accesses actually emulated.
  virtual uint64_t PassSkips() const = 0;
  virtual uint64_t PassesSkipped() const = 0;
  virtual uint64_t PeripheralAccesses() const = 0;
  // One line: the figures above and the pass proof's refusals by kind.
  virtual std::string PassReport() const = 0;
  // Data aborts taken: loads and stores to addresses nothing answers (an
  // unassigned peripheral range of the chip, unmapped memory), each entered
  // through the image's data abort vector as on the chip.
  virtual uint64_t DataAborts() const = 0;

  // ---- debugger (sim/emu/gdb) ----
  // Breakpoints, watchpoints, steps: set up on first use; until then the
  // core runs with no debug hooks at all.
  virtual emu::DebugCore& Debug() = 0;
  // The last RunUntil returned early for the debugger (Debug().LastStop()).
  virtual bool DebugStopped() const = 0;
  virtual FaultKind LastFault() const = 0;
  // Forgets the fault: the core goes on at the faulting instruction (or at
  // the address a jump went to), as the debugger may have changed things.
  virtual void ClearFault() = 0;
  // As ReadRegister numbers them (17, SPSR, only in a mode that has one).
  virtual void WriteRegister(unsigned n, uint32_t value) = 0;
  // Memory as a debugger sees it: flash, SRAM, Ethernet RAM, peripheral
  // registers (read through the board's side-effect-free peek, written as
  // the CPU writes them). False where nothing answers; flash is writable.
  virtual bool PeekMemory(uint32_t address, uint8_t* data, size_t length) = 0;
  virtual bool PokeMemory(uint32_t address, const uint8_t* data, size_t length) = 0;
  // A board reset (Board::Reset) with the core at the reset vector in
  // supervisor mode, interrupts masked; memory keeps its contents.
  virtual void Reset() = 0;
};

// The settings record of the ARM image at `elf_path` (0xFF bytes where it
// stores none). Throws std::runtime_error as MakeEmulator does.
SettingsRecord ImageSettingsRecord(const std::string& elf_path);

// Loads the image and powers the board on as from reset. Throws
// std::runtime_error if the image cannot be used (unreadable, not an ARM
// executable, bytes outside flash, or a vector checksum the boot loader
// would refuse).
std::unique_ptr<EmuTarget> MakeEmulator(const board::BoardConfig& config, const std::string& elf_path,
                                        const EmuOptions& options = EmuOptions{});

}  // namespace sim
