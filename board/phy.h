// DP83848C PHY model on the management bus at its strapped address
// (PhyConfig::address, 1 on most boards): basic mode
// control/status, identifiers, auto-negotiation registers and the PHY status
// register; reset and auto-negotiation take configurable time, a forced
// mode links at once when a partner is there. The cable can be pulled and
// plugged in at run time (by the board's owner or at configured times);
// plugging in restarts auto-negotiation against the partner's mode.
// Lines: MDC/MDIO from the Ethernet controller (one transfer at a time), the
// link to the partner. Not emulated: the interrupt and LED outputs, the
// error counters (FCSCR, RECR), loopback, power-down beyond holding the link
// down. Registers it gives no behaviour hold what is written.
#pragma once

#include <cstdint>

#include "board/board.h"

namespace board {

struct StateDigest;

// Management register numbers.
enum PhyRegister : uint32_t {
  kPhyBMCR = 0x00,
  kPhyBMSR = 0x01,
  kPhyIDR1 = 0x02,
  kPhyIDR2 = 0x03,
  kPhyANAR = 0x04,
  kPhyANLPAR = 0x05,
  kPhyANER = 0x06,
  kPhySTS = 0x10,
  kPhyCR = 0x19,
};

// BMSR: 100BASE-TX and 10BASE-T full and half duplex, preamble suppression,
// auto-negotiation ability and extended registers, always; link status
// (latching low) and auto-negotiation complete.
constexpr uint16_t kBmsrAbilities = 0x7849, kBmsrLinkStatus = 0x0004, kBmsrAutonegComplete = 0x0020;
// PHYIDR1: the high bits of the maker's OUI.
constexpr uint16_t kPhyIdr1Value = 0x2000;
// ANLPAR: the partner's technology ability, acknowledge and selector (802.3).
constexpr uint16_t kAnlparAckSelector = 0x4001, kAnlpar100Full = 0x0100, kAnlpar100Half = 0x0080,
                   kAnlpar10Full = 0x0040, kAnlpar10Half = 0x0020;
// ANER: the partner is auto-negotiation able.
constexpr uint16_t kAnerPartnerAble = 0x0001;
// PHYSTS: link, 10 Mbit/s, full duplex, auto-negotiation complete.
constexpr uint16_t kStsLink = 0x0001, kSts10Mbit = 0x0002, kStsFullDuplex = 0x0004, kStsAutonegComplete = 0x0010;
// PHYCR: auto-MDIX enabled; the strapped address in bits 4:0.
constexpr uint16_t kPhycrMdixEnable = 0x8000, kPhyAddressMask = 0x1F;

class PhyModel {
 public:
  explicit PhyModel(const PhyConfig& config);
  void PowerOn(Cycles now);
  Cycles NextDue() const;
  // Everything a later access or event could depend on (statedigest.h).
  void Digest(StateDigest& d) const;
  void Fire(Cycles now);

  // One management transfer as it completes.
  uint16_t ManagementRead(unsigned phy, unsigned reg);
  void ManagementWrite(unsigned phy, unsigned reg, uint16_t value, Cycles now);

  void SetLink(bool up, Cycles now);
  void SetPartner(bool mbit100, bool full_duplex);
  void SetPresent(bool present, Cycles now);
  bool Present() const { return config_.present; }
  bool Cable() const { return config_.link; }
  bool LinkUp() const { return config_.present && link_up_; }
  bool Link100() const { return link_100_; }
  bool LinkFullDuplex() const { return link_full_duplex_; }

 private:
  static constexpr uint16_t kBmcrReset = 0x8000, kBmcrSpeed100 = 0x2000, kBmcrAutoneg = 0x1000, kBmcrPowerDown = 0x0800,
                            kBmcrIsolate = 0x0400, kBmcrRestart = 0x0200, kBmcrFullDuplex = 0x0100;
  static constexpr uint16_t kBmcrDefault = 0x3100, kAnarDefault = 0x01E1;

  void Defaults();
  void LinkDown();
  void Configure(Cycles now);

  PhyConfig config_;
  uint16_t bmcr_ = kBmcrDefault, anar_ = kAnarDefault;
  uint16_t misc_[32] = {};  // registers with no behaviour: stored as written
  bool in_reset_ = false;
  bool autoneg_complete_ = false;
  bool link_up_ = false, link_100_ = false, link_full_duplex_ = false;
  bool link_latched_low_ = true;  // BMSR link status latches a loss until read
  Cycles reset_due_ = kNever, autoneg_due_ = kNever;
  size_t next_cable_change_ = 0;  // into config_.cable_changes
};

}  // namespace board
