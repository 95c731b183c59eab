// The board: address decoding, the one clock and its event catch-up, and the
// glue between the peripheral models (interrupt lines into the VIC, clocks
// and power from the system control block).
// A little over the usual length: the state digest reads every model, and
// only this file holds them together.
#include "board/board.h"

#include <array>
#include <cstring>

#include "board/emac.h"
#include "board/memorymap.h"
#include "board/phy.h"
#include "board/statedigest.h"
#include "board/sysregs.h"
#include "board/timer.h"
#include "board/uart.h"
#include "board/vic.h"

namespace board {

namespace {
// VIC channels of the interrupt lines, PCLKSEL0 fields of the clocks.
constexpr unsigned kTimer0Channel = 4, kTimer1Channel = 5, kUart0Channel = 6, kEmacChannel = 21;
constexpr unsigned kPclkTimer0 = 1, kPclkTimer1 = 2, kPclkUart0 = 3;
constexpr unsigned kPinsel2 = 2;
constexpr uint32_t kPinsel2RefClkMask = 3u << 30, kPinsel2RefClk = 1u << 30;  // P1.15 as ENET_REF_CLK
// Each block decodes 16 KB; the VIC's 4 KB sit at the top of its block.
constexpr uint32_t kBlockMask = ~(kApbSlotSize - 1), kVicBlock = kVicBase & kBlockMask;
static_assert(kApbSlotSize == kAhbBlockSize, "one block size for the decoder");
}  // namespace

const char* ChipName(Chip chip) { return chip == Chip::kLPC2378 ? "LPC2378" : "LPC2368"; }

struct Board::Impl {
  // The board as at power-on, its clock at `start`.
  explicit Impl(const BoardConfig& c, Cycles start = 0)
      : config(c), now(start), phy(c.phy), emac(ram.data(), &phy, &stats, c.old_emac_revision) {
    sys.Reset(c.after_startup, c.boot_loader_clock, c.chip == Chip::kLPC2378);
    sys.SetGuestErrors(&guest);
    sys.SetClockFailures(c.no_crystal, c.pll_never_locks);
    uart.SetSink(&byte_sink, &stats);
    emac.SetSink(&frame_sink);
    phy.PowerOn(now);
    vic.SetStaleVector(c.spurious_vector == SpuriousVector::kStale);
    ApplyClocks();
    Recompute();
  }

