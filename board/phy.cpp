#include "board/phy.h"

#include <algorithm>

namespace board {

PhyModel::PhyModel(const PhyConfig& config) : config_(config) {
  std::stable_sort(config_.cable_changes.begin(), config_.cable_changes.end(),
                   [](const PhyConfig::CableChange& a, const PhyConfig::CableChange& b) { return a.at < b.at; });
}

Cycles PhyModel::NextDue() const {
  Cycles due = std::min(reset_due_, autoneg_due_);
  if (next_cable_change_ < config_.cable_changes.size())
    due = std::min(due, config_.cable_changes[next_cable_change_].at);
  return due;
}

void PhyModel::Defaults() {
  bmcr_ = kBmcrDefault;
  anar_ = kAnarDefault;
  for (auto& r : misc_) r = 0;
  misc_[0x19] = 0x8000 | kAddress;  // PHYCR: auto-MDIX on, strapped address
}

void PhyModel::LinkDown() {
  if (link_up_) link_latched_low_ = true;
  link_up_ = false;
  autoneg_complete_ = false;
}

void PhyModel::PowerOn(Cycles now) {
  in_reset_ = false;
  reset_due_ = kNever;
  Defaults();
  LinkDown();
  link_latched_low_ = true;
  Configure(now);
}

// Applies BMCR: auto-negotiation (re)starts, or a forced mode links at once
// when a partner is there.
void PhyModel::Configure(Cycles now) {
  LinkDown();
  autoneg_due_ = kNever;
  if (!config_.present || in_reset_ || (bmcr_ & (kBmcrPowerDown | kBmcrIsolate)) || !config_.link) return;
  if (bmcr_ & kBmcrAutoneg) {
    autoneg_due_ = now + config_.autoneg_time;
    return;
  }
  link_up_ = true;
  link_100_ = bmcr_ & kBmcrSpeed100;
  link_full_duplex_ = bmcr_ & kBmcrFullDuplex;
}

void PhyModel::Fire(Cycles now) {
  while (next_cable_change_ < config_.cable_changes.size() && config_.cable_changes[next_cable_change_].at <= now) {
    const PhyConfig::CableChange& c = config_.cable_changes[next_cable_change_++];
    if (c.plug && c.set_mode) SetPartner(c.partner_100mbit, c.partner_full_duplex);
    SetLink(c.plug, now);
  }
  if (reset_due_ <= now) {
    reset_due_ = kNever;
    in_reset_ = false;
    Defaults();
    Configure(now);
  }
  if (autoneg_due_ <= now) {
    autoneg_due_ = kNever;
    autoneg_complete_ = true;
    link_up_ = true;
    link_100_ = config_.partner_100mbit;
    link_full_duplex_ = config_.partner_full_duplex;
  }
}

uint16_t PhyModel::ManagementRead(unsigned phy, unsigned reg) {
  if (!config_.present || phy != kAddress) return 0xFFFF;  // nobody drives MDIO
  switch (reg) {
    case 0x00: return static_cast<uint16_t>(bmcr_ | (in_reset_ ? kBmcrReset : 0));
    case 0x01: {
      bool link = link_up_ && !link_latched_low_;
      link_latched_low_ = false;
      // 100BASE-TX/10BASE-T full/half capable, preamble suppression, AN ability, extended registers
      return static_cast<uint16_t>(0x7849 | (link ? 0x0004 : 0) | (autoneg_complete_ ? 0x0020 : 0));
    }
    case 0x02: return 0x2000;
    case 0x03: return config_.idr2;
    case 0x04: return anar_;
    case 0x05: {
      if (!autoneg_complete_) return 0;
      uint16_t mode = config_.partner_100mbit ? (config_.partner_full_duplex ? 0x0100 : 0x0080)
                                              : (config_.partner_full_duplex ? 0x0040 : 0x0020);
      return static_cast<uint16_t>(0x4001 | mode);
    }
    case 0x06: return autoneg_complete_ ? 0x0001 : 0x0000;
    case 0x10: {
      if (!link_up_) return autoneg_complete_ ? 0x0010 : 0x0000;
      return static_cast<uint16_t>(0x0001 | (link_100_ ? 0 : 0x0002) | (link_full_duplex_ ? 0x0004 : 0) |
                                   (autoneg_complete_ ? 0x0010 : 0));
    }
    default: return misc_[reg & 31];
  }
}

void PhyModel::ManagementWrite(unsigned phy, unsigned reg, uint16_t value, Cycles now) {
  if (!config_.present || phy != kAddress || in_reset_) return;
  switch (reg) {
    case 0x00:
      if (value & kBmcrReset) {
        in_reset_ = true;
        LinkDown();
        autoneg_due_ = kNever;
        reset_due_ = now + config_.reset_time;
        return;
      }
      bmcr_ = static_cast<uint16_t>(value & ~kBmcrRestart);
      Configure(now);
      return;
    case 0x01: case 0x02: case 0x03: case 0x05: case 0x06: case 0x10: return;  // read only
    case 0x04: anar_ = value; return;
    default: misc_[reg & 31] = value; return;
  }
}

void PhyModel::SetLink(bool up, Cycles now) {
  if (config_.link == up) return;
  config_.link = up;
  Configure(now);
}

void PhyModel::SetPartner(bool mbit100, bool full_duplex) {
  config_.partner_100mbit = mbit100;
  config_.partner_full_duplex = full_duplex;
}

void PhyModel::SetPresent(bool present, Cycles now) {
  if (config_.present == present) return;
  config_.present = present;
  if (present) {
    PowerOn(now);
  } else {
    LinkDown();
    in_reset_ = false;
    reset_due_ = autoneg_due_ = kNever;
  }
}

}  // namespace board
