#include "sim/native/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "startup/clock.h"
#include "startup/system.h"
#include "startup/irqvectors.h"

#include "sim/native/idle/firmwarestate.h"

// The firmware's main(), renamed for the host build.
int FirmwareMain();

namespace sim::native {

namespace {

// Room for the firmware's stack, committed only as it grows (sanitizer
// builds use far more than the chip's kilobyte).
constexpr size_t kFirmwareStack = 8u << 20;

// Never freed: the firmware's fiber holds frames on its stack until the
// process ends (FirmwareMain never returns).
Machine* the_machine = nullptr;

// The firmware's data holds AddressSanitizer's red zones between its
// variables (and free frame slots poisoned): it is copied and cleared
// unchecked, byte by byte through a volatile pointer so that no (checked)
// library call takes the loop's place.
ZORILAN_UNCHECKED void CopyUnchecked(uint8_t* to, const uint8_t* from, size_t size) {
  volatile uint8_t* out = to;
  for (size_t i = 0; i < size; ++i) out[i] = from[i];
}
ZORILAN_UNCHECKED void ClearUnchecked(uint8_t* to, size_t size) {
  volatile uint8_t* out = to;
  for (size_t i = 0; i < size; ++i) out[i] = 0;
}

}  // namespace

Machine& Machine::Create(const board::BoardConfig& config) {
  if (the_machine != nullptr) {
    throw std::logic_error(
        "a native target exists already in this process: the firmware's static state belongs to the "
        "process, so each native run needs a process of its own");
  }
  the_machine = new Machine(config);
  return *the_machine;
}

Machine* Machine::Current() { return the_machine; }

Machine::Machine(const board::BoardConfig& config)
    : board_(config),
      fiber_(kFirmwareStack, &Machine::FirmwareEntry, this),
      proof_(fiber_.StackTop()),
      loaded_data_(FirmwareDataSize()) {
  CopyUnchecked(loaded_data_.data(), zorilan_fw_data_begin, loaded_data_.size());
  last_activity_ = board_.Activity();
}

void Machine::RestoreFirmwareState() {
  CopyUnchecked(zorilan_fw_data_begin, loaded_data_.data(), loaded_data_.size());
  ClearUnchecked(zorilan_fw_bss_begin, FirmwareBssSize());
  ClearUnchecked(zorilan_fw_pages_begin, FirmwarePagesSize());
  fault_.clear();
  in_handler_ = false;
  hung_ = false;
  handlers_.clear();
  irq_check_ = true;
  last_activity_ = irq_seen_activity_ = board_.Activity();
  proof_.Reset();
}

bool Machine::Restart() {
  if (proved_fast_) return false;
  board_.Reset();
  RestoreFirmwareState();
  fiber_.Restart();
  return true;
}

// From within the fiber, at the access after the watchdog's time-out: the
// chip's reset, with WDTOF left set, and the firmware afresh.
void Machine::WatchdogReset() {
  board_.Reset(board::ResetCause::kWatchdog);
  RestoreFirmwareState();
  fiber_.RestartFromWithin();
}

void Machine::RunUntil(board::Cycles until) {
  if (Faulted() || until <= board_.Now()) return;
  limit_ = until;
  fiber_.Resume();
}

void Machine::CheckAbort(uint32_t address, bool write) {
  if (!board_.Aborts(address)) return;
  char text[160];
  std::snprintf(text, sizeof text, "data abort: word %s 0x%08X, an address the %s does not assign",
                write ? "write to" : "read from", static_cast<unsigned>(address),
                board::ChipName(board_.Config().chip));
  board_.GuestError(address, nullptr,
                    write ? "data abort: write to an unassigned address"
                          : "data abort: read from an unassigned address");
  Stop(text);
}

uint32_t Machine::Read(uint32_t address, uintptr_t site, const BusEntry& entry) {
  CheckAbort(address, false);
  uint32_t value = board_.Read(address);
  AfterAccess(site, address, false, value, entry);
  return value;
}

void Machine::Write(uint32_t address, uint32_t value, uintptr_t site, const BusEntry& entry) {
  CheckAbort(address, true);
  board_.Write(address, value);
  AfterAccess(site, address, true, value, entry);
}

void Machine::WriteVector(uint32_t address, uintptr_t handler, uintptr_t site, const BusEntry& entry) {
  CheckAbort(address, true);
  if (std::find(handlers_.begin(), handlers_.end(), handler) == handlers_.end()) handlers_.push_back(handler);
  board_.WriteVector(address, handler);
  AfterAccess(site, address, true, static_cast<uint32_t>(handler), entry);
}

const uint8_t* Machine::Bytes(uint32_t address, uint32_t length) {
  const uint64_t offset = uint64_t{address} - board::kEthRamBase;
  if (address < board::kEthRamBase || offset + length > board::kEthRamSize) {
    char text[128];
    std::snprintf(text, sizeof text, "bytes 0x%08X..+%u read in place: not all in the Ethernet RAM",
                  static_cast<unsigned>(address), static_cast<unsigned>(length));
    Stop(text);
  }
  return board_.EthernetRam() + offset;
}

void Machine::Idle(uintptr_t site, const BusEntry& entry) {
  board_.IdlePoint();
  AfterAccess(site, 0, false, 0, entry);
}

void Machine::AfterAccess(uintptr_t site, uint32_t address, bool write, uint32_t value, const BusEntry& entry) {
  if (!board_.LockUp().empty()) Stop(board_.LockUp());
  if (board_.ResetRequested()) WatchdogReset();
  // The VIC's output changes only with board activity or a write to the
  // VIC (its masks count as no activity): only then is it looked at, until
  // a look outside a handler finds nothing to take.
  if (board_.Activity() != irq_seen_activity_ || (write && address >= board::kVicBase)) irq_check_ = true;
  if (in_handler_) {
    board_.IrqEntered(false);  // a handler runs with IRQ masked: a late mask is not seen
  } else if (irq_check_) {
    TakeInterrupts();
    irq_check_ = false;
    irq_seen_activity_ = board_.Activity();
  }
  const uint64_t activity = board_.Activity();
  if (activity != last_activity_) {
    last_activity_ = activity;
    proof_.Reset();
  } else if (!in_handler_ && idle_jumps_) {
    if (const board::Cycles pass = proof_.Step(site, address, write, value, entry, board_.Now())) JumpPasses(pass);
  }
  if (board_.Now() >= limit_) fiber_.Suspend();
  if (!in_handler_ && !hung_ && board_.Now() >= hang_at_) Hang(site, entry);
}

// The main program stands in an endless loop of idle points at its last
// access; interrupts are taken, time jumps as over any idle loop, and a
// reset ends it.
void Machine::Hang(uintptr_t site, const BusEntry& entry) {
  hang_at_ = board::kNever;
  hung_ = true;
  for (;;) {
    board_.IdlePoint();
    AfterAccess(site, 0, false, 0, entry);
  }
}

// Skips the passes whose every access ends before the next board event and
// before the limit: the access that would meet the event (or reach the
// limit) is then made at the very board time it would have been made at.
void Machine::JumpPasses(board::Cycles pass) {
  const board::Cycles now = board_.Now(), bound = std::min(board_.NextEventTime(), limit_);
  if (bound <= now + pass) return;
  const board::Cycles passes = (bound - 1 - now) / pass;
  ++jumps_;
  board_.AdvanceTo(now + passes * pass);
  proof_.Jumped(board_.Now());
}

void Machine::TakeInterrupts() {
  while (board_.IrqAsserted()) {
    board_.IrqEntered();
    // The image's IRQ entry (IRQ_Handler in LPC2300.S) returns at once when
    // VICIRQStatus is zero, without reading VICVectAddr: so does this one.
    if (!board_.IrqPending()) continue;
    uintptr_t handler = board_.AcknowledgeIrq();
    if (handler == 0) Stop("interrupt taken with no handler in its VIC vector address register");
    // A vector the firmware never installed (one a boot loader left) holds
    // no host function: on the chip the core would jump there.
    if (std::find(handlers_.begin(), handlers_.end(), handler) == handlers_.end()) {
      char text[120];
      std::snprintf(text, sizeof text, "interrupt vectored to 0x%08llX, where the firmware installed no handler",
                    static_cast<unsigned long long>(handler));
      Stop(text);
    }
    in_handler_ = true;
    reinterpret_cast<IRQHandlerProcT>(handler)();
    in_handler_ = false;
  }
}

void Machine::FirmwareEntry(void* machine) {
  Machine& m = *static_cast<Machine*>(machine);
  // A board as from reset (not as the start-up leaves it) gets what the
  // reset handler runs on the chip before the stacks: the VIC made quiet,
  // then the clock start-up.
  if (!m.board_.Config().after_startup) {
    QuiesceVIC();
    if (!ClockInit()) m.Stop("ClockFault: the clock start-up gave up (oscillator or PLL)");
  }
  FirmwareMain();
  m.Stop("the firmware returned from main()");
}

void Machine::Stop(const std::string& report) {
  fault_ = report;
  // The firmware never runs again; RunUntil returns at once from now on.
  fiber_.Finish();
}

}  // namespace sim::native

