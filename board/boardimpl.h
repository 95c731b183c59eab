// The board's state behind Board (board.h), private to the board's own
// units: the peripheral models, the one clock and its event catch-up, the
// address decoding and the interrupt, clock and power glue between the
// models. Nothing outside board/ needs it.
//
// Units:
//   board.cpp        Board's accesses, time, links and settings
//   boarddigest.cpp  Board::StateDigest over every model
#pragma once

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "board/board.h"
#include "board/emac.h"
#include "board/memorymap.h"
#include "board/phy.h"
#include "board/sysregs.h"
#include "board/timer.h"
#include "board/uart.h"
#include "board/vic.h"
#include "board/wdt.h"

namespace board {

// VIC channels of the interrupt lines, PCLKSEL0 fields of the clocks.
constexpr unsigned kWdtChannel = 0, kTimer0Channel = 4, kTimer1Channel = 5, kUart0Channel = 6, kEmacChannel = 21;
constexpr unsigned kPclkWdt = 0, kPclkTimer0 = 1, kPclkTimer1 = 2, kPclkUart0 = 3;
constexpr Cycles kIrcPeriod = kCpuHz / 4'000'000;  // board cycles per period of the 4 MHz internal oscillator
constexpr unsigned kPinsel2 = 2;
constexpr uint32_t kPinsel2RefClkMask = 3u << 30, kPinsel2RefClk = 1u << 30;  // P1.15 as ENET_REF_CLK
// Each block decodes 16 KB; the VIC's 4 KB sit at the top of its block.
constexpr uint32_t kBlockMask = ~(kApbSlotSize - 1), kVicBlock = kVicBase & kBlockMask;
static_assert(kApbSlotSize == kAhbBlockSize, "one block size for the decoder");

struct Board::Impl {
  // The board as at power-on, its clock at `start`.
  explicit Impl(const BoardConfig& c, Cycles start = 0)
      : config(c), now(start), phy(c.phy), emac(ram.data(), &phy, &stats, c.old_emac_revision) {
    sys.Reset(c.after_startup, c.boot_loader_clock, c.chip == Chip::kLPC2378);
    sys.SetGuestErrors(&guest);
    emac.SetGuestErrors(&guest);
    wdt.SetGuestErrors(&guest);
    vic.SetGuestErrors(&guest);
    sys.SetClockFailures(c.no_crystal, c.pll_never_locks);
    uart.SetSink(&byte_sink, &stats);
    emac.SetSink(&frame_sink);
    emac.SetFatalErrors(c.emac, now);
    phy.PowerOn(now);
    vic.SetStaleVector(c.spurious_vector == SpuriousVector::kStale);
    if (!c.after_startup && c.boot_loader_vic) {
      vic.LeaveAsBootLoader(kUart0Channel, kStaleVector);
    }
    ApplyClocks();
    Recompute();
  }

  uint32_t Raw() const {
    return (wdt.Irq() ? 1u << kWdtChannel : 0u) | (timer0.Irq() ? 1u << kTimer0Channel : 0u) |
           (timer1.Irq() ? 1u << kTimer1Channel : 0u) | (uart.Irq() ? 1u << kUart0Channel : 0u) |
           (emac.Irq() ? 1u << kEmacChannel : 0u);
  }

  void Recompute() {
    Cycles n = timer0.NextDue();
    auto take = [&n](Cycles d) {
      if (d < n) n = d;
    };
    take(timer1.NextDue());
    take(uart.NextDue());
    take(phy.NextDue());
    take(emac.NextDue());
    take(sys.NextDue());
    take(wdt.NextDue());
    next = n;
  }

  // Runs every model event up to `target` in time order, then sets the clock there.
  void CatchUp(Cycles target) {
    while (next <= target) {
      Cycles t = next > now ? next : now;
      now = t;
      if (timer0.NextDue() <= t) timer0.Sync(t);
      if (timer1.NextDue() <= t) timer1.Sync(t);
      if (uart.NextDue() <= t) uart.Fire(t);
      if (phy.NextDue() <= t) phy.Fire(t);
      if (emac.NextDue() <= t) emac.Fire(t);
      if (wdt.NextDue() <= t) wdt.Fire(t);
      if (sys.NextDue() <= t) {
        sys.Fire(t);
        if (sys.CpuClockPeriod() != cpu_period) ApplyClocks();
      }
      ++activity;
      Recompute();
    }
    if (target > now) now = target;
  }

  void Tick(Cycles cost) {
    Cycles target = now + cost * cpu_period;
    if (next <= target)
      CatchUp(target);
    else
      now = target;
    ++sequence;
  }

  // After a state change by the CPU or the outside world: events due now run at once.
  void Changed(bool counts) {
    if (counts) ++activity;
    Recompute();
    if (next <= now) CatchUp(now);
  }

