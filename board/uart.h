// UART0 model: divisor latch and fractional divider, line control, 16-byte
// receive and transmit FIFOs, the interrupt identification of a 16550-style
// UART (line status > received data > character time-out > transmit
// holding register empty), characters moving at the programmed bit rate.
// Lines: RXD0 and TXD0 (queued input, the byte sink), the interrupt output to
// the VIC. Not emulated: auto-baud (U0ACR is stored only), IrDA, modem
// lines, parity and framing errors and breaks (the line carries none).
#pragma once

#include <cstdint>
#include <vector>

#include "board/board.h"

namespace board {

struct StateDigest;

// Register offsets in the UART block. While LCR's divisor latch bit is set,
// offsets 0 and 4 reach the divisor latch (DLL, DLM) instead.
enum UartRegister : uint32_t {
  kUartRBR = 0x00,
  kUartTHR = 0x00,
  kUartDLL = 0x00,
  kUartIER = 0x04,
  kUartDLM = 0x04,
  kUartIIR = 0x08,
  kUartFCR = 0x08,
  kUartLCR = 0x0C,
  kUartLSR = 0x14,
  kUartSCR = 0x1C,
  kUartACR = 0x20,
  kUartFDR = 0x28,
  kUartTER = 0x30,
};

// IER
constexpr uint8_t kIerRbr = 1u << 0, kIerThre = 1u << 1, kIerRls = 1u << 2, kIerMask = 0x7;
// IIR: bit 0 set when nothing is pending, the interrupt identity in bits 3:1,
// both FIFO-enable bits (7:6) while FCR enables the FIFOs.
constexpr uint8_t kIirNone = 0x01, kIirRls = 0x06, kIirRda = 0x04, kIirCti = 0x0C, kIirThre = 0x02,
                  kIirFifoEnabled = 0xC0;
// FCR
constexpr uint8_t kFcrFifoEnable = 1u << 0, kFcrRxReset = 1u << 1, kFcrTxReset = 1u << 2, kFcrTriggerShift = 6,
                  kFcrMask = 0xC1;
// LCR: word length 5 + bits 1:0, two stop bits, parity enable, divisor latch access.
constexpr uint8_t kLcrWordLength = 0x3, kLcrStopBits = 1u << 2, kLcrParityEnable = 1u << 3, kLcrDlab = 1u << 7;
// LSR
constexpr uint32_t kLsrRdr = 1u << 0, kLsrOe = 1u << 1, kLsrThre = 1u << 5, kLsrTemt = 1u << 6;
// TER: transmitter enable. ACR: the bits that exist. FDR: MULVAL 7:4, DIVADDVAL 3:0.
constexpr uint8_t kTerTxEn = 1u << 7;
constexpr uint32_t kAcrMask = 0x307;
constexpr unsigned kFdrMulValShift = 4, kFdrDivAddVal = 0xF;


class UartModel {
 public:
  UartModel();
  void Reset();
  Cycles NextDue() const;
  // Everything a later access or event could depend on (statedigest.h).
  void Digest(StateDigest& d) const;
  // Handles every event due at `now` (characters finished, time-outs).
  void Fire(Cycles now);
  // Reads may have side effects (FIFO pop, indications cleared): `changed`
  // says so.
  uint32_t Read(uint32_t offset, Cycles now, bool* changed);
  bool Write(uint32_t offset, uint32_t value, Cycles now);
  bool Irq() const { return PendingId() != kIirNone; }
  bool DivisorLatchOpen() const { return lcr_ & kLcrDlab; }

  void SetClockDivider(unsigned divider) { pclk_divider_ = divider; }
  void Receive(const uint8_t* data, size_t length, Cycles now);
  size_t ReceivePending() const { return input_.size() - input_pos_; }
  void SetSink(Board::ByteSink* sink, Stats* stats) {
    sink_ = sink;
    stats_ = stats;
  }

  // CPU cycles of one character (start, data, parity, stop bits).
  Cycles CharacterTime() const;

 private:
  static constexpr unsigned kFifo = 16;

  uint8_t PendingId() const;
  unsigned Bits() const;
  unsigned StopBits() const { return (lcr_ & kLcrStopBits) ? 2 : 1; }
  void StartTransmit(Cycles now, bool straight_through);
  void RestartTimeout(Cycles now);

  uint8_t ier_ = 0, lcr_ = 0, dll_ = 1, dlm_ = 0, fdr_ = 0x10, scr_ = 0, ter_ = kTerTxEn, fcr_ = 0;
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
