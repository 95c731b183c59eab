// The host as the board's processor: the firmware, compiled for the host,
// runs from FirmwareMain() as a fiber on the caller's thread, and every
// register access it makes goes to one board model through the HostBus*
// functions.
//
// RunUntil() resumes the firmware; the firmware suspends once board time
// reaches the limit. Exactly one of the two runs at any moment, on one
// thread, so a run is deterministic.
//
// A board configured as from reset first runs the firmware's clock start-up
// (ClockInit), as the reset handler does on the chip; the rest of the
// reset handler (stacks, memory controller) has no host counterpart.
//
// At every access the machine
//  - stops with a fault report where the chip's bus would abort or the CPU
//    lock up (Board::LockUp),
//  - performs the access (the board charges its cost in cycles),
//  - takes a pending interrupt when no handler is running (handlers run to
//    completion and do not nest; their own accesses deliver nothing),
//  - once the idle proof holds (idle/idleproof.h: two passes alike, the
//    firmware's state unchanged, no board activity), jumps board time by
//    the whole passes that would end before the next board event and before
//    the limit: they would repeat the last pass exactly, so a run with jumps
//    makes the same accesses at the same board times from then on as one
//    without,
//  - hands control back to the caller once board time reaches the limit.
// Register-free wait loops (idle points) cost time only, so counted delays
// keep their length in board time.
//
// A chip reset the board asks for (its watchdog) starts the firmware over
// at the next access, as Restart() does from outside: the board resets, the
// firmware's data is put back as loaded, and the fiber starts afresh from
// FirmwareEntry; what was on its stack is abandoned. Data the firmware
// keeps in .noinit survives.
// Board sinks and the register trace run on the firmware's stack, inside the
// caller's RunUntil(); they must not call RunUntil() themselves.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "sim/native/fiber.h"
#include "sim/native/idle/idleproof.h"

namespace sim::native {

class Machine {
 public:
  // The process's one machine. Throws std::logic_error when a machine exists
  // already: the firmware's static state belongs to the process.
  static Machine& Create(const board::BoardConfig& config);
  // The machine, or nullptr before Create().
  static Machine* Current();

  board::Board& Board() { return board_; }

  // Caller's side: runs the firmware until board time reaches `until`.
  // Returns at once once the firmware has faulted.
  void RunUntil(board::Cycles until);
  bool Faulted() const { return !fault_.empty(); }
  // Caller's side: the reset button. The board resets, the firmware's
  // writable data is put back as the program was loaded (its zeroed data
  // cleared) and the firmware starts over from its entry, a fault
  // forgotten. False, with nothing changed, once the fast proofs guard
  // pages of that data (ProveFast).
  bool Restart();
  std::string FaultReport() const { return fault_; }
  // Off: board time never jumps, every pass of a wait is run (for checking
  // that jumps change nothing the firmware does).
  void SetIdleJumps(bool on) { idle_jumps_ = on; }
  uint64_t IdleJumps() const { return jumps_; }
  size_t FirmwareDataBytes() const { return proof_.DataBytes(); }
  // Faster idle proofs from now on (IdleProof::ProveFast; a debugger sees
  // the first write to each guarded page as SIGSEGV).
  bool ProveFast() { return proved_fast_ = proof_.ProveFast(fast_guard_, fast_anchor_); }
  // Leaves a part of the fast proofs out (to compare): the write guard, the
  // state taken at once at a known anchor.
  void SetFastProofParts(bool guard, bool known_anchor) {
    fast_guard_ = guard;
    fast_anchor_ = known_anchor;
  }
  uint64_t PagesGuarded() const { return proof_.PagesGuarded(); }
  // Fault: from board time `when` on, the main program (everything but
  // the interrupt handlers) stops at its next access, as an endless loop
  // would stop it; interrupts are still taken. Once: after a reset the
  // firmware runs again.
  void HangMainProgramAt(board::Cycles when) { hang_at_ = when; }

  // Firmware's side (called by the HostBus* functions). `site` is the
  // firmware's return address of the bus call.
  uint32_t Read(uint32_t address, uintptr_t site, const BusEntry& entry);
  void Write(uint32_t address, uint32_t value, uintptr_t site, const BusEntry& entry);
  void WriteVector(uint32_t address, uintptr_t handler, uintptr_t site, const BusEntry& entry);
  void Idle(uintptr_t site, const BusEntry& entry);
  // Ethernet RAM read in place: a pointer into the board's own bytes.
  const uint8_t* Bytes(uint32_t address, uint32_t length);

 private:
  explicit Machine(const board::BoardConfig& config);
  void AfterAccess(uintptr_t site, uint32_t address, bool write, uint32_t value, const BusEntry& entry);
  // An access the chip's bus would abort ends the run with a fault report.
  void CheckAbort(uint32_t address, bool write);
  void JumpPasses(board::Cycles pass);
  void TakeInterrupts();
  [[noreturn]] void Hang(uintptr_t site, const BusEntry& entry);
  // The firmware's data put back as loaded, and the machine's own state as
  // at the start (the board's reset is the caller's).
  void RestoreFirmwareState();
  [[noreturn]] void WatchdogReset();
  static void FirmwareEntry(void* machine);
  [[noreturn]] void Stop(const std::string& report);

  board::Board board_;
  Fiber fiber_;
  IdleProof proof_;
  bool proved_fast_ = false;
  std::vector<uint8_t> loaded_data_;  // the firmware's writable data as loaded, for Restart
  bool in_handler_ = false;
  bool idle_jumps_ = true;
  bool fast_guard_ = true, fast_anchor_ = true;
  uint64_t jumps_ = 0;
  uint64_t last_activity_ = 0;
  uint64_t irq_seen_activity_ = 0;
  bool irq_check_ = true;
  board::Cycles limit_ = 0;
  std::string fault_;
  std::vector<uintptr_t> handlers_;  // every handler the firmware wrote to a VIC vector register
  board::Cycles hang_at_ = board::kNever;
  bool hung_ = false;
};

}  // namespace sim::native
