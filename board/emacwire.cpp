// Ethernet controller model, DMA and wire side: the receive filter, frames
// onto and off the wire in wire time, the descriptor rings in Ethernet RAM,
// and the losses of a MAC set to another mode than the link (see emac.h).
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "board/emac.h"
#include "board/emacbits.h"

namespace board {

using namespace emac_bits;

// The Ethernet CRC-32 (the frame check sequence, and the hash filter's
// index): zlib's, which takes its length as an unsigned int; frames are far
// shorter.
static uint32_t Crc32(const uint8_t* data, size_t length) {
  return static_cast<uint32_t>(crc32(0L, data, static_cast<uInt>(length)));
}

// Full duplex takes both register bits; with either one clear the MAC counts as half duplex, in
// DuplexMismatch and in FinishTransmit's status alike.
bool EmacModel::MacFullDuplex() const { return (mac2_ & kMac2FullDuplex) && (command_ & kCrFullDuplex); }

bool EmacModel::SpeedMismatch() const { return phy_->LinkUp() && ((supp_ & kSuppSpeed100) != 0) != phy_->Link100(); }

bool EmacModel::DuplexMismatch() const { return phy_->LinkUp() && MacFullDuplex() != phy_->LinkFullDuplex(); }

// A word outside the Ethernet RAM reads as 0, so a ring placed elsewhere gives descriptors with a
// size field of 0, one byte each.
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
  // The ends are 64 bits wide because address + n can pass the top of the 32-bit space. A buffer
  // that starts 2 bytes before the RAM gives begin - address = 2, so the first two source bytes
  // are skipped and the rest land from offset 0.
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
  return powered_ && !transmit_stall_ && !tx_stopped_ && (command_ & kCrTxEn) &&
         !(mac1_ & (kMac1SoftRes | kMac1ResTx | kMac1ResMcsTx));
}

static bool IsBroadcast(const uint8_t* frame) {
  static constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  return std::memcmp(frame, kBroadcast, 6) == 0;
}

// Reads six bytes of the frame, so the caller has to check the length first, as Receive does.
// Broadcast is settled before the multicast tests because its address has the group bit set too
// and would pass them.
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
    // Bits 28:23 of the destination address's CRC pick one of 64 filter bits: 37 means bit 5 of
    // hash_high_.
    unsigned bit = (Crc32(frame, 6) >> 23) & 0x3F;
    uint32_t word = bit < 32 ? hash_low_ : hash_high_;
    if ((word >> (bit & 31)) & 1) return true;
  }
  return false;
}

// True means queued, not accepted: filter and ring come into play only in FinishReceive, once the
// frame's wire time is over.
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

// The frames behind the one on the wire follow it back to back, each with
// its preamble, check sequence and gap.
Cycles EmacModel::ReceiveDone() const {
  if (wire_in_.empty()) return 0;
  const uint64_t mbit = phy_->Link100() ? 100 : 10;
  Cycles done = wire_free_at_;
  for (size_t i = 1; i < wire_in_.size(); ++i) {
    done += WireCycles(kPreambleBytes + wire_in_[i].size() + kFcsBytes, mbit) + WireCycles(kGapBytes, mbit);
  }
  return done;
}

// The frame at the head of the queue goes onto the wire, after the gap
// behind the one before.
void EmacModel::StartReceive(Cycles now) {
  uint64_t mbit = phy_->Link100() ? 100 : 10;
  receive_start_ = now > wire_free_at_ ? now : wire_free_at_;
  // Timed at the link's rate, whatever the MAC is set to. A 60-byte frame makes 8 + 60 + 4 = 72
  // bytes, 5.76 microseconds at 100 Mbit/s; the gap behind it delays only the next frame.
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
    Receive(frame.data(), frame.size(), now);
  }
  if (!wire_in_.empty()) StartReceive(now);
}

