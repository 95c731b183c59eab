/*
 * Answers management-bus reads and writes from a small set of registers and link flags, and moves
 * the link through reset, auto-negotiation and cable changes. Delayed work is kept as absolute due
 * times: NextDue gives the earliest, and Fire, called with the current time, carries out whatever
 * has come due. Configure is the common path by which a BMCR write, a finished reset, power-on or
 * a changed cable drops the link and decides how it comes back.
 */
#include "board/phy.h"

#include <algorithm>

#include "board/registers.h"
#include "board/statedigest.h"

namespace board {

namespace {
constexpr RegisterInfo kPhyTable[] = {
    {kPhyBMCR, "BMCR", RW, 0, kAnyChip},    {kPhyBMSR, "BMSR", RO, 0, kAnyChip},
    {kPhyIDR1, "PHYIDR1", RO, 0, kAnyChip}, {kPhyIDR2, "PHYIDR2", RO, 0, kAnyChip},
    {kPhyANAR, "ANAR", RW, 0, kAnyChip},    {kPhyANLPAR, "ANLPAR", RO, 0, kAnyChip},
    {kPhyANER, "ANER", RO, 0, kAnyChip},    {kPhySTS, "PHYSTS", RO, 0, kAnyChip},
    {kPhyCR, "PHYCR", RW, 0, kAnyChip},
};
static_assert(WellFormed(kPhyTable, 32, 1));  // management register numbers 0-31

// Registers missing from the table count as writable, so writes to them reach misc_.
bool ReadOnly(unsigned reg) {
  for (const RegisterInfo& r : kPhyTable) {
    if (r.offset == reg) return r.access == Access::kReadOnly;
  }
  return false;
}
}  // namespace

PhyModel::PhyModel(const PhyConfig& config) : config_(config) {
  // NextDue and Fire look only at the entry at next_cable_change_, so the list must rise in time;
  // the stable sort keeps changes set for the same moment in their configured order.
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
  misc_[kPhyCR] = static_cast<uint16_t>(kPhycrMdixEnable | (config_.address & kPhyAddressMask));
}

void PhyModel::LinkDown() {
  // Only a real loss sets the latch; calling this with the link already down leaves a latch that a
  // BMSR read has cleared.
  if (link_up_) link_latched_low_ = true;
  link_up_ = false;
  autoneg_complete_ = false;
}

void PhyModel::PowerOn(Cycles now) {
  in_reset_ = false;
  reset_due_ = kNever;
  Defaults();
  LinkDown();
  // LinkDown sets the latch only if the link was up, so it is set here for the first BMSR read
  // after power-on to report no link.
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
  // Cable changes run first, so an unplug due at the same time as auto-negotiation cancels it
  // through Configure. The index advances before SetLink, so each change is applied once.
  while (next_cable_change_ < config_.cable_changes.size() && config_.cable_changes[next_cable_change_].at <= now) {
    const PhyConfig::CableChange& c = config_.cable_changes[next_cable_change_++];
    if (c.plug && c.set_mode) SetPartner(c.partner_100mbit, c.partner_full_duplex);
    SetLink(c.plug, now);
  }
  if (reset_due_ <= now) {
    reset_due_ = kNever;
    // Must be cleared before Configure, which starts nothing while a reset is in progress.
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
  if (!config_.present || phy != config_.address) return 0xFFFF;  // nobody drives MDIO
  switch (reg) {
    case kPhyBMCR: return static_cast<uint16_t>(bmcr_ | (in_reset_ ? kBmcrReset : 0));
    case kPhyBMSR: {
      // After a loss the first read still reports link down and clears the latch. With the link
      // back and negotiated, successive reads give 0x7869, then 0x786D.
      bool link = link_up_ && !link_latched_low_;
      link_latched_low_ = false;
      return static_cast<uint16_t>(kBmsrAbilities | (link ? kBmsrLinkStatus : 0) |
                                   (autoneg_complete_ ? kBmsrAutonegComplete : 0));
    }
    case kPhyIDR1: return kPhyIdr1Value;
    case kPhyIDR2: return config_.idr2;
    case kPhyANAR: return anar_;
    case kPhyANLPAR: {
      if (!autoneg_complete_) return 0;
      uint16_t mode = config_.partner_100mbit ? (config_.partner_full_duplex ? kAnlpar100Full : kAnlpar100Half)
                                              : (config_.partner_full_duplex ? kAnlpar10Full : kAnlpar10Half);
      return static_cast<uint16_t>(kAnlparAckSelector | mode);
    }
    case kPhyANER: return autoneg_complete_ ? kAnerPartnerAble : 0;
    case kPhySTS: {
      if (!link_up_) return autoneg_complete_ ? kStsAutonegComplete : 0;
      return static_cast<uint16_t>(kStsLink | (link_100_ ? 0 : kSts10Mbit) | (link_full_duplex_ ? kStsFullDuplex : 0) |
                                   (autoneg_complete_ ? kStsAutonegComplete : 0));
    }
    default: return misc_[reg & 31];
  }
}

void PhyModel::ManagementWrite(unsigned phy, unsigned reg, uint16_t value, Cycles now) {
  if (!config_.present || phy != config_.address || in_reset_ || ReadOnly(reg)) return;
  switch (reg) {
    case kPhyBMCR:
      if (value & kBmcrReset) {
        in_reset_ = true;
        LinkDown();
        autoneg_due_ = kNever;
        reset_due_ = now + config_.reset_time;
        return;
      }
      // The restart bit is not stored, so 0x3300 reads back as 0x3100; negotiation restarts on any
      // such write with auto-negotiation enabled.
      bmcr_ = static_cast<uint16_t>(value & ~kBmcrRestart);
      Configure(now);
      return;
    case kPhyANAR: anar_ = value; return;
    default: misc_[reg & 31] = value; return;
  }
}

void PhyModel::SetLink(bool up, Cycles now) {
  // An unchanged cable state must not reach Configure, which would drop a working link.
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

namespace board {

void PhyModel::Digest(StateDigest& d) const {
  d.Add(bmcr_);
  d.Add(anar_);
  d.AddBytes(misc_, sizeof misc_);
  // Each flag has its own bit, so different combinations never give the same word.
  d.Add((in_reset_ ? 1u : 0u) | (autoneg_complete_ ? 2u : 0u) | (link_up_ ? 4u : 0u) | (link_100_ ? 8u : 0u) |
        (link_full_duplex_ ? 16u : 0u) | (link_latched_low_ ? 32u : 0u) | (config_.present ? 64u : 0u) |
        (config_.link ? 128u : 0u) | (config_.partner_100mbit ? 256u : 0u) | (config_.partner_full_duplex ? 512u : 0u));
  d.Add(reset_due_);
  d.Add(autoneg_due_);
  d.Add(next_cable_change_);
}

}  // namespace board
