// Ethernet controller model: the MAC and host register file, the MII
// management engine in front of the PHY, and the descriptor DMA of the
// receive and transmit rings in the 16 KB Ethernet RAM.
//
// Wire time: frames offered by the link queue up and arrive one after the
// other at the link's rate (8 bytes preamble, the frame, 4 bytes FCS, 12
// bytes gap); each is stored when its last bit is in. Transmitted frames
// leave at the MAC's speed (SUPP), so the transmit ring drains as on the
// chip, and each writes its status word when it is done.
//
// Link mode: a MAC set to another speed than the link (SUPP against the
// PHY's) loses every frame both ways. A MAC set to another duplex than the
// link (MAC2 and Command full-duplex bits against the PHY's) loses both
// frames whenever a transmission and a reception overlap on the wire; a
// half-duplex MAC reports that as a late collision in the transmit status.
// On the chip a collision in the first 64 bytes is retried; the model
// counts every overlap as late (stricter). A half-duplex MAC that defers to
// the carrier of a frame being received is not modelled either: it
// collides (stricter).
//
// Receive errors: a frame that finds no free descriptor at all is lost
// whole, as when the receive data interface stalls (RxError in IntStatus);
// one that finds some but too few has the fragments that fit written, the
// last of them with NoDescriptor and LastFrag (RxError). A fatal overrun
// (injected, EmacConfig) stops the receive DMA until Command RxReset, a
// fatal underrun the transmit DMA until TxReset; each soft reset also
// clears its side's enable bit in Command, which the driver sets again
// once it has set its ring anew.
//
// Reset order: releasing the MAC's soft reset (MAC1 bit 15) after RMII was
// selected (Command bit 9) is a guest error; it must end while in MII mode.
//
// MII management: BUSY in MIND shows kMiiBusyDelay cycles after the write
// that starts a transfer (posted write); a transfer with MDC above
// kMdcStandardHz is a guest error, and above kMdcMaxHz the PHY does not
// answer (reads 0xFFFF, writes lost).
//
// Not modelled: pause frames and flow control, the hash filter's multicast
// table beyond its bit lookup, Wake-on-LAN, the status vector registers.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "board/board.h"
#include "board/phy.h"

namespace board {

struct StateDigest;

// Register offsets in the Ethernet controller block.
enum EmacRegister : uint32_t {
  // MAC
  kEmacMAC1 = 0x000,
  kEmacMAC2 = 0x004,
  kEmacIPGT = 0x008,
  kEmacIPGR = 0x00C,
  kEmacCLRT = 0x010,
  kEmacMAXF = 0x014,
  kEmacSUPP = 0x018,
  kEmacTEST = 0x01C,
  kEmacMCFG = 0x020,
  kEmacMCMD = 0x024,
  kEmacMADR = 0x028,
  kEmacMWTD = 0x02C,
  kEmacMRDD = 0x030,
  kEmacMIND = 0x034,
  kEmacSA0 = 0x040,
  kEmacSA1 = 0x044,
  kEmacSA2 = 0x048,
  // control
  kEmacCommand = 0x100,
  kEmacStatus = 0x104,
  kEmacRxDescriptor = 0x108,
  kEmacRxStatus = 0x10C,
  kEmacRxDescriptorNumber = 0x110,
  kEmacRxProduceIndex = 0x114,
  kEmacRxConsumeIndex = 0x118,
  kEmacTxDescriptor = 0x11C,
  kEmacTxStatus = 0x120,
  kEmacTxDescriptorNumber = 0x124,
  kEmacTxProduceIndex = 0x128,
  kEmacTxConsumeIndex = 0x12C,
  kEmacTSV0 = 0x158,
  kEmacTSV1 = 0x15C,
  kEmacRSV = 0x160,
  kEmacFlowControlCounter = 0x170,
  kEmacFlowControlStatus = 0x174,
  // receive filter
  kEmacRxFilterCtrl = 0x200,
  kEmacRxFilterWoLStatus = 0x204,
  kEmacRxFilterWoLClear = 0x208,
  kEmacHashFilterL = 0x210,
  kEmacHashFilterH = 0x214,
  // module control
  kEmacIntStatus = 0xFE0,
  kEmacIntEnable = 0xFE4,
  kEmacIntClear = 0xFE8,
  kEmacIntSet = 0xFEC,
  kEmacPowerDown = 0xFF4,
  kEmacModuleId = 0xFFC,
};

class EmacModel {
 public:
  EmacModel(uint8_t* ram, PhyModel* phy, Stats* stats, bool old_revision);
  void Reset();
  Cycles NextDue() const;
  // Everything a later access or event could depend on (statedigest.h).
  void Digest(StateDigest& d) const;
  void Fire(Cycles now);
  uint32_t Read(uint32_t offset, Cycles now) const;
  bool Write(uint32_t offset, uint32_t value, Cycles now);
  bool Irq() const { return (int_status_ & int_enable_) != 0; }
  // Host (AHB) clock, from which MDC is divided.
  void SetHostClock(uint64_t hz) { host_hz_ = hz; }
  void SetGuestErrors(GuestErrorLog* log) { errors_ = log; }

