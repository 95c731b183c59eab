#include "board/emac.h"

#include <algorithm>
#include <cstring>

#include "board/crc32.h"
#include "board/setregister.h"

namespace board {

namespace {

// MAC1
constexpr uint32_t kMac1RecEn = 0x1, kMac1PassAll = 0x2, kMac1ResTx = 0x100, kMac1ResMcsTx = 0x200,
                   kMac1ResRx = 0x400, kMac1ResMcsRx = 0x800, kMac1SoftRes = 0x8000;
// MAC2
constexpr uint32_t kMac2FullDuplex = 0x1, kMac2CrcEn = 0x10, kMac2PadEn = 0x20, kMac2HugeFrame = 0x4;
// Command
constexpr uint32_t kCrRxEn = 0x1, kCrTxEn = 0x2, kCrRegRes = 0x8, kCrTxRes = 0x10, kCrRxRes = 0x20,
                   kCrPassRunt = 0x40, kCrPassRxFilter = 0x80, kCrFullDuplex = 0x400;
// SUPP
constexpr uint32_t kSuppSpeed100 = 0x100;
// RxFilterCtrl
constexpr uint32_t kRfcUcast = 0x1, kRfcBcast = 0x2, kRfcMcast = 0x4, kRfcUcastHash = 0x8, kRfcMcastHash = 0x10,
                   kRfcPerfect = 0x20;
// IntStatus
constexpr uint32_t kIntRxOverrun = 0x1, kIntRxFinished = 0x4, kIntRxDone = 0x8, kIntTxFinished = 0x40, kIntTxDone = 0x80,
                   kIntMask = 0x30FF;
// descriptor words
constexpr uint32_t kCtrlSize = 0x7FF, kCtrlInt = 0x80000000u, kTctrlOverride = 0x04000000u,
                   kTctrlPad = 0x10000000u, kTctrlCrc = 0x20000000u, kTctrlLast = 0x40000000u;
constexpr uint32_t kInfoCtrlFrame = 0x00040000u, kInfoVlan = 0x00080000u, kInfoFailFilt = 0x00100000u,
                   kInfoMcast = 0x00200000u, kInfoBcast = 0x00400000u, kInfoLenErr = 0x02000000u,
                   kInfoRangeErr = 0x04000000u, kInfoLast = 0x40000000u, kInfoErr = 0x80000000u;
constexpr uint32_t kTinfoLateCollision = 0x10000000u, kTinfoErr = 0x80000000u;
// on the wire: preamble and start delimiter, check sequence, inter-frame gap (bytes)
constexpr uint64_t kPreambleBytes = 8, kFcsBytes = 4, kGapBytes = 12;

constexpr unsigned kMdcDivider[8] = {4, 4, 6, 8, 10, 14, 20, 28};

// CPU cycles that `bytes` take on the wire at `mbit`, rounded up.
Cycles WireCycles(uint64_t bytes, uint64_t mbit) { return (bytes * 8 * (kCpuHz / 1'000'000) + mbit - 1) / mbit; }

bool Overlap(Cycles a_start, Cycles a_end, Cycles b_start, Cycles b_end) { return a_start < b_end && b_start < a_end; }

}  // namespace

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

bool EmacModel::MacFullDuplex() const { return (mac2_ & kMac2FullDuplex) && (command_ & kCrFullDuplex); }

bool EmacModel::SpeedMismatch() const { return phy_->LinkUp() && ((supp_ & kSuppSpeed100) != 0) != phy_->Link100(); }

bool EmacModel::DuplexMismatch() const { return phy_->LinkUp() && MacFullDuplex() != phy_->LinkFullDuplex(); }

uint32_t EmacModel::RamWord(uint32_t address) const {
  uint32_t offset = address - kEthRamBase;
  if (address < kEthRamBase || offset > kEthRamSize - 4) return 0;
  uint32_t v;
  std::memcpy(&v, ram_ + (offset & ~3u), 4);
  return v;
}

void EmacModel::SetRamWord(uint32_t address, uint32_t value) {
  uint32_t offset = address - kEthRamBase;
  if (address < kEthRamBase || offset > kEthRamSize - 4) return;
  std::memcpy(ram_ + (offset & ~3u), &value, 4);
}

// The DMA reaches the Ethernet RAM only: bytes outside it are not written
// and read as 0.
static void CopyToRam(uint8_t* ram, uint32_t address, const uint8_t* src, size_t n) {
  uint64_t begin = std::max<uint64_t>(address, kEthRamBase);
  uint64_t end = std::min<uint64_t>(uint64_t{address} + n, uint64_t{kEthRamBase} + kEthRamSize);
  if (begin >= end) return;
  std::memcpy(ram + (begin - kEthRamBase), src + (begin - address), end - begin);
}

static void CopyFromRam(const uint8_t* ram, uint32_t address, uint8_t* dst, size_t n) {
  std::memset(dst, 0, n);
  uint64_t begin = std::max<uint64_t>(address, kEthRamBase);
  uint64_t end = std::min<uint64_t>(uint64_t{address} + n, uint64_t{kEthRamBase} + kEthRamSize);
  if (begin >= end) return;
  std::memcpy(dst + (begin - address), ram + (begin - kEthRamBase), end - begin);
}

bool EmacModel::ReceiverOn() const {
  return powered_ && (command_ & kCrRxEn) && (mac1_ & kMac1RecEn) &&
         !(mac1_ & (kMac1SoftRes | kMac1ResRx | kMac1ResMcsRx));
}

bool EmacModel::TransmitterOn() const {
  return powered_ && !transmit_stall_ && (command_ & kCrTxEn) && !(mac1_ & (kMac1SoftRes | kMac1ResTx | kMac1ResMcsTx));
}

static bool IsBroadcast(const uint8_t* frame) {
  static constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  return std::memcmp(frame, kBroadcast, 6) == 0;
}

bool EmacModel::Accepted(const uint8_t* frame, size_t) const {
  if (IsBroadcast(frame)) return rx_filter_ & kRfcBcast;
  bool multicast = frame[0] & 1;
  if (!multicast && (rx_filter_ & kRfcUcast)) return true;
  if (multicast && (rx_filter_ & kRfcMcast)) return true;
  if (!multicast && (rx_filter_ & kRfcPerfect)) {
    // SA0 holds the first octet in bits 15:8 and the second in bits 7:0, and so on.
    uint8_t station[6];
    for (int i = 0; i < 3; ++i) {
      station[2 * i] = static_cast<uint8_t>(sa_[i] >> 8);
      station[2 * i + 1] = static_cast<uint8_t>(sa_[i]);
    }
    if (std::memcmp(frame, station, 6) == 0) return true;
  }
  if ((!multicast && (rx_filter_ & kRfcUcastHash)) || (multicast && (rx_filter_ & kRfcMcastHash))) {
    unsigned bit = (Crc32(frame, 6) >> 23) & 0x3F;
    uint32_t word = bit < 32 ? hash_low_ : hash_high_;
    if ((word >> (bit & 31)) & 1) return true;
  }
  return false;
}

bool EmacModel::Offer(const uint8_t* frame, size_t length, Cycles now) {
  ++stats_->frames_in;
  if (!phy_->LinkUp() || wire_in_.size() >= kWireQueueFrames) {
    ++stats_->frames_dropped;
    if (!phy_->LinkUp()) ++stats_->frames_filtered;
    return false;
  }
  wire_in_.emplace_back(frame, frame + length);
  if (receive_due_ == kNever) StartReceive(now);
  return true;
}

// The frame at the head of the queue goes onto the wire, after the gap
// behind the one before.
void EmacModel::StartReceive(Cycles now) {
  uint64_t mbit = phy_->Link100() ? 100 : 10;
  receive_start_ = now > wire_free_at_ ? now : wire_free_at_;
  receive_due_ = receive_start_ + WireCycles(kPreambleBytes + wire_in_.front().size() + kFcsBytes, mbit);
  wire_free_at_ = receive_due_ + WireCycles(kGapBytes, mbit);
}

void EmacModel::FinishReceive(Cycles now) {
  std::vector<uint8_t> frame = std::move(wire_in_.front());
  wire_in_.pop_front();
  bool lost = receive_collided_ || SpeedMismatch();
  if (DuplexMismatch()) {
    if (transmit_due_ != kNever && Overlap(receive_start_, receive_due_, transmit_start_, now)) {
      lost = transmit_collided_ = true;
    }
    if (Overlap(receive_start_, receive_due_, last_transmit_start_, last_transmit_end_)) lost = true;
  }
  last_receive_start_ = receive_start_;
  last_receive_end_ = receive_due_;
  receive_collided_ = false;
  receive_due_ = kNever;
  if (lost) {
    ++stats_->frames_dropped;
    ++stats_->frames_collided;
  } else {
    Receive(frame.data(), frame.size());
  }
  if (!wire_in_.empty()) StartReceive(now);
}

bool EmacModel::Receive(const uint8_t* frame, size_t length) {
  auto drop = [this](bool filtered) {
    ++stats_->frames_dropped;
    if (filtered) ++stats_->frames_filtered;
    return false;
  };
  if (!ReceiverOn() || !phy_->LinkUp()) return drop(true);
  if (receive_stall_) return drop(false);
  size_t wire = length + 4;
  if (length < 6 || wire > receive_buffer_.size()) return drop(false);
  if (wire < 64 && !(command_ & kCrPassRunt)) return drop(true);
  if (wire > maxf_ && !(mac2_ & kMac2HugeFrame)) return drop(false);
  uint32_t flags = 0;
  if (!Accepted(frame, length)) {
    if (!(command_ & kCrPassRxFilter)) return drop(true);
    flags |= kInfoFailFilt;
  }
  if (IsBroadcast(frame)) flags |= kInfoBcast;
  else if (frame[0] & 1) flags |= kInfoMcast;
  if (length >= 14) {
    uint32_t type = (uint32_t{frame[12]} << 8) | frame[13];
    if (type == 0x8808) {
      if (!(mac1_ & kMac1PassAll)) return drop(true);
      flags |= kInfoCtrlFrame;
    }
    if (type == 0x8100) flags |= kInfoVlan;
    if (type > 1500) {
      flags |= kInfoRangeErr;  // a type field reads as an out-of-range length
    } else {
      size_t payload = length - 14;
      if (type > payload || (payload > 46 && type != payload)) flags |= kInfoLenErr;
    }
  }
  if (flags & (kInfoRangeErr | kInfoLenErr)) flags |= kInfoErr;

  std::memcpy(receive_buffer_.data(), frame, length);
  uint32_t fcs = Crc32(frame, length);
  for (int i = 0; i < 4; ++i) receive_buffer_[length + i] = static_cast<uint8_t>(fcs >> (8 * i));

  // The frame spreads over as many descriptors as its size needs; it is
  // stored only if all of them are free.
  uint32_t n = rx_number_ + 1;
  uint32_t produce = rx_produce_ % n, consume = rx_consume_ % n;
  uint32_t free = (consume + n - produce - 1) % n;
  uint32_t needed = 0;
  for (size_t left = wire, idx = produce; left > 0; idx = (idx + 1) % n) {
    if (needed == free) {
      ++stats_->frames_overrun;
      int_status_ |= kIntRxOverrun;
      return drop(false);
    }
    size_t size = (RamWord(rx_descriptor_ + 8 * static_cast<uint32_t>(idx) + 4) & kCtrlSize) + 1;
    left -= std::min(size, left);
    ++needed;
  }
  bool interrupt = false;
  uint32_t idx = produce;
  for (size_t done = 0; done < wire; idx = (idx + 1) % n) {
    uint32_t packet = RamWord(rx_descriptor_ + 8 * idx);
    uint32_t control = RamWord(rx_descriptor_ + 8 * idx + 4);
    size_t chunk = std::min<size_t>((control & kCtrlSize) + 1, wire - done);
    CopyToRam(ram_, packet, receive_buffer_.data() + done, chunk);
    done += chunk;
    uint32_t info = static_cast<uint32_t>(chunk - 1) | flags | (done == wire ? kInfoLast : 0);
    SetRamWord(rx_status_ + 8 * idx, info);
    SetRamWord(rx_status_ + 8 * idx + 4, 0);
    interrupt |= (control & kCtrlInt) != 0;
  }
  rx_produce_ = idx;
  if (interrupt) int_status_ |= kIntRxDone;
  if ((rx_produce_ + 1) % n == consume) int_status_ |= kIntRxFinished;
  return true;
}

void EmacModel::StartTransmit(Cycles now) {
  if (transmit_due_ != kNever || in_sink_ || !TransmitterOn()) return;
  uint32_t n = tx_number_ + 1;
  uint32_t consume = tx_consume_ % n, produce = tx_produce_ % n;
  if (consume == produce) return;
  size_t length = 0;
  uint32_t control = 0, fragments = 0;
  bool interrupt = false;
  for (uint32_t idx = consume;;) {
    uint32_t packet = RamWord(tx_descriptor_ + 8 * idx);
    control = RamWord(tx_descriptor_ + 8 * idx + 4);
    size_t size = std::min<size_t>((control & kCtrlSize) + 1, kEthRamSize - length);
    CopyFromRam(ram_, packet, transmit_buffer_.data() + length, size);
    length += size;
    ++fragments;
    interrupt |= (control & kCtrlInt) != 0;
    idx = (idx + 1) % n;
    // A frame without a last fragment ends where the driver's descriptors end.
    if ((control & kTctrlLast) || idx == produce) break;
  }
  bool pad = control & kTctrlOverride ? (control & kTctrlPad) != 0 : (mac2_ & kMac2PadEn) != 0;
  bool crc = control & kTctrlOverride ? (control & kTctrlCrc) != 0 : (mac2_ & kMac2CrcEn) != 0;
  crc |= pad;
  if (pad && length < 60) {
    std::memset(transmit_buffer_.data() + length, 0, 60 - length);
    length = 60;
  }
  size_t wire = crc ? length + 4 : length;
  // Without CRC the frame's last four bytes are its check sequence.
  transmit_length_ = crc ? length : (length >= 4 ? length - 4 : 0);
  transmit_fragments_ = fragments;
  transmit_interrupt_ = interrupt;
  uint64_t mbit = (supp_ & kSuppSpeed100) ? 100 : 10;
  transmit_start_ = now;
  transmit_due_ = now + WireCycles(kPreambleBytes + wire + kGapBytes, mbit);
}

void EmacModel::FinishTransmit(Cycles now) {
  transmit_due_ = kNever;
  bool lost = transmit_collided_ || SpeedMismatch();
  bool collided = transmit_collided_;
  if (DuplexMismatch()) {
    if (receive_due_ != kNever && Overlap(transmit_start_, now, receive_start_, receive_due_)) {
      collided = receive_collided_ = true;
    }
    if (Overlap(transmit_start_, now, last_receive_start_, last_receive_end_)) collided = true;
    lost |= collided;
  }
  last_transmit_start_ = transmit_start_;
  last_transmit_end_ = now;
  transmit_collided_ = false;
  // A half-duplex MAC sees the partner's frame as a collision past its
  // collision window; a full-duplex one does not notice.
  uint32_t status = 0;
  if (collided && !MacFullDuplex()) {
    status = kTinfoLateCollision | kTinfoErr;
    ++stats_->late_collisions;
  }
  if (lost) ++stats_->frames_collided;
  uint32_t n = tx_number_ + 1;
  uint32_t idx = tx_consume_ % n;
  for (uint32_t i = 0; i < transmit_fragments_; ++i, idx = (idx + 1) % n) SetRamWord(tx_status_ + 4 * idx, status);
  tx_consume_ = idx;
  if (transmit_interrupt_) int_status_ |= kIntTxDone;
  if (tx_consume_ == tx_produce_ % n) int_status_ |= kIntTxFinished;
  ++stats_->frames_out;
  if (!lost && phy_->LinkUp() && sink_ && *sink_) {
    in_sink_ = true;
    (*sink_)(now, transmit_buffer_.data(), transmit_length_);
    in_sink_ = false;
  }
  StartTransmit(now);
}

void EmacModel::StartManagement(bool read, Cycles now) {
  if (management_due_ != kNever) return;  // one transfer at a time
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