// The firmware's register access layer on the host. Each entry notes where
// the firmware's frames begin and the registers a call preserves, as the
// firmware's code held them (the idle proof compares them); the note lives
// at a fixed address so that taking it needs no register of its own.
namespace {

sim::native::BusEntry bus_entry;

#if defined(__x86_64__)
#define ZORILAN_NOTE_REGISTERS() \
  __asm__ volatile("mov %%rbx, %0\n\tmov %%r12, %1\n\tmov %%r13, %2\n\tmov %%r14, %3\n\tmov %%r15, %4" \
                   : "=m"(bus_entry.registers[0]), "=m"(bus_entry.registers[1]), "=m"(bus_entry.registers[2]), \
                     "=m"(bus_entry.registers[3]), "=m"(bus_entry.registers[4]))
#elif defined(__aarch64__)
#define ZORILAN_NOTE_REGISTERS() \
  __asm__ volatile( \
      "str x19, %0\n\tstr x20, %1\n\tstr x21, %2\n\tstr x22, %3\n\tstr x23, %4\n\t" \
      "str x24, %5\n\tstr x25, %6\n\tstr x26, %7\n\tstr x27, %8\n\tstr x28, %9" \
      : "=m"(bus_entry.registers[0]), "=m"(bus_entry.registers[1]), "=m"(bus_entry.registers[2]), \
        "=m"(bus_entry.registers[3]), "=m"(bus_entry.registers[4]), "=m"(bus_entry.registers[5]), \
        "=m"(bus_entry.registers[6]), "=m"(bus_entry.registers[7]), "=m"(bus_entry.registers[8]), \
        "=m"(bus_entry.registers[9]))
#else
#error "the idle proof needs the callee-saved registers of this architecture"
#endif

#define ZORILAN_BUS_ENTRY() \
  ZORILAN_NOTE_REGISTERS(); \
  bus_entry.frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)); \
  const uintptr_t site = reinterpret_cast<uintptr_t>(__builtin_return_address(0))