  uint32_t Raw() const {
    return (timer0.Irq() ? 1u << kTimer0Channel : 0u) | (timer1.Irq() ? 1u << kTimer1Channel : 0u) |
           (uart.Irq() ? 1u << kUart0Channel : 0u) | (emac.Irq() ? 1u << kEmacChannel : 0u);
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
  bool CheckAccess(uint32_t address, bool write, uint32_t value) {
    const uint32_t a = address & ~3u;
    const RegisterInfo* reg = FindRegister(a, write);
    const char* name = LatchName(a, reg != nullptr ? reg->name : nullptr);
    if (!board::CheckAccess(config.chip, guest, address, reg, name, write, value)) return false;
    if (a - kEmacBase < kAhbBlockSize) {
      // Without power the controller does not answer; without its reference
      // clock the CPU can lock up on an access (UM 11.10).
      if (!(sys.Pconp() & kPcEnet)) guest.Report(a, name, "Ethernet controller off (PCONP bit 30)");
      if ((sys.Pinsel(kPinsel2) & kPinsel2RefClkMask) != kPinsel2RefClk) {
        guest.Report(a, name, "Ethernet controller without ENET_REF_CLK (P1.15 not selected in PINSEL2)");
      }
    }
    return true;
  }

  // U0DLL or U0DLM instead of the table's `name` while the divisor latch is open.
  const char* LatchName(uint32_t a, const char* name) const {
    return uart.DivisorLatchOpen() && DivisorLatchName(a) != nullptr ? DivisorLatchName(a) : name;
  }
  const char* TraceName(uint32_t a, bool write) const { return LatchName(a, Board::RegisterName(a, write)); }

  BoardConfig config;
  Stats stats;
  GuestErrorLog guest;
  Cycles cpu_period = 1;
  Cycles now = 0, next = kNever;
  uint64_t activity = 0, sequence = 0;
  bool late_mask_request = false;  // the core has an IRQ request the VIC no longer holds
  std::array<uint8_t, kEthRamSize> ram{};
  SysRegsModel sys;
  VicModel vic;
  TimerModel timer0, timer1;
  UartModel uart;
  PhyModel phy;
  EmacModel emac;
  FrameSink frame_sink;
  ByteSink byte_sink;
  RegisterTrace trace;
};

Board::Board(const BoardConfig& config) : impl_(std::make_unique<Impl>(config)) {}
Board::~Board() = default;

void Board::Reset() {
  auto fresh = std::make_unique<Impl>(impl_->config, impl_->now);
  fresh->ram = impl_->ram;
  fresh->stats = impl_->stats;
  fresh->guest = impl_->guest;
  fresh->activity = impl_->activity + 1;
  fresh->frame_sink = std::move(impl_->frame_sink);
  fresh->byte_sink = std::move(impl_->byte_sink);
  fresh->trace = std::move(impl_->trace);
  impl_ = std::move(fresh);
}

static unsigned ValidSize(unsigned size) { return size == 1 || size == 2 ? size : 4; }

uint32_t Board::Read(uint32_t address, unsigned size) {
  Impl& m = *impl_;
  size = ValidSize(size);
  m.Tick(m.config.cycles_per_access);
  uint32_t v;
  uint32_t ram_offset = address - kEthRamBase;
  if (ram_offset < kEthRamSize) {
    v = m.ReadRam(ram_offset & ~(size - 1), size);
  } else if (m.CheckAccess(address, false, 0)) {
    v = m.ReadWord(address & ~3u);
    if (size < 4) v = (v >> (8 * (address & 3))) & ((1u << (8 * size)) - 1);
  } else {
    v = 0;
  }
  if (m.trace) m.trace(m.now, address, m.TraceName(address, false), false, v);
  return v;
}

void Board::Write(uint32_t address, uint32_t value, unsigned size) {
  Impl& m = *impl_;
  size = ValidSize(size);
  if (size < 4) value &= (1u << (8 * size)) - 1;
  m.Tick(m.config.cycles_per_access);
  if (m.trace) m.trace(m.now, address, m.TraceName(address, true), true, value);
  uint32_t ram_offset = address - kEthRamBase;
  if (ram_offset < kEthRamSize) {
    m.WriteRam(ram_offset & ~(size - 1), value, size);
  } else {
    uint32_t word = size < 4 ? value << (8 * (address & 3)) : value;
    if (m.CheckAccess(address, true, word)) m.WriteWord(address & ~3u, word);
  }
}

uint32_t Board::Peek(uint32_t address, unsigned size) const {
  const Impl& m = *impl_;
  size = ValidSize(size);
  uint32_t ram_offset = address - kEthRamBase;
  if (ram_offset < kEthRamSize) return m.ReadRam(ram_offset & ~(size - 1), size);
  uint32_t v = m.PeekWord(address & ~3u);
  if (size < 4) v = (v >> (8 * (address & 3))) & ((1u << (8 * size)) - 1);
  return v;
}

void Board::WriteVector(uint32_t address, uintptr_t handler) {
  Impl& m = *impl_;
  m.Tick(m.config.cycles_per_access);
  if (m.trace) m.trace(m.now, address, RegisterName(address), true, static_cast<uint32_t>(handler));
  const uint32_t slot = (address - kVicBase - kVicVectAddr0) / 4;
  if (address - kVicBase - kVicVectAddr0 < kVicSlots * 4 && (address & 3) == 0) {
    m.vic.WriteVector(slot, handler);
    m.Changed(true);
  } else {
    m.WriteWord(address & ~3u, static_cast<uint32_t>(handler));
  }
}

void Board::IdlePoint() { impl_->Tick(impl_->config.cycles_per_idle_point); }

bool Board::IrqAsserted() const { return impl_->late_mask_request || impl_->vic.Asserted(impl_->Raw()); }
bool Board::IrqPending() const { return impl_->vic.Asserted(impl_->Raw()); }
void Board::IrqEntered(bool taken) {
  Impl& m = *impl_;
  if (!m.late_mask_request) return;
  m.late_mask_request = false;
  if (taken && !m.vic.Asserted(m.Raw())) ++m.stats.spurious_irqs;
}
uintptr_t Board::AcknowledgeIrq() { return impl_->Acknowledge(); }

uint8_t* Board::EthernetRam() { return impl_->ram.data(); }

Cycles Board::Now() const { return impl_->now; }
Cycles Board::CpuClockPeriod() const { return impl_->cpu_period; }

bool Board::Aborts(uint32_t address) const {
  return address - kEthRamBase >= kEthRamSize && !PeripheralAssigned(impl_->config.chip, address);
}
void Board::Advance(Cycles delta) { impl_->CatchUp(impl_->now + delta); }
void Board::AdvanceTo(Cycles when) {
  if (when > impl_->now) impl_->CatchUp(when);
}
Cycles Board::NextEventTime() const { return impl_->next; }
uint64_t Board::Activity() const { return impl_->activity; }

uint64_t Board::StateDigest() const {
  const Impl& m = *impl_;
  board::StateDigest d;
  m.sys.Digest(d, m.sequence);
  m.vic.Digest(d);
  m.timer0.Digest(d);
  m.timer1.Digest(d);
  m.uart.Digest(d);
  m.phy.Digest(d);
  m.emac.Digest(d);
  d.Add(m.cpu_period);
  d.Add(m.late_mask_request);
  d.Add(m.next);
  return d.hash;
}

void Board::EthernetReceive(const uint8_t* frame, size_t length) {
  impl_->Changed(impl_->emac.Offer(frame, length, impl_->now));
}
Cycles Board::EthernetReceiveDone() const { return impl_->emac.ReceiveDone(); }
void Board::SetEthernetSink(FrameSink sink) { impl_->frame_sink = std::move(sink); }

void Board::SerialReceive(const uint8_t* data, size_t length) {
  impl_->uart.Receive(data, length, impl_->now);
  impl_->Changed(length > 0);
}
size_t Board::SerialReceivePending() const { return impl_->uart.ReceivePending(); }
void Board::SetSerialSink(ByteSink sink) { impl_->byte_sink = std::move(sink); }

void Board::SetLink(bool up) {
  impl_->phy.SetLink(up, impl_->now);
  impl_->Changed(true);
}
void Board::SetLinkPartner(bool mbit100, bool full_duplex) { impl_->phy.SetPartner(mbit100, full_duplex); }
void Board::SetPhyPresent(bool present) {
  impl_->phy.SetPresent(present, impl_->now);
  impl_->Changed(true);
}
void Board::SetTransmitStall(bool stalled) {
  impl_->emac.SetTransmitStall(stalled, impl_->now);
  impl_->Changed(true);
}
void Board::SetReceiveStall(bool stalled) {
  impl_->emac.SetReceiveStall(stalled);
  impl_->Changed(true);
}

const Stats& Board::GetStats() const {
  impl_->stats.guest_errors = impl_->guest.Count();
  return impl_->stats;
}
void Board::GuestError(uint32_t address, const char* reg, const char* what) { impl_->guest.Report(address, reg, what); }
const GuestErrorLog& Board::GuestErrors() const { return impl_->guest; }
const BoardConfig& Board::Config() const { return impl_->config; }
void Board::SetRegisterTrace(RegisterTrace trace) { impl_->trace = std::move(trace); }
bool Board::RegisterTraced() const { return static_cast<bool>(impl_->trace); }

}  // namespace board