  void ApplyClocks() {
    uint32_t pconp = sys.Pconp();
    cpu_period = sys.CpuClockPeriod();
    timer0.SetClock(sys.PclkDivider(kPclkTimer0) * cpu_period, pconp & kPcTim0, now);
    timer1.SetClock(sys.PclkDivider(kPclkTimer1) * cpu_period, pconp & kPcTim1, now);
    uart.SetClockDivider(static_cast<unsigned>(sys.PclkDivider(kPclkUart0) * cpu_period));
    emac.SetPowered(pconp & kPcEnet, now);
    emac.SetHostClock(kCpuHz / cpu_period);  // MDC is divided from CCLK
    wdt.SetClocks(kIrcPeriod, sys.PclkDivider(kPclkWdt) * cpu_period, now);
  }

  uintptr_t Acknowledge() {
    bool acknowledged = false;
    uintptr_t vector = vic.Acknowledge(Raw(), &acknowledged);
    if (acknowledged) {
      ++stats.irqs;
      ++activity;
    }
    return vector;
  }

  uint32_t ReadWord(uint32_t a) {
    switch (a & kBlockMask) {
      case kWdtBase: {
        bool changed = false;
        uint32_t v = wdt.Read(a - kWdtBase, now, &changed);
        if (changed) Changed(true);
        return v;
      }
      case kTimer0Base: return timer0.Read(a - kTimer0Base, now);
      case kTimer1Base: return timer1.Read(a - kTimer1Base, now);
      case kUart0Base: {
        bool changed = false;
        uint32_t v = uart.Read(a - kUart0Base, now, &changed);
        if (changed) Changed(true);
        return v;
      }
      case kPcbBase: return sys.ReadPcb(a - kPcbBase);
      case kScbBase: return sys.ReadScb(a - kScbBase);
      case kEmacBase: return emac.Read(a - kEmacBase, now);
      case kEmcBase: return sys.ReadEmc(a - kEmcBase);
      case kVicBlock:
        if (a < kVicBase) return 0;
        if (a - kVicBase == kVicVectAddr) return static_cast<uint32_t>(Acknowledge());
        return vic.Read(a - kVicBase, Raw());
      default: return 0;
    }
  }

  // ReadWord on copies of the models whose reads change state.
  uint32_t PeekWord(uint32_t a) const {
    switch (a & kBlockMask) {
      case kWdtBase: return wdt.Peek(a - kWdtBase, now);
      case kTimer0Base: return TimerModel(timer0).Read(a - kTimer0Base, now);
      case kTimer1Base: return TimerModel(timer1).Read(a - kTimer1Base, now);
      case kUart0Base: {
        bool changed = false;
        return UartModel(uart).Read(a - kUart0Base, now, &changed);
      }
      case kPcbBase: return sys.ReadPcb(a - kPcbBase);
      case kScbBase: return sys.ReadScb(a - kScbBase);
      case kEmacBase: return emac.Read(a - kEmacBase, now);
      case kEmcBase: return sys.ReadEmc(a - kEmcBase);
      case kVicBlock: {
        if (a < kVicBase) return 0;
        bool acknowledged = false;
        if (a - kVicBase == kVicVectAddr) return static_cast<uint32_t>(VicModel(vic).Acknowledge(Raw(), &acknowledged));
        return vic.Read(a - kVicBase, Raw());
      }
      default: return 0;
    }
  }

  void WriteWord(uint32_t a, uint32_t v) {
    bool changed = false;
    switch (a & kBlockMask) {
      case kWdtBase: changed = wdt.Write(a - kWdtBase, v, now); break;
      case kTimer0Base: changed = timer0.Write(a - kTimer0Base, v, now); break;
      case kTimer1Base: changed = timer1.Write(a - kTimer1Base, v, now); break;
      case kUart0Base: changed = uart.Write(a - kUart0Base, v, now); break;
      case kPcbBase: changed = sys.WritePcb(a - kPcbBase, v); break;
      case kScbBase: {
        uint32_t offset = a - kScbBase;
        changed = sys.WriteScb(offset, v, now, sequence);
        if (offset == kScbPCONP || offset == kScbPCLKSEL0 || sys.CpuClockPeriod() != cpu_period) ApplyClocks();
        break;
      }
      case kEmacBase: changed = emac.Write(a - kEmacBase, v, now); break;
      case kEmcBase: changed = sys.WriteEmc(a - kEmcBase, v); break;
      case kVicBlock: {
        if (a < kVicBase) return;
        // The VIC schedules nothing, so its writes leave every model's next
        // event where it was: no recomputation (the firmware masks and
        // unmasks its UART interrupt around every ring access).
        uint32_t offset = a - kVicBase;
        // Late mask: a VICIntEnClr that masks an enabled source leaves the
        // core with a request it has seen (see BoardConfig::late_mask_irq).
        bool counts = false;
        if (offset == kVicIntEnClr && config.late_mask_irq && (vic.Read(kVicIntEnable, 0) & v) != 0) {
          late_mask_request = true;
          counts = true;
        }
        if ((vic.Write(offset, v) && offset != kVicIntEnable && offset != kVicIntEnClr) || counts) ++activity;
        return;
      }
      default: return;
    }
    Changed(changed);
  }

