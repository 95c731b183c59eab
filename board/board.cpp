// The board as the CPU and the outside world reach it (board.h): accesses
// with their clock tick and trace, interrupts, time, the Ethernet and serial
// links, the PHY and stall settings; the models, the clock and the glue
// between them are Board::Impl (boardimpl.h).
#include "board/board.h"

#include <memory>

#include "board/boardimpl.h"

namespace board {

// Carries CPU accesses and outside events into one Impl, which holds all the board's state and its
// clock. A bus access first charges its cost to the clock, then goes by address either to the
// Ethernet RAM or, once checked, to a whole-word register access. Frames, characters and link
// changes go to their model and are then reported through Changed. Reset swaps in a new Impl, so
// pointers and references obtained from the board earlier no longer hold after it.
const char* ChipName(Chip chip) { return chip == Chip::kLPC2378 ? "LPC2378" : "LPC2368"; }

Board::Board(const BoardConfig& config) : impl_(std::make_unique<Impl>(config)) {}
// Defaulted here and not in the header because unique_ptr can destroy Impl only where its
// definition is known.
Board::~Board() = default;

// Builds a new Impl at the present board time and carries over by hand what outlives a chip reset;
// a field not copied here starts afresh.
void Board::Reset(ResetCause cause) {
  auto fresh = std::make_unique<Impl>(impl_->config, impl_->now);
  fresh->ram = impl_->ram;
  fresh->stats = impl_->stats;
  if (cause == ResetCause::kWatchdog) {
    // The counters must be copied before this, or the increment would be overwritten.
    fresh->wdt.Reset(true);  // WDTOF tells the firmware why it starts
    ++fresh->stats.watchdog_resets;
  }
  // GetStats takes guest_errors from this log, so the total goes on only if the log does.
  fresh->guest = impl_->guest;
  // One more than before, so a simulator comparing Activity() values sees the reset as a change.
  fresh->activity = impl_->activity + 1;
  fresh->frame_sink = std::move(impl_->frame_sink);
  fresh->byte_sink = std::move(impl_->byte_sink);
  fresh->trace = std::move(impl_->trace);
  impl_ = std::move(fresh);
}

// Any size other than 1 or 2 counts as 4, which keeps the masks and shifts below in range.
static unsigned ValidSize(unsigned size) { return size == 1 || size == 2 ? size : 4; }

uint32_t Board::Read(uint32_t address, unsigned size) {
  Impl& m = *impl_;
  size = ValidSize(size);
  m.Tick(m.config.cycles_per_access);
  uint32_t v;
  // Unsigned subtraction lets one comparison test both ends: 0x7FDFFFFC gives 0xFFFFFFFC, far
  // above kEthRamSize.
  uint32_t ram_offset = address - kEthRamBase;
  if (ram_offset < kEthRamSize) {
    v = m.ReadRam(ram_offset & ~(size - 1), size);
  } else if (m.CheckAccess(address, false, 0)) {
    v = m.ReadWord(address & ~3u);
    // Picks the addressed bytes out of the word: a byte read at offset 2 of 0x11223344 shifts by
    // 16 to 0x1122 and masks to 0x22.
    if (size < 4) v = (v >> (8 * (address & 3))) & ((1u << (8 * size)) - 1);
  } else {
    v = 0;
  }
  // Called after the value is taken, so whatever the callback does to the board shows only in a
  // later read.
  if (m.trace) m.trace(m.now, address, m.TraceName(address, false), false, v);
  return v;
}

void Board::Write(uint32_t address, uint32_t value, unsigned size) {
  Impl& m = *impl_;
  size = ValidSize(size);
  if (size < 4) value &= (1u << (8 * size)) - 1;
  m.Tick(m.config.cycles_per_access);
  // Called before the write takes effect, unlike in Read, and given the value trimmed to its size
  // but not yet shifted into place.
  if (m.trace) m.trace(m.now, address, m.TraceName(address, true), true, value);
  uint32_t ram_offset = address - kEthRamBase;
  if (ram_offset < kEthRamSize) {
    m.WriteRam(ram_offset & ~(size - 1), value, size);
  } else {
    // Moves a narrow value to its byte lanes, the others being zero: 0xAB at offset 1 becomes
    // 0x0000AB00.
    uint32_t word = size < 4 ? value << (8 * (address & 3)) : value;
    if (m.CheckAccess(address, true, word)) m.WriteWord(address & ~3u, word);
  }
}

// Mirrors Read without Tick, CheckAccess or the trace, and uses PeekWord in place of ReadWord.
uint32_t Board::Peek(uint32_t address, unsigned size) const {
  const Impl& m = *impl_;
  size = ValidSize(size);
  uint32_t ram_offset = address - kEthRamBase;
  if (ram_offset < kEthRamSize) return m.ReadRam(ram_offset & ~(size - 1), size);
  uint32_t v = m.PeekWord(address & ~3u);
  if (size < 4) v = (v >> (8 * (address & 3))) & ((1u << (8 * size)) - 1);
  return v;
}

// A host pointer may be wider than 32 bits, so an aligned vector slot gets it whole, while the
// trace and any other address get the low 32 bits.
void Board::WriteVector(uint32_t address, uintptr_t handler) {
  Impl& m = *impl_;
  m.Tick(m.config.cycles_per_access);
  if (m.trace) m.trace(m.now, address, RegisterName(address), true, static_cast<uint32_t>(handler));
  const uint32_t slot = (address - kVicBase - kVicVectAddr0) / 4;
  // An address below the first vector register wraps to a large offset and fails this test, so
  // slot is used only when in range; offset 8 is slot 2.
  if (address - kVicBase - kVicVectAddr0 < kVicSlots * 4 && (address & 3) == 0) {
    m.vic.WriteVector(slot, handler);
    m.Changed(true);
  } else {
    m.WriteWord(address & ~3u, static_cast<uint32_t>(handler));
  }
}

void Board::IdlePoint() { impl_->Tick(impl_->config.cycles_per_idle_point); }

// A late-mask request holds the line asserted even when the VIC has nothing to serve; IrqPending
// leaves it out.
bool Board::IrqAsserted() const { return impl_->late_mask_request || impl_->vic.Asserted(impl_->Raw()); }
bool Board::IrqPending() const { return impl_->vic.Asserted(impl_->Raw()); }
void Board::IrqEntered(bool taken) {
  Impl& m = *impl_;
  if (!m.late_mask_request) return;
  m.late_mask_request = false;
  // Spurious only if the core took the exception and no real source is asserted at that moment.
  if (taken && !m.vic.Asserted(m.Raw())) ++m.stats.spurious_irqs;
}
uintptr_t Board::AcknowledgeIrq() { return impl_->Acknowledge(); }
bool Board::ResetRequested() const { return impl_->wdt.ResetRequested(); }
const std::string& Board::LockUp() const { return impl_->lock_up; }

uint8_t* Board::EthernetRam() { return impl_->ram.data(); }

Cycles Board::Now() const { return impl_->now; }
Cycles Board::CpuClockPeriod() const { return impl_->cpu_period; }

bool Board::Aborts(uint32_t address) const {
  // The address is rounded down to its word, so a byte access inside a register decodes like the
  // register itself.
  return address - kEthRamBase >= kEthRamSize && !impl_->Decode(address & ~3u).assigned;
}
void Board::Advance(Cycles delta) { impl_->CatchUp(impl_->now + delta); }
void Board::AdvanceTo(Cycles when) {
  // Keeps board time from running backwards when a caller passes a moment already gone by, such as
  // an old EthernetReceiveDone().
  if (when > impl_->now) impl_->CatchUp(when);
}
Cycles Board::NextEventTime() const { return impl_->next; }
uint64_t Board::Activity() const { return impl_->activity; }

void Board::EthernetReceive(const uint8_t* frame, size_t length) {
  impl_->Changed(impl_->emac.Offer(frame, length, impl_->now));
}
Cycles Board::EthernetReceiveDone() const { return impl_->emac.ReceiveDone(); }
void Board::SetEthernetSink(FrameSink sink) { impl_->frame_sink = std::move(sink); }

void Board::SerialReceive(const uint8_t* data, size_t length) {
  impl_->uart.Receive(data, length, impl_->now);
  // An empty input is not reported as a change.
  impl_->Changed(length > 0);
}
size_t Board::SerialReceivePending() const { return impl_->uart.ReceivePending(); }
void Board::SetSerialSink(ByteSink sink) { impl_->byte_sink = std::move(sink); }

void Board::SetLink(bool up) {
  impl_->phy.SetLink(up, impl_->now);
  impl_->Changed(true);
}
Board::PhyLink Board::PhyLinkState() const {
  const PhyModel& phy = impl_->phy;
  return PhyLink{phy.Cable(), phy.LinkUp(), phy.Link100(), phy.LinkFullDuplex()};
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
  // Refreshed at each call, so a reference kept from earlier shows the guest error count as of the
  // latest GetStats.
  impl_->stats.guest_errors = impl_->guest.Count();
  return impl_->stats;
}
void Board::GuestError(uint32_t address, const char* reg, const char* what) { impl_->guest.Report(address, reg, what); }
const GuestErrorLog& Board::GuestErrors() const { return impl_->guest; }
const BoardConfig& Board::Config() const { return impl_->config; }
void Board::SetRegisterTrace(RegisterTrace trace) { impl_->trace = std::move(trace); }
bool Board::RegisterTraced() const { return static_cast<bool>(impl_->trace); }

}  // namespace board
