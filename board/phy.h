// DP83848C PHY model on the management bus at address 1: basic mode
// control/status, identifiers, auto-negotiation registers and the PHY status
// register; reset and auto-negotiation take configurable time, a forced
// mode links at once when a partner is there. The cable can be pulled and
// plugged in at run time (by the board's owner or at configured times);
// plugging in restarts auto-negotiation against the partner's mode.
#pragma once

#include <cstdint>

#include "board/board.h"

namespace board {

class PhyModel {
 public:
  static constexpr unsigned kAddress = 1;

  explicit PhyModel(const PhyConfig& config);
  void PowerOn(Cycles now);
  Cycles NextDue() const;
  void Fire(Cycles now);

  // One management transfer as it completes.
  uint16_t ManagementRead(unsigned phy, unsigned reg);
  void ManagementWrite(unsigned phy, unsigned reg, uint16_t value, Cycles now);

  void SetLink(bool up, Cycles now);
  void SetPartner(bool mbit100, bool full_duplex);
  void SetPresent(bool present, Cycles now);
  bool Present() const { return config_.present; }
  bool LinkUp() const { return config_.present && link_up_; }
  bool Link100() const { return link_100_; }
  bool LinkFullDuplex() const { return link_full_duplex_; }

 private:
  static constexpr uint16_t kBmcrReset = 0x8000, kBmcrSpeed100 = 0x2000, kBmcrAutoneg = 0x1000,
                            kBmcrPowerDown = 0x0800, kBmcrIsolate = 0x0400, kBmcrRestart = 0x0200,
                            kBmcrFullDuplex = 0x0100;
  static constexpr uint16_t kBmcrDefault = 0x3100, kAnarDefault = 0x01E1;

  void Defaults();
  void LinkDown();
  void Configure(Cycles now);

  PhyConfig config_;
  uint16_t bmcr_ = kBmcrDefault, anar_ = kAnarDefault;
  uint16_t misc_[32] = {};       // registers with no behaviour: stored as written
  bool in_reset_ = false;
  bool autoneg_complete_ = false;
  bool link_up_ = false, link_100_ = false, link_full_duplex_ = false;
  bool link_latched_low_ = true;  // BMSR link status latches a loss until read
  Cycles reset_due_ = kNever, autoneg_due_ = kNever;
  size_t next_cable_change_ = 0;  // into config_.cable_changes
};

}  // namespace board
