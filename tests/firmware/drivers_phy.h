// A DP83848C stand-in on the recording bus: it answers the EMAC's MII
// management transfers (MIND, MRDD) and turns the bus traffic into a compact
// list of events (register writes, PHY register writes and reads, idle
// points), with runs of identical events folded into one with a count.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "drivers/emac_priv.h"
#include "startup/LPC23xx.h"
#include "support/testbus.h"

namespace drivers_test {

struct Event {
  enum Kind : uint8_t { Write, PhyWrite, PhyRead, Idle } kind;
  uint32_t where;  // register address, or PHY register number
  uint32_t value;  // value written, or value the PHY answered
  uint32_t count = 1;
  bool operator==(const Event& o) const {
    return kind == o.kind && where == o.where && value == o.value && count == o.count;
  }
};

inline Event W(uint32_t address, uint32_t value) { return {Event::Write, address, value}; }
inline Event PW(uint32_t reg, uint32_t value) { return {Event::PhyWrite, reg, value}; }
inline Event PR(uint32_t reg, uint32_t value, uint32_t count = 1) { return {Event::PhyRead, reg, value, count}; }
inline Event Idle(uint32_t count) { return {Event::Idle, 0, 0, count}; }

inline std::ostream& operator<<(std::ostream& os, const Event& e) {
  static const char* const kinds[] = {"W", "PW", "PR", "Idle"};
  os << kinds[e.kind] << "(0x" << std::hex << e.where << ", 0x" << e.value << std::dec;
  if (e.count != 1) os << ", x" << e.count;
  return os << ")";
}

constexpr uint32_t Never = UINT32_MAX;

class PhyModel {
 public:
  // Behaviour, set before Install().
  bool present = true;  // absent: every read answers 0xFFFF
  uint16_t id1 = DP83848C_ID1;
  uint16_t id2 = DP83848C_ID2 | 0x3;  // silicon revision 3
  uint32_t reset_reads = 2;           // BMCR reads that still show the reset bit
  uint32_t autoneg_reads = 2;         // BMSR reads before auto-negotiation completes
  uint32_t link_reads = 2;            // STS reads before the link is up
  uint16_t sts_link = 0x0005;         // STS once up: link, 100 Mbit/s, full duplex
  uint16_t sts_no_link = 0x0004;      // STS before
  uint32_t posted_polls = 0;          // MIND reads per transfer before BUSY shows (posted write)
  uint32_t busy_polls = 1;            // MIND reads per transfer that show busy after that
  uint32_t stuck_transfer = Never;    // number (from 0) of the transfer whose MIND stays busy

  std::vector<Event> events;
  std::vector<uint32_t> mind_polls;  // MIND reads per transfer

  void Install() {
    testbus::SetWriteHook([this](uint32_t a, uint32_t v) { OnWrite(a, v); });
    testbus::SetReadHook([this](uint32_t a, uint32_t& v) { return OnRead(a, v); });
    testbus::SetIdleHook([this] { OnIdle(); });
  }

  // The events of one kind only.
  std::vector<Event> Only(Event::Kind kind) const {
    std::vector<Event> out;
    for (const Event& e : events)
      if (e.kind == kind) out.push_back(e);
    return out;
  }
  // The event list without the writes to Ethernet RAM.
  std::vector<Event> WithoutEthernetRAM() const {
    std::vector<Event> out;
    for (const Event& e : events)
      if (!(e.kind == Event::Write && e.where >= EthernetRAMBase && e.where < EthernetRAMBase + EthernetRAMSize))
        out.push_back(e);
    return out;
  }

  // The hooks, for a test that combines this model with others.
  void OnWrite(uint32_t address, uint32_t value) {
    // Keep the raw log small in the long waits; tests that read it are short.
    if (testbus::Log().size() > (1u << 20)) testbus::ClearLog();
    if (address == MADR.Address) {
      reg_ = value & MADR_REG_ADR;
    } else if (address == MWTD.Address) {
      StartTransfer();
      if (reg_ == DP83848_BMCR) bmcr_ = static_cast<uint16_t>(value & ~DP83848_BMCR_Reset);
      Push({Event::PhyWrite, reg_, value});
    } else if (address == MCMD.Address) {
      if (value & MCMD_READ) {
        StartTransfer();
        uint16_t answer = Answer(reg_);
        testbus::Set(MRDD.Address, answer);
        Push({Event::PhyRead, reg_, answer});
      }
    } else {
      Push({Event::Write, address, value});
    }
  }
  bool OnRead(uint32_t address, uint32_t& value) {
    if (address != MIND.Address || transfer_ < 0) return false;
    uint32_t polls = ++mind_polls[transfer_];
    bool busy = static_cast<uint32_t>(transfer_) == stuck_transfer ||
                (polls > posted_polls && polls <= posted_polls + busy_polls);
    value = busy ? MIND_BUSY : 0;
    return true;
  }
  void OnIdle() { Push({Event::Idle, 0, 0}); }

 private:
  uint32_t reg_ = 0;
  int transfer_ = -1;
  uint16_t bmcr_ = 0x3100;
  uint32_t bmcr_reads_ = 0, bmsr_reads_ = 0, sts_reads_ = 0;

  void Push(Event e) {
    if (!events.empty()) {
      Event& last = events.back();
      if (last.kind == e.kind && last.where == e.where && last.value == e.value) {
        last.count++;
        return;
      }
    }
    events.push_back(e);
  }

  void StartTransfer() {
    transfer_++;
    mind_polls.push_back(0);
  }

  uint16_t Answer(uint32_t reg) {
    if (!present) return 0xFFFF;
    switch (reg) {
      case DP83848_BMCR: return bmcr_reads_++ < reset_reads ? (bmcr_ | DP83848_BMCR_Reset) : bmcr_;
      case DP83848_BMSR: return bmsr_reads_++ < autoneg_reads ? 0x7809 : (0x7809 | DP83848_Auto_Neg_Compl);
      case DP83848_IDR1: return id1;
      case DP83848_IDR2: return id2;
      case DP83848_STS: return sts_reads_++ < link_reads ? sts_no_link : sts_link;
      default: return 0;
    }
  }
};

}  // namespace drivers_test