// One pass of the controller over a received frame, in the order the
// controller makes it: the filter, the descriptor walk, the fragments, the
// status words and the interrupt flags. It stays one function (about 100
// lines) so that the order reads as the manual gives it.
bool EmacModel::Receive(const uint8_t* frame, size_t length, Cycles now) {
  auto drop = [this](bool filtered) {
    ++stats_->frames_dropped;
    if (filtered) ++stats_->frames_filtered;
    return false;
  };
  // A frame lost to a receive error: its own count and interrupt flags.
  auto lose = [this, &drop](uint64_t& count, uint32_t int_flags) {
    ++count;
    int_status_ |= int_flags;
    return drop(false);
  };
  if (!ReceiverOn() || !phy_->LinkUp()) return drop(true);
  if (rx_stopped_) return lose(stats_->frames_rx_stopped, 0);
  if (receive_stall_) {  // the receive data interface stalls: the frame is lost
    int_status_ |= kIntRxError;
    return drop(false);
  }
  size_t wire = length + 4;
  if (length < 6 || wire > receive_buffer_.size()) return drop(false);
  if (wire < 64 && !(command_ & kCrPassRunt)) return drop(true);
  if (wire > maxf_ && !(mac2_ & kMac2HugeFrame)) return drop(false);
  uint32_t flags = 0;
  if (!Accepted(frame, length)) {
    if (!(command_ & kCrPassRxFilter)) return drop(true);
    flags |= kInfoFailFilt;
  }
  if (IsBroadcast(frame))
    flags |= kInfoBcast;
  else if (frame[0] & 1)
    flags |= kInfoMcast;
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

  // The frame spreads over as many descriptors as its size needs. Without a
  // free one it is lost whole; with too few, the fragments that fit are
  // written and the last of them says NoDescriptor.
  uint32_t n = rx_number_ + 1;
  uint32_t produce = rx_produce_ % n, consume = rx_consume_ % n;
  uint32_t free = (consume + n - produce - 1) % n;
  if (free == 0) return lose(stats_->frames_overrun, kIntRxError);
  // A fatal overrun: the status flow stalls after the first fragment.
  const bool fatal = FaultDue(fatal_overrun_at_, next_overrun_, now);
  bool interrupt = false, cut = false;
  uint32_t idx = produce, written = 0;
  for (size_t done = 0; done < wire; idx = (idx + 1) % n) {
    uint32_t packet = RamWord(rx_descriptor_ + 8 * idx);
    uint32_t control = RamWord(rx_descriptor_ + 8 * idx + 4);
    size_t chunk = std::min<size_t>((control & kCtrlSize) + 1, wire - done);
    CopyToRam(ram_, packet, receive_buffer_.data() + done, chunk);
    done += chunk;
    ++written;
    cut = done < wire && (written == free || fatal);
    uint32_t info = static_cast<uint32_t>(chunk - 1);
    if (!fatal) {  // after a fatal overrun no status beyond the size: the flow stalled
      if (done == wire) info |= flags | kInfoLast;
      if (cut) info |= kInfoNoDescriptor | kInfoLast;
    }
    SetRamWord(rx_status_ + 8 * idx, info);
    SetRamWord(rx_status_ + 8 * idx + 4, 0);
    interrupt |= (control & kCtrlInt) != 0;
    if (cut || fatal) {
      idx = (idx + 1) % n;
      break;
    }
  }
  rx_produce_ = idx;
  if (fatal) {
    rx_stopped_ = true;
    return lose(stats_->rx_fatal_overruns, kIntRxOverrun);
  }
  if (interrupt) int_status_ |= kIntRxDone;
  if ((rx_produce_ + 1) % n == consume) int_status_ |= kIntRxFinished;
  if (cut) return lose(stats_->frames_no_descriptor, kIntRxError);
  return true;
}

void EmacModel::StartTransmit(Cycles now) {
  // While the sink runs it is handed transmit_buffer_, which a new frame would overwrite;
  // FinishTransmit tries again once the sink returns.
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
  // control now holds the last fragment's word, so that descriptor alone decides on override,
  // padding and CRC for the frame.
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
  // The gap is part of the transmit time, so that FinishTransmit can start the next frame at once:
  // 60 bytes with CRC take 8 + 64 + 12 = 84 bytes, 6.72 microseconds at 100 Mbit/s.
  transmit_due_ = now + WireCycles(kPreambleBytes + wire + kGapBytes, mbit);
}

void EmacModel::FinishTransmit(Cycles now) {
  transmit_due_ = kNever;
  if (FaultDue(fatal_underrun_at_, next_underrun_, now)) {
    // The transmit status flow stalls: the frame does not reach the wire,
    // its descriptors stay the controller's, and nothing more is sent.
    tx_stopped_ = true;
    int_status_ |= kIntTxUnderrun;
    ++stats_->tx_fatal_underruns;
    return;
  }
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

}  // namespace board
