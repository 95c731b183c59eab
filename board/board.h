// The simulated LPC23xx board: the peripherals the firmware touches (system
// control block, pin connect block, external memory controller, VIC,
// watchdog, Timer0/1, UART0, EMAC with its 16 KB Ethernet RAM) and the DP83848C PHY,
// behind one bus, with one clock.
//
// Time is counted in cycles of 48 MHz, the CPU clock the start-up sets (the
// peripheral clock is then CCLK/4, 12 MHz), so 4.8 ms ticks (230,400
// cycles), UART character times and ARP lifetimes are exact integers. The
// CPU clock itself follows the system control block: from reset the 4 MHz
// internal oscillator (12 board cycles per CPU cycle), the selected source
// through CCLKCFG while the PLL is bypassed, the PLL's output once it is
// connected; CpuClockPeriod() says how many board cycles one CPU cycle
// takes now, and every CPU-clocked model (timers, UART, the simulators'
// instruction time) follows it. Every bus access is a synchronisation point:
// the models are always caught up to Now().
//
// This header is the contract between the board and the two simulators
// (native firmware on the host, ARM image under an emulator) and the tests.
// It depends on nothing in firmware/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/addressmap.h"
#include "board/guesterrors.h"

namespace board {

using Cycles = uint64_t;
constexpr Cycles kCpuHz = 48'000'000;
constexpr Cycles kPclkDivider = 4;  // every peripheral clock is CCLK/4
constexpr Cycles kNever = UINT64_MAX;

constexpr Cycles CyclesFromMicros(uint64_t us) { return us * (kCpuHz / 1'000'000); }
constexpr Cycles CyclesFromMillis(uint64_t ms) { return ms * (kCpuHz / 1'000); }

// Start-up timing of the clock sources: SCS bit 6 (oscillator ready) comes
// this long after SCS bit 5 is set; PLLSTAT PLOCK this long after a feed that
// enables the PLL or changes its configuration.
constexpr Cycles kOscillatorStartTime = CyclesFromMicros(1000);
constexpr Cycles kPllLockTime = CyclesFromMicros(200);
// One management transfer on MDC/MDIO: 32 preamble bits (unless MCFG
// suppresses them) and a 32-bit frame, at host clock / MCFG divider.
constexpr unsigned kMiiPreamblePeriods = 32, kMiiFramePeriods = 32;
// The DP83848C samples MDIO at up to 25 MHz; a faster MDC reads as nobody
// driving the line. IEEE 802.3 limits MDC to 2.5 MHz, and the board's traces
// and pull-ups are sized for that: a faster one is a guest error.
constexpr uint64_t kMdcMaxHz = 25'000'000, kMdcStandardHz = 2'500'000;
// A write to MCMD or MWTD is posted: MIND shows BUSY only this many CPU
// cycles after it. The manual gives no figure; the model takes a delay
// longer than one access of the native simulator, so a firmware that polls
// MIND at once sees it clear on both targets.
constexpr Cycles kMiiBusyDelay = 32;
// Module ID of the controller revisions (0xFFC).
constexpr uint32_t kEmacModuleIdOld = 0x39022000u, kEmacModuleIdNew = 0x39022101u;

// What the PHY model does. Defaults: a DP83848C that comes out of reset after
// a short while and auto-negotiates 100 Mbit/s full duplex in kAutonegTime.
struct PhyConfig {
  bool present = true;                           // absent: every management read gives 0xFFFF
  bool link = true;                              // a link partner is there
  bool partner_100mbit = true;                   // speed the link settles at (auto-negotiation)
  bool partner_full_duplex = true;               // duplex the link settles at (auto-negotiation)
  Cycles reset_time = CyclesFromMicros(500);     // BMCR reset bit self-clears after this
  Cycles autoneg_time = CyclesFromMillis(1500);  // from writing BMCR with AN enabled to AN complete
  uint16_t idr2 = 0x5C90;                        // revision bits 3:0 may vary
  unsigned address = 1;                          // management address from the board's straps (0-31)
  // Cable changes at board times: plugged in (with the partner mode given,
  // or the present one) or pulled out, in time order.
  struct CableChange {
    Cycles at;
    bool plug;
    bool set_mode;  // plug only: the partner mode below applies from then on
    bool partner_100mbit;
    bool partner_full_duplex;
  };
  std::vector<CableChange> cable_changes;
};

// The vector a boot loader leaves in the VIC (boot_loader_vic): an address
// in the boot block (0x7FFFE000-0x7FFFFFFF), which holds no code of the image.
constexpr uint32_t kStaleVector = 0x7FFFE040u;

// Fatal errors of the Ethernet controller's DMA, injected at board times.
// The first frame whose reception ends at or after a fatal_overrun_at time
// meets a stalled receive status flow: its first fragment is written
// without LastFrag, IntStatus RxOverrun is set and the receive DMA stores
// nothing more until Command RxReset. The first frame whose transmission
// ends at or after a fatal_underrun_at time does not reach the wire:
// IntStatus TxUnderrun is set and the transmit DMA sends nothing more
// until Command TxReset. Each time is used once.
struct EmacConfig {
  std::vector<Cycles> fatal_overrun_at;
  std::vector<Cycles> fatal_underrun_at;
};

// What VICVectAddr reads when the core takes an IRQ with nothing pending.
enum class SpuriousVector : uint8_t { kZero, kStale };
// The chip on the board: the 100-pin LPC2368 has no external memory
// controller (its address range is unassigned) and no pins for it; the
// 144-pin LPC2378 has both.
enum class Chip : uint8_t { kLPC2368, kLPC2378 };
const char* ChipName(Chip chip);

struct BoardConfig {
  PhyConfig phy;
  EmacConfig emac;
  Chip chip = Chip::kLPC2368;
  bool old_emac_revision = false;  // module ID reads 0x39022000 instead of a later revision
  // Late mask: on the chip a request seen by the core in the instruction
  // before a VICIntEnClr write that masks it still makes the core take the
  // IRQ exception, with nothing left to serve. With this option every such
  // write that masks an enabled source makes the core take an IRQ right
  // after it (the worst case, so that a test meets it on every pass), and
  // VICVectAddr then reads as `spurious_vector` says.
  bool late_mask_irq = false;
  SpuriousVector spurious_vector = SpuriousVector::kZero;
  // Start as the chip stands after reset (emulator, which runs the start-up
  // code) or as the start-up code leaves it: PLL locked and connected,
  // 48 MHz, timers/UART/EMC powered (native firmware, which has no start-up).
  bool after_startup = true;
  // With after_startup false: start as the boot loader (its "Go" command)
  // or a debugger reset may leave the chip: the PLL running from the
  // internal oscillator (M = 36, N = 1: 288 MHz), enabled, locked and
  // connected, the CPU at 24 MHz (CCLKCFG 11), the memory accelerator fully
  // on (MAMCR 2, MAMTIM 2); everything else as after reset.
  bool boot_loader_clock = false;
  // With after_startup false: the VIC as a boot loader (or the firmware
  // before a debugger reset) may leave it: UART0 (channel 6) enabled, its
  // software interrupt pending and its vector pointing into the boot block
  // (kStaleVector), where no code of the image is.
  bool boot_loader_vic = false;
  // A clock source that never comes: no crystal on the main oscillator pins
  // (SCS never shows the oscillator ready), or a PLL that never locks
  // (PLLSTAT PLOCK stays clear): the start-up must give up, not hang.
  bool no_crystal = false;
  bool pll_never_locks = false;
  // The RMII reference clock never reaches ENET_REF_CLK (P1.15): the first
  // access to the Ethernet controller locks the CPU up, however the pins
  // are set.
  bool no_reference_clock = false;
  // Cost of one bus access in CPU cycles: the native simulator's stand-in
  // for the instructions between accesses. The emulator counts instructions
  // itself and sets 0.
  Cycles cycles_per_access = 20;
  Cycles cycles_per_idle_point = 4;  // one pass of a register-free wait loop
};

// What made a chip reset.
enum class ResetCause : uint8_t { kExternal, kWatchdog };

struct Stats {
  uint64_t frames_in = 0;             // frames offered to the controller from the wire
  uint64_t frames_out = 0;            // frames the controller transmitted
  uint64_t frames_dropped = 0;        // offered frames the controller could not store whole (ring full, filter, off)
  uint64_t frames_filtered = 0;       // of those, refused by the receive filter or receiver off
  uint64_t serial_in = 0;             // characters received on RXD0
  uint64_t serial_out = 0;            // characters sent on TXD0
  uint64_t serial_overruns = 0;       // characters lost because the receive FIFO was full
  uint64_t irqs = 0;                  // interrupts acknowledged at the VIC (VICVectAddr read)
  uint64_t spurious_irqs = 0;         // IRQs the core took after a late mask, with nothing to serve
  uint64_t frames_overrun = 0;        // offered frames lost whole: no free receive descriptor at all (RxError)
  uint64_t frames_no_descriptor = 0;  // offered frames cut short: too few free descriptors (NoDescriptor, RxError)
  uint64_t rx_fatal_overruns = 0;     // fatal receive overruns: the receive DMA stopped until RxReset
  uint64_t frames_rx_stopped = 0;     // offered frames lost while the receive DMA was stopped
  uint64_t tx_fatal_underruns = 0;    // fatal transmit underruns, each losing the frame on its way out
  uint64_t frames_collided = 0;       // frames lost to a duplex or speed mismatch (both directions)
  uint64_t late_collisions = 0;       // transmit status words that reported a late collision
  uint64_t mii_commands_lost = 0;     // MCMD/MWTD writes while a management transfer was still running
  uint64_t watchdog_resets = 0;       // chip resets the watchdog made (time-out or broken feed with WDRESET)
  uint64_t guest_errors = 0;          // accesses the chip would not serve as meant (GuestErrors())
};

class Board {
 public:
  explicit Board(const BoardConfig& config = BoardConfig{});
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;
  // A chip reset: every peripheral as at power-on, the PHY starting over.
  // Board time, the sinks, the trace and the counters go on; the Ethernet
  // RAM keeps its bytes (as the chip's does) but moves: EthernetRam() gives
  // its new place. The watchdog's own reset leaves WDTOF set (and counts in
  // Stats::watchdog_resets); any other (the reset pin, a debugger) clears it.
  void Reset(ResetCause cause = ResetCause::kExternal);
  // The watchdog asked for a chip reset (a time-out or a broken feed with
  // WDRESET set): the target makes it (its core to the reset vector, then
  // Reset(ResetCause::kWatchdog)) before the firmware runs on.
  bool ResetRequested() const;
  // Empty, or what locked the CPU up: an access the chip's bus never
  // completes (the Ethernet controller without its reference clock). The
  // target stops at it with this as its fault report.
  const std::string& LockUp() const;

  // ---- bus (CPU side) ----
  // 32-bit accesses everywhere except where a size is given (1, 2 or 4).
  // An access to an address no register decodes, a write-only register
  // read, a read-only one written or a reserved bit written is a guest
  // error; such reads give 0 and such writes are ignored. An address in no
  // range the chip assigns aborts on the chip (Aborts()): the simulators
  // ask before the access; here it is a guest error too.
  // Flash and SRAM are not on this bus: the emulator maps them itself.
  uint32_t Read(uint32_t address, unsigned size = 4);
  void Write(uint32_t address, uint32_t value, unsigned size = 4);
  // What Read would return now, without its side effects and without
  // costing time or appearing in the register trace: a debugger's look.
  // U0RBR shows the oldest received character without taking it, VICVectAddr
  // the vector an acknowledge would give without acknowledging.
  uint32_t Peek(uint32_t address, unsigned size = 4) const;
  // True where the chip's bus answers with an abort: every peripheral
  // address outside the ranges the chip assigns (Ethernet RAM is served).
  bool Aborts(uint32_t address) const;
  // A host-pointer handler written to a VIC vector address register (native).
  void WriteVector(uint32_t address, uintptr_t handler);
  // A register-free wait loop passed one idle point (native): costs time only.
  void IdlePoint();

  // ---- interrupts ----
  // The VIC's IRQ output: an enabled source is pending and no interrupt of
  // the same or higher priority is in service.
  bool IrqAsserted() const;
  // The core enters the IRQ exception (`taken`), or runs with IRQ masked in
  // CPSR and so cannot have seen a request: a late-mask request is used up.
  void IrqEntered(bool taken = true);
  // VICIRQStatus is not zero: a source is there to be served.
  bool IrqPending() const;
  // What a read of VICVectAddr does (marks the winning source in service and
  // returns its vector), with the full host-pointer value on the host.
  uintptr_t AcknowledgeIrq();

  // ---- Ethernet RAM (0x7FE00000, 16 KB): the controller's DMA works on it ----
  uint8_t* EthernetRam();

  // ---- time ----
  Cycles Now() const;
  // Board cycles per CPU clock cycle at present (1 at 48 MHz).
  Cycles CpuClockPeriod() const;
  void Advance(Cycles delta);   // models run forward, events fire in order
  void AdvanceTo(Cycles when);  // no-op when `when` <= Now()
  // Earliest future time at which some model changes state by itself
  // (timer match, UART bit done, PHY reset/auto-negotiation done, management
  // transfer done, queued serial input arriving); kNever if none.
  Cycles NextEventTime() const;
  // Grows whenever firmware-visible state changes other than by a pure
  // read: an interrupt raised or acknowledged, a frame or character moved, a
  // ring index or register value changed by a write, a model event. Writes
  // to VICIntEnable/VICIntEnClr alone do not count. A simulator that sees
  // no growth over many accesses knows the firmware is only polling and may
  // jump to NextEventTime().
  uint64_t Activity() const;
  // A digest of every model's firmware-visible state (board/statedigest.h):
  // registers, the PHY's, queued input, pending event times (absolute), the
  // CPU clock. Left out: board time itself and the timers' TC and PC, which
  // follow it; the Ethernet RAM (the caller compares it) and Stats.
  uint64_t StateDigest() const;

  // ---- the outside world ----
  // A frame is offered by the link now (destination MAC first, no FCS). It
  // goes onto the wire behind those before it, at the link's rate
  // (preamble, frame, FCS, inter-frame gap), and when its last bit is in the
  // controller stores it in its receive ring as the chip would (filter, FCS
  // appended in the buffer, status written) or drops it (counted).
  void EthernetReceive(const uint8_t* frame, size_t length);
  // Board time by which every frame offered so far is off the wire.
  Cycles EthernetReceiveDone() const;
  // Frames the controller transmits: bytes as on the wire without the FCS
  // (the controller's own padding included), stamped with the board time.
  using FrameSink = std::function<void(Cycles when, const uint8_t* frame, size_t length)>;
  void SetEthernetSink(FrameSink sink);

  // Characters for RXD0; they arrive one character time apart at the
  // programmed baud rate (10 bits for 8N1), queued until then.
  void SerialReceive(const uint8_t* data, size_t length);
  size_t SerialReceivePending() const;
  // Characters that finished leaving TXD0, stamped with the board time.
  using ByteSink = std::function<void(Cycles when, uint8_t byte)>;
  void SetSerialSink(ByteSink sink);

  // ---- faults (may change at any time) ----
  void SetLink(bool up);  // cable plugged in (link partner there) or not
  // The partner's mode: what auto-negotiation settles at from now on.
  void SetLinkPartner(bool mbit100, bool full_duplex);
  void SetPhyPresent(bool present);
  void SetTransmitStall(bool stalled);  // controller stops consuming its transmit ring
  void SetReceiveStall(bool stalled);   // controller stores nothing: every offered frame is dropped

  // ---- observation ----
  // The PHY as the board's owner sees it: the cable, and the link the PHY
  // has brought up (speed and duplex mean something only while it is up).
  struct PhyLink {
    bool cable;
    bool up;
    bool mbit100;
    bool full_duplex;
  };
  PhyLink PhyLinkState() const;
  const Stats& GetStats() const;
  // Reported by the models (and by the simulators for an abort): counted in
  // Stats::guest_errors, listed by GuestErrors() with address and register.
  void GuestError(uint32_t address, const char* reg, const char* what);
  const GuestErrorLog& GuestErrors() const;
  const BoardConfig& Config() const;
  // Every register access: board time, address, register name, write?, value.
  using RegisterTrace =
      std::function<void(Cycles when, uint32_t address, const char* name, bool write, uint32_t value)>;
  void SetRegisterTrace(RegisterTrace trace);
  bool RegisterTraced() const;  // a trace is set: every access must happen to be seen
  // The chip maker's name of a register address, or nullptr. Where a read
  // and a write reach different registers (U0RBR/U0THR, U0IIR/U0FCR) the
  // first form names the read one; the trace uses the second, which also
  // names U0DLL/U0DLM while the divisor latch is open.
  static const char* RegisterName(uint32_t address);
  static const char* RegisterName(uint32_t address, bool write);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace board
