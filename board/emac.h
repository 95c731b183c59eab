// Ethernet controller model: the MAC and host register file, the MII
// management engine in front of the PHY, and the descriptor DMA of the
// receive and transmit rings in the 16 KB Ethernet RAM. Received frames are
// stored at once; transmitted frames leave at the wire's speed (SUPP), one
// after the other, so the transmit ring drains as on the chip.
#pragma once

#include <array>
#include <cstdint>

#include "board/board.h"
#include "board/phy.h"

namespace board {

class EmacModel {
 public:
  EmacModel(uint8_t* ram, PhyModel* phy, Stats* stats, bool old_revision);
  void Reset();
  Cycles NextDue() const { return management_due_ < transmit_due_ ? management_due_ : transmit_due_; }
  void Fire(Cycles now);
  uint32_t Read(uint32_t offset) const;
  bool Write(uint32_t offset, uint32_t value, Cycles now);
  bool Irq() const { return (int_status_ & int_enable_) != 0; }

  // A frame from the wire (destination first, no FCS). Returns true when it
  // was stored in the receive ring.
  bool Receive(const uint8_t* frame, size_t length);
  void SetSink(Board::FrameSink* sink) { sink_ = sink; }
  void SetPowered(bool powered, Cycles now);
  void SetTransmitStall(bool stalled, Cycles now);
  void SetReceiveStall(bool stalled) { receive_stall_ = stalled; }

 private:
  uint32_t RamWord(uint32_t address) const;
  void SetRamWord(uint32_t address, uint32_t value);
  bool ReceiverOn() const;
  bool TransmitterOn() const;
  bool Accepted(const uint8_t* frame, size_t length) const;
  void StartTransmit(Cycles now);
  void FinishTransmit(Cycles now);
  void StartManagement(bool read, Cycles now);
  void ResetHostRegisters();

  uint8_t* ram_;
  PhyModel* phy_;
  Stats* stats_;
  Board::FrameSink* sink_ = nullptr;
  uint32_t module_id_;
  bool powered_ = false, transmit_stall_ = false, receive_stall_ = false, in_sink_ = false;

  uint32_t mac1_, mac2_, ipgt_, ipgr_, clrt_, maxf_, supp_, test_, mcfg_, mcmd_, madr_, mwtd_, mrdd_;
  uint32_t sa_[3];
  uint32_t command_, rx_descriptor_, rx_status_, rx_number_, rx_produce_, rx_consume_;
  uint32_t tx_descriptor_, tx_status_, tx_number_, tx_produce_, tx_consume_;
  uint32_t flow_control_counter_, rx_filter_, hash_low_, hash_high_, int_status_, int_enable_, power_down_;

  // management transfer in progress
  Cycles management_due_ = kNever;
  bool management_read_ = false;
  unsigned management_phy_ = 0, management_reg_ = 0;
  uint16_t management_data_ = 0;

  // frame on the wire
  Cycles transmit_due_ = kNever;
  uint32_t transmit_fragments_ = 0;
  bool transmit_interrupt_ = false;
  size_t transmit_length_ = 0;
  std::array<uint8_t, kEthRamSize + 64> transmit_buffer_{};
  std::array<uint8_t, kEthRamSize + 4> receive_buffer_{};
};

}  // namespace board
