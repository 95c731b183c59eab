// UART0 model: divisor latch and fractional divider, line control, 16-byte
// receive and transmit FIFOs, the interrupt identification of a 16550-style
// UART (line status > received data > character time-out > transmit
// holding register empty), characters moving at the programmed bit rate.
#pragma once

#include <cstdint>
#include <vector>

#include "board/board.h"

namespace board {

class UartModel {
 public:
  UartModel();
  void Reset();
  Cycles NextDue() const;
  // Handles every event due at `now` (characters finished, time-outs).
  void Fire(Cycles now);
  // Reads may have side effects (FIFO pop, indications cleared): `changed`
  // says so.
  uint32_t Read(uint32_t offset, Cycles now, bool* changed);
  bool Write(uint32_t offset, uint32_t value, Cycles now);
  bool Irq() const { return PendingId() != kNoInterrupt; }
  bool DivisorLatchOpen() const { return lcr_ & 0x80; }

  void SetClockDivider(unsigned divider) { pclk_divider_ = divider; }
  void Receive(const uint8_t* data, size_t length, Cycles now);
  size_t ReceivePending() const { return input_.size() - input_pos_; }
  void SetSink(Board::ByteSink* sink, Stats* stats) { sink_ = sink; stats_ = stats; }

  // CPU cycles of one character (start, data, parity, stop bits).
  Cycles CharacterTime() const;

 private:
  static constexpr uint8_t kNoInterrupt = 0x01, kRls = 0x06, kRda = 0x04, kCti = 0x0C, kThre = 0x02;
  static constexpr unsigned kFifo = 16;

  uint8_t PendingId() const;
  unsigned Bits() const;
  unsigned StopBits() const { return (lcr_ & 4) ? 2 : 1; }
  void StartTransmit(Cycles now, bool straight_through);
  void RestartTimeout(Cycles now);

  uint8_t ier_ = 0, lcr_ = 0, dll_ = 1, dlm_ = 0, fdr_ = 0x10, scr_ = 0, ter_ = 0x80, fcr_ = 0;
  uint32_t acr_ = 0;
  unsigned trigger_ = 1, pclk_divider_ = 4;

  uint8_t rx_[kFifo] = {};
  unsigned rx_head_ = 0, rx_count_ = 0;
  bool overrun_ = false, timeout_ = false;
  Cycles rx_due_ = kNever, timeout_due_ = kNever;
  std::vector<uint8_t> input_;
  size_t input_pos_ = 0;

  uint8_t tx_[kFifo] = {};
  unsigned tx_head_ = 0, tx_count_ = 0;
  bool shifting_ = false;
  uint8_t shift_ = 0;
  Cycles tx_due_ = kNever;
  bool thre_ = false;
  Cycles thre_due_ = kNever;

  Board::ByteSink* sink_ = nullptr;
  Stats* stats_ = nullptr;
};

}  // namespace board
