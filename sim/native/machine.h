// The host as the board's processor: the firmware, compiled for the host,
// runs from FirmwareMain() on a thread of its own, and every register access
// it makes goes to one board model through the HostBus* functions.
//
// The firmware thread and the caller of RunUntil() hand control to each other
// (mutex and condition variable): exactly one of them runs at any moment, so
// a run is deterministic and the board never sees two threads.
//
// A board configured as from reset first runs the firmware's clock start-up
// (ClockInit), as the reset handler does on the chip; the rest of the
// reset handler (stacks, memory controller) has no host counterpart.
//
// At every access the machine
//  - stops with a fault report where the chip's bus would abort,
//  - performs the access (the board charges its cost in cycles),
//  - takes a pending interrupt when no handler is running (handlers run to
//    completion and do not nest; their own accesses deliver nothing),
//  - jumps board time to the next board event once the firmware has made
//    kIdleAccesses register accesses in a row without any board activity (it
//    is only polling, so nothing it can see changes before that event); an
//    Ethernet RAM access is part of a frame copy, progress rather than
//    polling, and starts the count again,
//  - hands control back to the caller once board time reaches the limit.
// Register-free wait loops (idle points) cost time only and are not counted,
// so counted delays keep their length in board time.
// Board sinks and the register trace run on the firmware thread, inside the
// caller's RunUntil(); they must not call RunUntil() themselves.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "board/board.h"

namespace sim::native {

// Register accesses in a row without board activity after which the
// firmware counts as polling. An idle main-loop pass makes a handful; filling
// the serial output ring makes two per character (masking and unmasking
// UART0), up to 254 for a full ring, and must not count as waiting.
constexpr unsigned kIdleAccesses = 256;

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
  bool Faulted() const;
  std::string FaultReport() const;

  // Firmware's side (called by the HostBus* functions on the firmware thread).
  uint32_t Read(uint32_t address);
  void Write(uint32_t address, uint32_t value);
  void WriteVector(uint32_t address, uintptr_t handler);
  void Idle();

 private:
  explicit Machine(const board::BoardConfig& config);
  enum class Access : uint8_t { kRegister, kEthernetRam, kIdlePoint };
  static Access KindOf(uint32_t address);
  void AfterAccess(Access access);
  // An access the chip's bus would abort ends the run with a fault report.
  void CheckAbort(uint32_t address, bool write);
  void TakeInterrupts();
  void YieldToCaller();
  void FirmwareThread();
  [[noreturn]] void Stop(const std::string& report);

  board::Board board_;
  // Firmware-thread state.
  bool in_handler_ = false;
  uint64_t last_activity_ = 0;
  unsigned quiet_accesses_ = 0;
  // Hand-off state, guarded by mutex_.
  mutable std::mutex mutex_;
  std::condition_variable turn_changed_;
  bool firmware_turn_ = false;
  bool started_ = false;
  board::Cycles limit_ = 0;
  std::string fault_;
};

}  // namespace sim::native