  uint32_t ReadRam(uint32_t offset, unsigned size) const {
    uint32_t v = 0;
    if (offset + size <= kEthRamSize) std::memcpy(&v, ram.data() + offset, size);
    return v;
  }

  void WriteRam(uint32_t offset, uint32_t value, unsigned size) {
    if (offset + size > kEthRamSize) return;
    if (std::memcmp(ram.data() + offset, &value, size) == 0) return;
    std::memcpy(ram.data() + offset, &value, size);
    ++activity;
  }

  // The guest errors of one CPU access to a peripheral address (CheckAccess in
  // memorymap.h), then the Ethernet controller's power and clock. False when
  // the access must not reach the models; one register look-up serves all.
  // Without power the controller does not answer: reads give 0, writes are
  // lost. Without its reference clock (P1.15 not selected as ENET_REF_CLK,
  // or no clock on the pin) the CPU can lock up on an access (UM 11.10):
  // the board records the lock-up (not a guest error: the run ends with it
  // as its fault report), and the target stops there.
  bool CheckAccess(uint32_t address, bool write, uint32_t value) {
    const uint32_t a = address & ~3u;
    const DecodedWord& d = Decode(a);
    const RegisterInfo* reg = d.reg[write ? 1 : 0];
    const char* name = LatchName(a, reg != nullptr ? reg->name : nullptr);
    if (!board::CheckAccess(config.chip, guest, address, d.assigned, reg, name, write, value)) return false;
    if (a - kEmacBase < kAhbBlockSize) {
      if (!(sys.Pconp() & kPcEnet)) {
        guest.Report(a, name, "Ethernet controller off (PCONP bit 30): read as 0, write lost");
        return false;
      }
      const bool selected = (sys.Pinsel(kPinsel2) & kPinsel2RefClkMask) == kPinsel2RefClk;
      if (!selected || config.no_reference_clock) {
        const char* why = selected ? "Ethernet controller without its reference clock (none on ENET_REF_CLK, P1.15)"
                                   : "Ethernet controller without ENET_REF_CLK (P1.15 not selected in PINSEL2)";
        if (lock_up.empty()) {
          char text[200];
          std::snprintf(text, sizeof text, "%s at %s 0x%08X (%s): the CPU locks up", why,
                        write ? "a write to" : "a read of", static_cast<unsigned>(a),
                        name != nullptr ? name : "no register");
          lock_up = text;
        }
        return false;
      }
    }
    return true;
  }

  // The register decode and the chip's page map of the words accessed last:
  // both are fixed for a word, and the firmware's waits touch the same few
  // registers over and over. Direct-mapped by word and block (registers of
  // several blocks share their offsets).
  struct DecodedWord {
    uint32_t word = ~0u;  // no word address: the entry is empty
    bool assigned = false;
    const RegisterInfo* reg[2] = {};  // read, write
  };
  static constexpr size_t kDecodedWords = 128;
  const DecodedWord& Decode(uint32_t a) const {
    DecodedWord& d = decoded[((a >> 2) ^ (a >> 14) ^ (a >> 20)) % kDecodedWords];
    if (d.word != a) {
      d.word = a;
      d.assigned = PeripheralAssigned(config.chip, a);
      d.reg[0] = FindRegister(a, false);
      d.reg[1] = FindRegister(a, true);
    }
    return d;
  }

  // U0DLL or U0DLM instead of the table's `name` while the divisor latch is open.
  const char* LatchName(uint32_t a, const char* name) const {
    if (uart.DivisorLatchOpen()) {
      if (const char* latch = DivisorLatchName(a)) return latch;
    }
    return name;
  }
  const char* TraceName(uint32_t a, bool write) const {
    const RegisterInfo* reg = (a & 3) == 0 ? Decode(a).reg[write ? 1 : 0] : nullptr;  // as Board::RegisterName
    return LatchName(a, reg != nullptr ? reg->name : nullptr);
  }

  BoardConfig config;
  Stats stats;
  GuestErrorLog guest;
  Cycles cpu_period = 1;
  Cycles now = 0, next = kNever;
  uint64_t activity = 0, sequence = 0;
  bool late_mask_request = false;                     // the core has an IRQ request the VIC no longer holds
  std::string lock_up;                                // what locked the CPU up (Board::LockUp)
  alignas(8) std::array<uint8_t, kEthRamSize> ram{};  // word reads in place (native BusBytes)
  SysRegsModel sys;
  VicModel vic;
  TimerModel timer0, timer1;
  UartModel uart;
  PhyModel phy;
  EmacModel emac;
  WdtModel wdt;
  FrameSink frame_sink;
  ByteSink byte_sink;
  RegisterTrace trace;
  mutable std::array<DecodedWord, kDecodedWords> decoded{};
};

}  // namespace board
