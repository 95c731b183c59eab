// Ethernet controller model: the register file and the MII management
// engine (see emac.h; the DMA and the wire are in emacwire.cpp).
#include "board/emac.h"

#include "board/emacbits.h"
#include "board/setregister.h"

namespace board {

using namespace emac_bits;

EmacModel::EmacModel(uint8_t* ram, PhyModel* phy, Stats* stats, bool old_revision)
    : ram_(ram), phy_(phy), stats_(stats), module_id_(old_revision ? kEmacModuleIdOld : kEmacModuleIdNew) {
  Reset();
}

void EmacModel::ResetHostRegisters() {
  command_ = rx_descriptor_ = rx_status_ = rx_number_ = rx_produce_ = rx_consume_ = 0;
  tx_descriptor_ = tx_status_ = tx_number_ = tx_produce_ = tx_consume_ = 0;
  flow_control_counter_ = rx_filter_ = hash_low_ = hash_high_ = int_status_ = int_enable_ = power_down_ = 0;
  transmit_due_ = kNever;
  transmit_collided_ = false;
}

void EmacModel::Reset() {
  mac1_ = kMac1SoftRes;
  mac2_ = ipgt_ = ipgr_ = 0;
  clrt_ = 0x370F;
  maxf_ = 0x0600;
  supp_ = test_ = mcfg_ = mcmd_ = madr_ = mwtd_ = mrdd_ = 0;
  sa_[0] = sa_[1] = sa_[2] = 0;
  management_due_ = kNever;
  ResetHostRegisters();
}

Cycles EmacModel::NextDue() const {
  Cycles due = management_due_ < transmit_due_ ? management_due_ : transmit_due_;
  return receive_due_ < due ? receive_due_ : due;
}

void EmacModel::StartManagement(bool read, Cycles now) {
  if (management_due_ != kNever) {  // one transfer at a time: the command is lost
    ++stats_->mii_commands_lost;
    return;
  }
  management_read_ = read;
  management_phy_ = (madr_ >> 8) & 0x1F;
  management_reg_ = madr_ & 0x1F;
  management_data_ = static_cast<uint16_t>(mwtd_);
  unsigned divider = kMdcDivider[(mcfg_ >> 2) & 7];
  unsigned periods = ((mcfg_ & 2) ? 0 : kMiiPreamblePeriods) + kMiiFramePeriods;
  management_due_ = now + Cycles{periods} * divider * kCpuHz / host_hz_;
  management_busy_from_ = now + kMiiBusyDelay;
  management_answered_ = host_hz_ / divider <= kMdcMaxHz;
}

void EmacModel::Fire(Cycles now) {
  if (management_due_ <= now) {
    management_due_ = kNever;
    if (management_read_) {
      mrdd_ = management_answered_ ? phy_->ManagementRead(management_phy_, management_reg_) : 0xFFFF;
    } else if (management_answered_) {
      phy_->ManagementWrite(management_phy_, management_reg_, management_data_, now);
    }
  }
  if (receive_due_ <= now) FinishReceive(now);
  if (transmit_due_ <= now) FinishTransmit(now);
}

void EmacModel::SetPowered(bool powered, Cycles now) {
  powered_ = powered;
  StartTransmit(now);
}

void EmacModel::SetTransmitStall(bool stalled, Cycles now) {
  transmit_stall_ = stalled;
  StartTransmit(now);
}

uint32_t EmacModel::Read(uint32_t offset, Cycles now) const {
  switch (offset) {
    case 0x000: return mac1_;
    case 0x004: return mac2_;
    case 0x008: return ipgt_;
    case 0x00C: return ipgr_;
    case 0x010: return clrt_;
    case 0x014: return maxf_;
    case 0x018: return supp_;
    case 0x01C: return test_;
    case 0x020: return mcfg_;
    case 0x024: return mcmd_;
    case 0x028: return madr_;
    case 0x030: return mrdd_;
    case 0x034: {
      bool busy = management_due_ != kNever && now >= management_busy_from_;
      return (busy ? 1u : 0u) | (busy && management_read_ ? 4u : 0u);
    }
    case 0x040: return sa_[0];
    case 0x044: return sa_[1];
    case 0x048: return sa_[2];
    case 0x100: return command_;
    case 0x104: return ((command_ & kCrRxEn) ? 1u : 0u) | (transmit_due_ != kNever ? 2u : 0u);
    case 0x108: return rx_descriptor_;
    case 0x10C: return rx_status_;
    case 0x110: return rx_number_;
    case 0x114: return rx_produce_;
    case 0x118: return rx_consume_;
    case 0x11C: return tx_descriptor_;
    case 0x120: return tx_status_;
    case 0x124: return tx_number_;
    case 0x128: return tx_produce_;
    case 0x12C: return tx_consume_;
    case 0x170: return flow_control_counter_;
    case 0x200: return rx_filter_;
    case 0x210: return hash_low_;
    case 0x214: return hash_high_;
    case 0xFE0: return int_status_;
    case 0xFE4: return int_enable_;
    case 0xFF4: return power_down_;
    case 0xFFC: return module_id_;
    default: return 0;  // status vectors, flow control status, write-only registers
  }
}

bool EmacModel::Write(uint32_t offset, uint32_t value, Cycles now) {
  bool changed = false;
  switch (offset) {
    case 0x000: changed = SetRegister(mac1_, value & 0xCF1F); break;
    case 0x004: return SetRegister(mac2_, value & 0x73FF);
    case 0x008: return SetRegister(ipgt_, value & 0x7F);
    case 0x00C: return SetRegister(ipgr_, value & 0x7F7F);
    case 0x010: return SetRegister(clrt_, value & 0x3F0F);
    case 0x014: return SetRegister(maxf_, value & 0xFFFF);
    case 0x018: return SetRegister(supp_, value & 0x900);
    case 0x01C: return SetRegister(test_, value & 0x7);
    case 0x020:
      changed = SetRegister(mcfg_, value & 0x801F);
      if (value & 0x8000) management_due_ = kNever;  // management interface reset
      return changed;
    case 0x024: {
      uint32_t before = mcmd_;
      changed = SetRegister(mcmd_, value & 3);
      if ((value & 1) && !(before & 1)) StartManagement(true, now);
      return changed;
    }
    case 0x028: return SetRegister(madr_, value & 0x1F1F);
    case 0x02C:
      mwtd_ = value & 0xFFFF;
      StartManagement(false, now);
      return true;
    case 0x040: return SetRegister(sa_[0], value & 0xFFFF);
    case 0x044: return SetRegister(sa_[1], value & 0xFFFF);
    case 0x048: return SetRegister(sa_[2], value & 0xFFFF);
    case 0x100:
      if (value & kCrRegRes) ResetHostRegisters();
      if (value & kCrTxRes) {
        transmit_due_ = kNever;
        tx_consume_ = 0;
      }
      if (value & kCrRxRes) rx_produce_ = 0;
      changed = SetRegister(command_, value & 0x7C3) || (value & (kCrRegRes | kCrTxRes | kCrRxRes));
      break;
    case 0x108: return SetRegister(rx_descriptor_, value & ~3u);
    case 0x10C: return SetRegister(rx_status_, value & ~7u);
    case 0x110: return SetRegister(rx_number_, value & 0xFFFF);
    case 0x118: return SetRegister(rx_consume_, value & 0xFFFF);
    case 0x11C: return SetRegister(tx_descriptor_, value & ~3u);
    case 0x120: return SetRegister(tx_status_, value & ~3u);
    case 0x124: return SetRegister(tx_number_, value & 0xFFFF);
    case 0x128: changed = SetRegister(tx_produce_, value & 0xFFFF); break;
    case 0x170: return SetRegister(flow_control_counter_, value);
    case 0x200: return SetRegister(rx_filter_, value & 0x303F);
    case 0x210: return SetRegister(hash_low_, value);
    case 0x214: return SetRegister(hash_high_, value);
    case 0xFE4: return SetRegister(int_enable_, value & kIntMask);
    case 0xFE8: return SetRegister(int_status_, int_status_ & ~(value & kIntMask));
    case 0xFEC: return SetRegister(int_status_, int_status_ | (value & kIntMask));
    case 0xFF4: return SetRegister(power_down_, value & 0x80000000u);
    default: return false;
  }
  StartTransmit(now);
  return changed;
}

}  // namespace board