  // A frame offered by the link (destination first, no FCS): it goes onto
  // the wire behind the others. Returns true when it was queued.
  bool Offer(const uint8_t* frame, size_t length, Cycles now);
  // When the last frame offered has left the wire, its gap included; 0 when
  // none is on it.
  Cycles ReceiveDone() const;
  void SetSink(Board::FrameSink* sink) { sink_ = sink; }
  void SetPowered(bool powered, Cycles now);
  void SetTransmitStall(bool stalled, Cycles now);
  void SetReceiveStall(bool stalled) { receive_stall_ = stalled; }
  // The fatal errors to inject; times before `now` are passed already.
  void SetFatalErrors(const EmacConfig& config, Cycles now);

 private:
  uint32_t RamWord(uint32_t address) const;
  void SetRamWord(uint32_t address, uint32_t value);
  bool ReceiverOn() const;
  bool TransmitterOn() const;
  bool Accepted(const uint8_t* frame, size_t length) const;
  bool Receive(const uint8_t* frame, size_t length, Cycles now);
  // True once, for the first fault time in `times` at or before `now`.
  static bool FaultDue(const std::vector<Cycles>& times, size_t& next, Cycles now);
  void StartReceive(Cycles now);
  void FinishReceive(Cycles now);
  bool MacFullDuplex() const;
  bool SpeedMismatch() const;
  bool DuplexMismatch() const;
  void StartTransmit(Cycles now);
  void FinishTransmit(Cycles now);
  void StartManagement(bool read, Cycles now);
  void ResetHostRegisters();

  uint8_t* ram_;
  PhyModel* phy_;
  Stats* stats_;
  Board::FrameSink* sink_ = nullptr;
  GuestErrorLog* errors_ = nullptr;
  uint32_t module_id_;
  bool powered_ = false, transmit_stall_ = false, receive_stall_ = false, in_sink_ = false;
  // fatal errors: injected times (sorted), the next of each to come, and
  // whether each side's DMA has stopped
  std::vector<Cycles> fatal_overrun_at_, fatal_underrun_at_;
  size_t next_overrun_ = 0, next_underrun_ = 0;
  bool rx_stopped_ = false, tx_stopped_ = false;

  uint32_t mac1_, mac2_, ipgt_, ipgr_, clrt_, maxf_, supp_, test_, mcfg_, mcmd_, madr_, mwtd_, mrdd_;
  uint32_t sa_[3];
  uint32_t command_, rx_descriptor_, rx_status_, rx_number_, rx_produce_, rx_consume_;
  uint32_t tx_descriptor_, tx_status_, tx_number_, tx_produce_, tx_consume_;
  uint32_t flow_control_counter_, rx_filter_, hash_low_, hash_high_, int_status_, int_enable_, power_down_;

  uint64_t host_hz_ = kCpuHz;

  // management transfer in progress
  Cycles management_due_ = kNever, management_busy_from_ = 0;
  bool management_answered_ = true;  // MDC within the PHY's limit
  bool management_read_ = false;
  unsigned management_phy_ = 0, management_reg_ = 0;
  uint16_t management_data_ = 0;

  // frames coming in: the one on the wire first
  static constexpr size_t kWireQueueFrames = 64;  // the link's own queue; beyond it frames are lost
  std::deque<std::vector<uint8_t>> wire_in_;
  Cycles receive_start_ = 0, receive_due_ = kNever, wire_free_at_ = 0;
  Cycles last_receive_start_ = 0, last_receive_end_ = 0;
  bool receive_collided_ = false;

  // frame going out
  Cycles transmit_due_ = kNever, transmit_start_ = 0;
  Cycles last_transmit_start_ = 0, last_transmit_end_ = 0;
  bool transmit_collided_ = false;
  uint32_t transmit_fragments_ = 0;
  bool transmit_interrupt_ = false;
  size_t transmit_length_ = 0;
  std::array<uint8_t, kEthRamSize + 64> transmit_buffer_{};
  std::array<uint8_t, kEthRamSize + 4> receive_buffer_{};
};

}  // namespace board
