#include "sim/native/machine.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <thread>

#include "startup/clock.h"
#include "startup/irqvectors.h"

// The firmware's main(), renamed for the host build.
int FirmwareMain();

namespace sim::native {

namespace {

// Never freed: a firmware thread stays blocked in it until the process ends
// (FirmwareMain never returns), so it must outlive every static destructor.
std::atomic<Machine*> the_machine{nullptr};

}  // namespace

Machine& Machine::Create(const board::BoardConfig& config) {
  static std::mutex create_mutex;
  std::lock_guard<std::mutex> lock(create_mutex);
  if (the_machine.load() != nullptr) {
    throw std::logic_error(
        "a native target exists already in this process: the firmware's static state belongs to the "
        "process, so each native run needs a process of its own");
  }
  Machine* machine = new Machine(config);
  the_machine.store(machine);
  return *machine;
}

Machine* Machine::Current() { return the_machine.load(); }

Machine::Machine(const board::BoardConfig& config) : board_(config) { last_activity_ = board_.Activity(); }

void Machine::RunUntil(board::Cycles until) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!fault_.empty() || until <= board_.Now()) return;
  limit_ = until;
  if (!started_) {
    started_ = true;
    std::thread([this] { FirmwareThread(); }).detach();
  }
  firmware_turn_ = true;
  turn_changed_.notify_all();
  turn_changed_.wait(lock, [this] { return !firmware_turn_; });
}

bool Machine::Faulted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !fault_.empty();
}

std::string Machine::FaultReport() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fault_;
}

Machine::Access Machine::KindOf(uint32_t address) {
  return address - board::kEthRamBase < board::kEthRamSize ? Access::kEthernetRam : Access::kRegister;
}

void Machine::CheckAbort(uint32_t address, bool write) {
  if (!board_.Aborts(address)) return;
  char text[160];
  std::snprintf(text, sizeof text, "data abort: word %s 0x%08X, an address the %s does not assign",
                write ? "write to" : "read from", static_cast<unsigned>(address),
                board::ChipName(board_.Config().chip));
  board_.GuestError(address, nullptr, write ? "data abort: write to an unassigned address"
                                            : "data abort: read from an unassigned address");
  Stop(text);
}

uint32_t Machine::Read(uint32_t address) {
  CheckAbort(address, false);
  uint32_t value = board_.Read(address);
  AfterAccess(KindOf(address));
  return value;
}

void Machine::Write(uint32_t address, uint32_t value) {
  CheckAbort(address, true);
  board_.Write(address, value);
  AfterAccess(KindOf(address));
}

void Machine::WriteVector(uint32_t address, uintptr_t handler) {
  CheckAbort(address, true);
  board_.WriteVector(address, handler);
  AfterAccess(Access::kRegister);
}

void Machine::Idle() {
  board_.IdlePoint();
  AfterAccess(Access::kIdlePoint);
}

void Machine::AfterAccess(Access access) {
  if (!in_handler_) TakeInterrupts();
  else board_.IrqEntered(false);  // a handler runs with IRQ masked: a late mask is not seen
  const uint64_t activity = board_.Activity();
  if (activity != last_activity_ || access == Access::kEthernetRam) {
    last_activity_ = activity;
    quiet_accesses_ = 0;
  } else if (access == Access::kRegister && ++quiet_accesses_ >= kIdleAccesses) {
    quiet_accesses_ = 0;
    board_.AdvanceTo(std::min(board_.NextEventTime(), limit_));
  }
  if (board_.Now() >= limit_) YieldToCaller();
}

void Machine::TakeInterrupts() {
  while (board_.IrqAsserted()) {
    board_.IrqEntered();
    // The image's IRQ entry (IRQ_Handler in LPC2300.S) returns at once when
    // VICIRQStatus is zero, without reading VICVectAddr: so does this one.
    if (!board_.IrqPending()) continue;
    uintptr_t handler = board_.AcknowledgeIrq();
    if (handler == 0) Stop("interrupt taken with no handler in its VIC vector address register");
    in_handler_ = true;
    reinterpret_cast<IRQHandlerProcT>(handler)();
    in_handler_ = false;
  }
}

void Machine::YieldToCaller() {
  std::unique_lock<std::mutex> lock(mutex_);
  firmware_turn_ = false;
  turn_changed_.notify_all();
  turn_changed_.wait(lock, [this] { return firmware_turn_; });
}

void Machine::FirmwareThread() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    turn_changed_.wait(lock, [this] { return firmware_turn_; });
  }
  // A board as from reset (not as the start-up leaves it) gets the clock
  // start-up the reset handler runs on the chip.
  if (!board_.Config().after_startup && !ClockInit()) {
    Stop("ClockFault: the clock start-up gave up (oscillator or PLL)");
  }
  FirmwareMain();
  Stop("the firmware returned from main()");
}

void Machine::Stop(const std::string& report) {
  std::unique_lock<std::mutex> lock(mutex_);
  fault_ = report;
  firmware_turn_ = false;
  turn_changed_.notify_all();
  // The firmware thread never runs again; RunUntil returns at once from now on.
  turn_changed_.wait(lock, [] { return false; });
  std::terminate();  // not reached
}

}  // namespace sim::native

// The firmware's register access layer on the host.
namespace {

sim::native::Machine& BusMachine() {
  sim::native::Machine* machine = sim::native::Machine::Current();
  if (machine == nullptr) {
    std::fputs("zorilan: a register access with no native target\n", stderr);
    std::abort();
  }
  return *machine;
}

}  // namespace

extern "C" ULONG HostBusRead(ULONG Address) { return BusMachine().Read(Address); }

extern "C" void HostBusWrite(ULONG Address, ULONG Value) { BusMachine().Write(Address, Value); }

extern "C" void HostBusIdle(void) { BusMachine().Idle(); }

extern "C" void HostBusWriteVector(ULONG Address, IRQHandlerProcT Handler) {
  BusMachine().WriteVector(Address, reinterpret_cast<uintptr_t>(Handler));
}
