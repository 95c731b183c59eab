// Ethernet controller model: the register file and the MII management
// engine (see emac.h; the DMA and the wire are in emacwire.cpp).
#include "board/emac.h"

#include <algorithm>

#include "board/emacbits.h"
#include "board/setregister.h"
#include "board/statedigest.h"

namespace board {

using namespace emac_bits;

// Holds the controller's register file and runs its management transfers on the board's clock. A
// register write stores the masked value and may start timed work by setting a due time. NextDue
// hands the earliest of these times to the board, which calls Fire once its clock gets there, and
// Fire finishes whatever is due. Writes and settings that could let a waiting frame go end in
// StartTransmit, after the new state is stored. Construction ends in Reset, so the register values
// come from there rather than from the initializers.
EmacModel::EmacModel(uint8_t* ram, PhyModel* phy, Stats* stats, bool old_revision)
    : ram_(ram), phy_(phy), stats_(stats), module_id_(old_revision ? kEmacModuleIdOld : kEmacModuleIdNew) {
  Reset();
}

// Shared by the full Reset and by the register reset bit of Command. The MAC registers and a
// running management transfer survive it. A frame being sent is dropped because its end event is
// cancelled, while receive_due_ stays, so a frame already arriving still reaches FinishReceive.
void EmacModel::ResetHostRegisters() {
  command_ = rx_descriptor_ = rx_status_ = rx_number_ = rx_produce_ = rx_consume_ = 0;
  tx_descriptor_ = tx_status_ = tx_number_ = tx_produce_ = tx_consume_ = 0;
  flow_control_counter_ = rx_filter_ = hash_low_ = hash_high_ = int_status_ = int_enable_ = power_down_ = 0;
  transmit_due_ = kNever;
  transmit_collided_ = false;
  rx_stopped_ = tx_stopped_ = false;  // the datapaths are reset too
}

// MAC1 comes up with its soft reset bit set, which is what lets Write notice the moment the
// firmware releases it. Power, stall, host clock and the fault schedules are not register state
// and keep their values.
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

// Relies on kNever comparing later than any real time, so an idle engine never wins the
// comparison.
Cycles EmacModel::NextDue() const {
  Cycles due = management_due_ < transmit_due_ ? management_due_ : transmit_due_;
  return receive_due_ < due ? receive_due_ : due;
}

// The address, register and data are latched here, so later writes to MADR or MWTD don't alter the
// transfer under way. With MADR = 0x0105 the transfer goes to PHY 1, register 5.
void EmacModel::StartManagement(bool read, Cycles now) {
  if (management_due_ != kNever) {  // one transfer at a time: the command is lost
    ++stats_->mii_commands_lost;
    return;
  }
  management_read_ = read;
  management_phy_ = (madr_ >> 8) & 0x1F;
  management_reg_ = madr_ & 0x1F;
  management_data_ = static_cast<uint16_t>(mwtd_);
  unsigned divider = kMdcDivider[(mcfg_ >> kMcfgClockSelectShift) & 7];
  unsigned periods = ((mcfg_ & kMcfgSuppressPreamble) ? 0 : kMiiPreamblePeriods) + kMiiFramePeriods;
  // Multiplies before dividing to keep the fraction. For example, 64 periods with a divider of 20
  // and a host clock of one sixth of kCpuHz take 64 * 20 * 6 = 7680 board cycles.
  management_due_ = now + Cycles{periods} * divider * kCpuHz / host_hz_;
  // Until this time MIND still reads as not busy although the transfer is pending, so firmware
  // that polls too early sees an idle interface.
  management_busy_from_ = now + kMiiBusyDelay;
  const uint64_t mdc_hz = host_hz_ / divider;
  // Decided at the start from the clock in force then. A transfer that is too fast still takes its
  // full time, but Fire then gives no PHY data for a read and drops a write.
  management_answered_ = mdc_hz <= kMdcMaxHz;
  if (mdc_hz > kMdcStandardHz && errors_ != nullptr) {
    errors_->Report(kEmacBase + (read ? kEmacMCMD : kEmacMWTD), read ? "MCMD" : "MWTD",
                    "management transfer with MDC above 2.5 MHz (MCFG clock select too small for the host clock)");
  }
}

// Several events can fall due at the same time; they finish in the order management, receive,
// transmit.
void EmacModel::Fire(Cycles now) {
  if (management_due_ <= now) {
    // Cleared before anything else: it frees the engine for the next command, and a due time left
    // in the past would keep the board's catch-up loop running forever.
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

// The board calls this each time it applies clocks, even with power unchanged, so StartTransmit
// must cope with having nothing to start.
void EmacModel::SetPowered(bool powered, Cycles now) {
  powered_ = powered;
  StartTransmit(now);
}

// Copies and sorts the configured times because FaultDue walks them with one forward-moving index.
void EmacModel::SetFatalErrors(const EmacConfig& config, Cycles now) {
  // The times in order; the index of the first not yet passed.
  auto arm = [now](std::vector<Cycles>& times, const std::vector<Cycles>& from) -> size_t {
    times = from;
    std::sort(times.begin(), times.end());
    // A time equal to now still counts as ahead. With now = 100, the times 300, 50, 100 sort to
    // 50, 100, 300 and the index is 1.
    return std::lower_bound(times.begin(), times.end(), now) - times.begin();
  };
  next_overrun_ = arm(fatal_overrun_at_, config.fatal_overrun_at);
  next_underrun_ = arm(fatal_underrun_at_, config.fatal_underrun_at);
}

// A true answer uses up the faults it reports, so asking again at the same time gives false. With
// times 50, 100, 300, next = 0 and now = 120, it returns true and leaves next at 2.
bool EmacModel::FaultDue(const std::vector<Cycles>& times, size_t& next, Cycles now) {
  if (next >= times.size() || times[next] > now) return false;
  while (next < times.size() && times[next] <= now) ++next;  // faults due together make one
  return true;
}

// Lifting the stall has to retry at once, since a frame held back by it has no event of its own to
// wake it.
void EmacModel::SetTransmitStall(bool stalled, Cycles now) {
  transmit_stall_ = stalled;
  StartTransmit(now);
}

// Changes nothing, which is why the board's PeekWord can call it directly without copying the
// model.
uint32_t EmacModel::Read(uint32_t offset, Cycles now) const {
  switch (offset) {
    case kEmacMAC1: return mac1_;
    case kEmacMAC2: return mac2_;
    case kEmacIPGT: return ipgt_;
    case kEmacIPGR: return ipgr_;
    case kEmacCLRT: return clrt_;
    case kEmacMAXF: return maxf_;
    case kEmacSUPP: return supp_;
    case kEmacTEST: return test_;
    case kEmacMCFG: return mcfg_;
    case kEmacMCMD: return mcmd_;
    case kEmacMADR: return madr_;
    case kEmacMRDD: return mrdd_;
    case kEmacMIND: {
      // The not-valid bit accompanies busy for reads only; during a write just the busy bit shows.
      bool busy = management_due_ != kNever && now >= management_busy_from_;
      return (busy ? kMindBusy : 0u) | (busy && management_read_ ? kMindNotValid : 0u);
    }
    case kEmacSA0: return sa_[0];
    case kEmacSA1: return sa_[1];
    case kEmacSA2: return sa_[2];
    case kEmacCommand: return command_;
    // The transmit bit follows the pending end-of-frame event, the receive bit just the enable bit
    // in Command.
    case kEmacStatus: return ((command_ & kCrRxEn) ? kStatusRx : 0u) | (transmit_due_ != kNever ? kStatusTx : 0u);
    case kEmacRxDescriptor: return rx_descriptor_;
    case kEmacRxStatus: return rx_status_;
    case kEmacRxDescriptorNumber: return rx_number_;
    case kEmacRxProduceIndex: return rx_produce_;
    case kEmacRxConsumeIndex: return rx_consume_;
    case kEmacTxDescriptor: return tx_descriptor_;
    case kEmacTxStatus: return tx_status_;
    case kEmacTxDescriptorNumber: return tx_number_;
    case kEmacTxProduceIndex: return tx_produce_;
    case kEmacTxConsumeIndex: return tx_consume_;
    case kEmacFlowControlCounter: return flow_control_counter_;
    case kEmacRxFilterCtrl: return rx_filter_;
    case kEmacHashFilterL: return hash_low_;
    case kEmacHashFilterH: return hash_high_;
    case kEmacIntStatus: return int_status_;
    case kEmacIntEnable: return int_enable_;
    case kEmacPowerDown: return power_down_;
    case kEmacModuleId: return module_id_;
    default: return 0;  // status vectors, flow control status, write-only registers
  }
}

// Returns whether the write counts as a state change. Cases that return directly cannot release a
// frame; those that break go on to StartTransmit. Registers the hardware alone advances, such as
// RxProduceIndex, fall to the default and ignore the write.
bool EmacModel::Write(uint32_t offset, uint32_t value, Cycles now) {
  bool changed = false;
  switch (offset) {
    case kEmacMAC1:
      // The soft reset must end while the interface is still MII.
      if ((mac1_ & kMac1SoftRes) && !(value & kMac1SoftRes) && (command_ & kCrRmii) && errors_ != nullptr) {
        errors_->Report(kEmacBase + kEmacMAC1, "MAC1", "soft reset released after RMII was selected (Command bit 9)");
      }
      // Stored after the check above, which needs the old soft reset bit.
      changed = SetRegister(mac1_, value & kMac1Bits);
      break;
    case kEmacMAC2: return SetRegister(mac2_, value & kMac2Bits);
    case kEmacIPGT: return SetRegister(ipgt_, value & kIpgtBits);
    case kEmacIPGR: return SetRegister(ipgr_, value & kIpgrBits);
    case kEmacCLRT: return SetRegister(clrt_, value & kClrtBits);
    case kEmacMAXF: return SetRegister(maxf_, value & kMaxfBits);
    case kEmacSUPP: return SetRegister(supp_, value & kSuppBits);
    case kEmacTEST: return SetRegister(test_, value & kTestBits);
    case kEmacMCFG:
      changed = SetRegister(mcfg_, value & kMcfgBits);
      // The cancelled transfer never completes: MRDD keeps its old value and the PHY sees no
      // write.
      if (value & kMcfgResetMii) management_due_ = kNever;  // management interface reset
      return changed;
    case kEmacMCMD: {
      uint32_t before = mcmd_;
      changed = SetRegister(mcmd_, value & kMcmdBits);
      // Only a 0 to 1 step of the read bit starts a transfer. Firmware must clear the bit before
      // the next read, also when the command was lost to a busy engine.
      if ((value & kMcmdRead) && !(before & kMcmdRead)) StartManagement(true, now);
      return changed;
    }
    case kEmacMADR: return SetRegister(madr_, value & kMadrBits);
    case kEmacMWTD:
      mwtd_ = value & kMwtdBits;
      StartManagement(false, now);
      // Writing the same data again still starts a transfer, so the write counts as a change
      // whatever the old value was.
      return true;
    case kEmacSA0: return SetRegister(sa_[0], value & kSaBits);
    case kEmacSA1: return SetRegister(sa_[1], value & kSaBits);
    case kEmacSA2: return SetRegister(sa_[2], value & kSaBits);
    case kEmacCommand:
      // Must precede the store of Command below, since it zeroes command_ and would wipe the value
      // just written.
      if (value & kCrRegRes) ResetHostRegisters();
      if (value & kCrTxRes) {
        transmit_due_ = kNever;
        tx_consume_ = 0;
        tx_stopped_ = false;
      }
      if (value & kCrRxRes) {
        rx_produce_ = 0;
        rx_stopped_ = false;
      }
      // A reset request counts as a change even if the stored bits stay the same.
      changed = SetRegister(command_, value & kCommandBits) || (value & (kCrRegRes | kCrTxRes | kCrRxRes));
      // A side's soft reset leaves it off until its enable bit is set again.
      if (value & kCrTxRes) command_ &= ~kCrTxEn;
      if (value & kCrRxRes) command_ &= ~kCrRxEn;
      break;
    // descriptor bases are word aligned, the receive status array double-word aligned
    case kEmacRxDescriptor: return SetRegister(rx_descriptor_, value & ~3u);
    case kEmacRxStatus: return SetRegister(rx_status_, value & ~7u);
    case kEmacRxDescriptorNumber: return SetRegister(rx_number_, value & kNumberBits);
    case kEmacRxConsumeIndex: return SetRegister(rx_consume_, value & kIndexBits);
    case kEmacTxDescriptor: return SetRegister(tx_descriptor_, value & ~3u);
    case kEmacTxStatus: return SetRegister(tx_status_, value & ~3u);
    case kEmacTxDescriptorNumber: return SetRegister(tx_number_, value & kNumberBits);
    // Advancing this index is how firmware hands over frames, hence the break to StartTransmit.
    case kEmacTxProduceIndex: changed = SetRegister(tx_produce_, value & kIndexBits); break;
    case kEmacFlowControlCounter: return SetRegister(flow_control_counter_, value);
    case kEmacRxFilterCtrl: return SetRegister(rx_filter_, value & kRxFilterBits);
    case kEmacHashFilterL: return SetRegister(hash_low_, value);
    case kEmacHashFilterH: return SetRegister(hash_high_, value);
    case kEmacIntEnable: return SetRegister(int_enable_, value & kIntMask);
    // Ones clear: status 0b0110 with 0b0010 written leaves 0b0100.
    case kEmacIntClear: return SetRegister(int_status_, int_status_ & ~(value & kIntMask));
    case kEmacIntSet: return SetRegister(int_status_, int_status_ | (value & kIntMask));
    case kEmacPowerDown: return SetRegister(power_down_, value & kPowerDownBits);
    default: return false;
  }
  // Runs last so that it sees the enable bits, indices and resets just written.
  StartTransmit(now);
  return changed;
}
}  // namespace board

namespace board {

// The transmit and receive buffers are left out: each is filled before use
// while an event of its own (the frame's end on the wire) is pending.
void EmacModel::Digest(StateDigest& d) const {
  // All elements are 32 bits wide, so the raw bytes hashed contain no padding.
  const uint32_t regs[] = {
      mac1_,       mac2_,          ipgt_,      ipgr_,          clrt_,       maxf_,       supp_,
      test_,       mcfg_,          mcmd_,      madr_,          mwtd_,       mrdd_,       sa_[0],
      sa_[1],      sa_[2],         command_,   rx_descriptor_, rx_status_,  rx_number_,  rx_produce_,
      rx_consume_, tx_descriptor_, tx_status_, tx_number_,     tx_produce_, tx_consume_, flow_control_counter_,
      rx_filter_,  hash_low_,      hash_high_, int_status_,    int_enable_, power_down_, module_id_};
  d.AddBytes(regs, sizeof regs);
  // Each flag has its own bit, so combinations can't collide: powered and tx_stopped_ alone give 1
  // + 512 = 513.
  d.Add((powered_ ? 1u : 0u) | (transmit_stall_ ? 2u : 0u) | (receive_stall_ ? 4u : 0u) |
        (management_answered_ ? 8u : 0u) | (management_read_ ? 16u : 0u) | (receive_collided_ ? 32u : 0u) |
        (transmit_collided_ ? 64u : 0u) | (transmit_interrupt_ ? 128u : 0u) | (rx_stopped_ ? 256u : 0u) |
        (tx_stopped_ ? 512u : 0u));
  // The position in each fault schedule is hashed, not the times themselves.
  d.Add(next_overrun_);
  d.Add(next_underrun_);
  d.Add(host_hz_);
  d.Add(management_due_);
  // When the transfer started matters only while it runs.
  d.Add(management_due_ != kNever ? management_busy_from_ : 0);
  d.Add(management_phy_);
  d.Add(management_reg_);
  d.Add(management_data_);
  // The count goes in first, so an empty queue differs from one holding an empty frame.
  d.Add(wire_in_.size());
  for (const auto& frame : wire_in_) d.AddBytes(frame.data(), frame.size());
  // These are absolute board times, not distances from the present.
  const Cycles times[] = {receive_start_, receive_due_,    wire_free_at_,        last_receive_start_, last_receive_end_,
                          transmit_due_,  transmit_start_, last_transmit_start_, last_transmit_end_};
  d.AddBytes(times, sizeof times);
  d.Add(transmit_fragments_);
  d.Add(transmit_length_);
}

}  // namespace board