sim::native::Machine& BusMachine() {
  sim::native::Machine* machine = sim::native::Machine::Current();
  if (machine == nullptr) {
    std::fputs("zorilan: a register access with no native target\n", stderr);
    std::abort();
  }
  return *machine;
}

}  // namespace

extern "C" ULONG HostBusRead(ULONG Address) {
  ZORILAN_BUS_ENTRY();
  return BusMachine().Read(Address, site, bus_entry);
}

extern "C" void HostBusWrite(ULONG Address, ULONG Value) {
  ZORILAN_BUS_ENTRY();
  BusMachine().Write(Address, Value, site, bus_entry);
}

extern "C" void HostBusIdle(void) {
  ZORILAN_BUS_ENTRY();
  BusMachine().Idle(site, bus_entry);
}

// Bytes read in place (BusBytes): the board's own Ethernet RAM, which the
// firmware reads between two accesses as the chip's core does. A range
// outside it is a fault of the firmware.
extern "C" const UCHAR* HostBusBytes(ULONG Address, ULONG Length) { return BusMachine().Bytes(Address, Length); }

extern "C" void HostBusWriteVector(ULONG Address, IRQHandlerProcT Handler) {
  ZORILAN_BUS_ENTRY();
  BusMachine().WriteVector(Address, reinterpret_cast<uintptr_t>(Handler), site, bus_entry);
}
