// A UART0 stand-in on the recording bus: U0IIR answers queued interrupt
// causes, U0RBR queued received bytes, writes to U0THR are collected, and the
// masking of UART0 at the interrupt controller is tracked.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "drivers/serialconst.h"
#include "drivers/uart0.h"
#include "startup/LPC23xx.h"
#include "support/testbus.h"

namespace drivers_test {

constexpr uint32_t IIR_None = 0x01;
constexpr uint32_t IIR_THRE = 0x02;
constexpr uint32_t IIR_RDA = 0x04;
constexpr uint32_t IIR_RLS = 0x06;
constexpr uint32_t IIR_CTI = 0x0C;
constexpr uint32_t IIR_Modem = 0x00;

class UartModel {
 public:
  std::deque<uint32_t> iir;  // causes the next U0IIR reads answer; then "none"
  std::deque<uint8_t> rx;    // bytes the next U0RBR reads answer
  std::string tx;            // bytes written to U0THR
  bool masked = false;       // UART0 masked at the VIC
  uint32_t rbr_reads = 0;

  void Install() {
    testbus::SetWriteHook([this](uint32_t a, uint32_t v) { OnWrite(a, v); });
    testbus::SetReadHook([this](uint32_t a, uint32_t& v) { return OnRead(a, v); });
  }

  void OnWrite(uint32_t address, uint32_t value) {
    if (address == U0LCR.Address) dlab_ = (value & U0LCR_DLAB) != 0;
    if (address == U0THR.Address && !dlab_) tx.push_back(static_cast<char>(value));
    if (address == VICIntEnClr.Address && (value & UART0InterruptMask)) masked = true;
    if (address == VICIntEnable.Address && (value & UART0InterruptMask)) masked = false;
  }
  bool OnRead(uint32_t address, uint32_t& value) {
    if (address == U0IIR.Address) {
      value = iir.empty() ? IIR_None : iir.front();
      if (!iir.empty()) iir.pop_front();
      return true;
    }
    if (address == U0RBR.Address && !dlab_) {
      rbr_reads++;
      value = rx.empty() ? 0 : rx.front();
      if (!rx.empty()) rx.pop_front();
      return true;
    }
    return false;
  }

  // The transmitter has taken its byte: one transmit-empty interrupt.
  void TransmitDone() {
    iir.push_back(IIR_THRE);
    UART0IrqHandler();
  }
  // One byte arrives: one received-data interrupt.
  void Receive(uint8_t byte, uint32_t cause = IIR_RDA) {
    rx.push_back(byte);
    iir.push_back(cause);
    UART0IrqHandler();
  }

 private:
  bool dlab_ = false;
};

}  // namespace drivers_test
