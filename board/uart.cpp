/*
 * Turns register accesses and elapsed board cycles into serial traffic in both directions.
 * Outgoing characters go from Write through tx_ into shift_, and Fire hands each one to the sink
 * once its character time is over. Incoming bytes wait in input_ until Fire moves them, one per
 * character time, towards rx_, where Read takes them. Four deadlines drive this: NextDue reports
 * the earliest, kNever stands for none, and Fire has to be called when it comes.
 */
#include "board/uart.h"

#include "board/setregister.h"
#include "board/statedigest.h"

namespace board {

UartModel::UartModel() { input_.reserve(4096); }

// Drops queued input and unsent characters too, but keeps the peripheral clock divider, the sink
// and the statistics pointer.
void UartModel::Reset() {
  ier_ = lcr_ = dlm_ = scr_ = fcr_ = 0;
  dll_ = 1;
  fdr_ = 0x10;
  ter_ = kTerTxEn;
  acr_ = 0;
  trigger_ = 1;
  rx_head_ = rx_count_ = 0;
  overrun_ = timeout_ = false;
  rx_due_ = timeout_due_ = kNever;
  input_.clear();
  input_pos_ = 0;
  tx_head_ = tx_count_ = 0;
  shifting_ = false;
  tx_due_ = kNever;
  thre_ = false;
  thre_due_ = kNever;
}

unsigned UartModel::Bits() const {
  return 1 + (5 + (lcr_ & kLcrWordLength)) + ((lcr_ & kLcrParityEnable) ? 1 : 0) + StopBits();
}

// A deadline keeps the rate in force when it was set; later divisor or format writes do not move
// it. With the reset values and a clock divider of 4, a character has 7 bits and takes 7 x 16 x 1
// x 4 = 448 cycles; FDR 0x21 makes that 448 x 3 / 2 = 672.
Cycles UartModel::CharacterTime() const {
  uint64_t divisor = (uint64_t{dlm_} << 8) | dll_;
  if (divisor == 0) divisor = 1;
  uint64_t mul = fdr_ >> kFdrMulValShift, add = fdr_ & kFdrDivAddVal;
  if (mul == 0 || add == 0) {
    mul = 1;
    add = 0;
  }
  return Bits() * 16 * divisor * pclk_divider_ * (mul + add) / mul;
}

Cycles UartModel::NextDue() const {
  Cycles due = tx_due_;
  if (thre_due_ < due) due = thre_due_;
  if (rx_due_ < due) due = rx_due_;
  if (timeout_due_ < due) due = timeout_due_;
  return due;
}

uint8_t UartModel::PendingId() const {
  if ((ier_ & kIerRls) && overrun_) return kIirRls;
  if ((ier_ & kIerRbr) && rx_count_ >= trigger_) return kIirRda;
  if ((ier_ & kIerRbr) && timeout_ && rx_count_ > 0) return kIirCti;
  if ((ier_ & kIerThre) && thre_) return kIirThre;
  return kIirNone;
}

// Each arrival, read or reset of the receive FIFO starts the wait of four character times again;
// an empty FIFO has no time-out.
void UartModel::RestartTimeout(Cycles now) {
  timeout_ = false;
  timeout_due_ = rx_count_ > 0 ? now + 4 * CharacterTime() : kNever;
}

// Moves the next character from the transmit FIFO into the shift register.
// A character written into an idle transmitter goes straight through; the
// empty FIFO is then signalled one character time minus the stop bits later,
// which gives the program time to queue more before the interrupt.
void UartModel::StartTransmit(Cycles now, bool straight_through) {
  if (shifting_ || tx_count_ == 0 || !(ter_ & kTerTxEn)) return;
  shift_ = tx_[tx_head_];
  tx_head_ = (tx_head_ + 1) % kFifo;
  --tx_count_;
  shifting_ = true;
  Cycles t = CharacterTime();
  tx_due_ = now + t;
  if (tx_count_ != 0) return;
  if (straight_through) {
    // A 7-bit character of 448 cycles with one stop bit gives 448 x 6 / 7 = 384 cycles.
    thre_due_ = now + t * (Bits() - StopBits()) / Bits();
  } else {
    thre_ = true;
  }
}

void UartModel::Fire(Cycles now) {
  if (tx_due_ <= now) {
    tx_due_ = kNever;
    shifting_ = false;
    // Saved first, because StartTransmit loads the next queued character into shift_.
    uint8_t byte = shift_;
    StartTransmit(now, false);
    if (stats_) ++stats_->serial_out;
    if (sink_ && *sink_) (*sink_)(now, byte);
  }
  if (thre_due_ <= now) {
    thre_due_ = kNever;
    if (tx_count_ == 0) thre_ = true;
  }
  if (rx_due_ <= now) {
    rx_due_ = kNever;
    uint8_t byte = input_[input_pos_++];
    if (stats_) ++stats_->serial_in;
    if (rx_count_ == kFifo) {
      overrun_ = true;  // the FIFO keeps its content; the new character is lost
      if (stats_) ++stats_->serial_overruns;
    } else {
      rx_[(rx_head_ + rx_count_) % kFifo] = byte;
      ++rx_count_;
    }
    RestartTimeout(now);
    if (input_pos_ < input_.size()) {
      rx_due_ = now + CharacterTime();
    } else {
      input_.clear();
      input_pos_ = 0;
    }
  }
  // Comes after the receive step: a character arriving at the very moment of the time-out has
  // already moved the deadline on, so no time-out is signalled.
  if (timeout_due_ <= now) {
    timeout_due_ = kNever;
    if (rx_count_ > 0) timeout_ = true;
  }
}

void UartModel::Receive(const uint8_t* data, size_t length, Cycles now) {
  if (length == 0) return;
  // Consumed bytes are erased only once they make up at least half of the buffer, so the bytes
  // moved never outnumber those dropped.
  if (input_pos_ > 0 && input_pos_ * 2 >= input_.size()) {
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(input_pos_));
    input_pos_ = 0;
  }
  input_.insert(input_.end(), data, data + length);
  // If a character is already on its way, the new bytes just queue behind it; Fire schedules them
  // in turn.
  if (rx_due_ == kNever) rx_due_ = now + CharacterTime();
}

uint32_t UartModel::Read(uint32_t offset, Cycles now, bool* changed) {
  *changed = false;
  switch (offset) {
    case kUartRBR: {
      if (DivisorLatchOpen()) return dll_;
      if (rx_count_ == 0) return 0;
      uint8_t byte = rx_[rx_head_];
      rx_head_ = (rx_head_ + 1) % kFifo;
      --rx_count_;
      RestartTimeout(now);
      *changed = true;
      return byte;
    }
    case kUartIER: return DivisorLatchOpen() ? dlm_ : ier_;
    case kUartIIR: {
      uint8_t id = PendingId();
      // Only when THRE is the source reported: behind a source of higher priority it stays pending
      // for a later read.
      if (id == kIirThre) {  // reading the identification clears a THRE interrupt
        thre_ = false;
        *changed = true;
      }
      return ((fcr_ & kFcrFifoEnable) ? uint32_t{kIirFifoEnabled} : 0u) | id;
    }
    case kUartLCR: return lcr_;
    case kUartLSR: {
      // THRE here follows the FIFO count, not thre_, so it can be set while the interrupt is still
      // delayed or already cleared. The value is built before the overrun flag is cleared, so one
      // read reports it.
      uint32_t lsr = (rx_count_ ? kLsrRdr : 0u) | (overrun_ ? kLsrOe : 0u) | (tx_count_ == 0 ? kLsrThre : 0u) |
                     (tx_count_ == 0 && !shifting_ ? kLsrTemt : 0u);
      if (overrun_) {
        overrun_ = false;
        *changed = true;
      }
      return lsr;
    }
    case kUartSCR: return scr_;
    case kUartACR: return acr_;
    case kUartFDR: return fdr_;
    case kUartTER: return ter_;
    default: return 0;
  }
}

bool UartModel::Write(uint32_t offset, uint32_t value, Cycles now) {
  switch (offset) {
    case kUartTHR:
      if (DivisorLatchOpen()) return SetRegister(dll_, value & 0xFF);
      if (tx_count_ < kFifo) {  // a character written to a full FIFO is lost
        tx_[(tx_head_ + tx_count_) % kFifo] = static_cast<uint8_t>(value);
        ++tx_count_;
        // The old indication goes before StartTransmit, which may set a new thre_due_ that must
        // survive.
        thre_ = false;
        thre_due_ = kNever;
        StartTransmit(now, true);
      }
      return true;
    case kUartIER:
      if (DivisorLatchOpen()) return SetRegister(dlm_, value & 0xFF);
      return SetRegister(ier_, value & kIerMask);
    case kUartFCR: {
      // The reset bits act once and are not stored: 0x87 empties both FIFOs, sets the trigger
      // level to 8 and leaves 0x81 in fcr_.
      bool changed = SetRegister(fcr_, value & kFcrMask);
      static constexpr unsigned kTrigger[4] = {1, 4, 8, 14};
      trigger_ = kTrigger[(value >> kFcrTriggerShift) & 3];
      if (value & kFcrRxReset) {
        changed |= rx_count_ != 0;
        rx_count_ = 0;
        RestartTimeout(now);
      }
      if (value & kFcrTxReset) {
        // Only dropping queued characters raises THRE; one already in the shift register is still
        // sent.
        if (tx_count_ != 0) {
          tx_count_ = 0;
          thre_ = true;
          changed = true;
        }
      }
      return changed;
    }
    case kUartLCR: return SetRegister(lcr_, value & 0xFF);
    case kUartSCR: return SetRegister(scr_, value & 0xFF);
    case kUartACR: return SetRegister(acr_, value & kAcrMask);
    case kUartFDR: return SetRegister(fdr_, value & 0xFF);
    case kUartTER: {
      bool changed = SetRegister(ter_, value & kTerTxEn);
      // Setting the enable bit releases characters queued while it was clear; clearing it lets the
      // one being shifted finish.
      StartTransmit(now, false);
      return changed;
    }
    default: return false;
  }
}
}  // namespace board

namespace board {

void UartModel::Digest(StateDigest& d) const {
  const uint8_t bytes[] = {
      ier_,   lcr_,
      dll_,   dlm_,
      fdr_,   scr_,
      ter_,   fcr_,
      shift_, static_cast<uint8_t>((overrun_ ? 1 : 0) | (timeout_ ? 2 : 0) | (shifting_ ? 4 : 0) | (thre_ ? 8 : 0))};
  d.AddBytes(bytes, sizeof bytes);
  const uint64_t words[] = {acr_,      trigger_, pclk_divider_, rx_head_, rx_count_, tx_head_,
                            tx_count_, rx_due_,  timeout_due_,  tx_due_,  thre_due_};
  d.AddBytes(words, sizeof words);
  d.AddBytes(rx_, sizeof rx_);
  d.AddBytes(tx_, sizeof tx_);
  // Only unread input counts, so erasing consumed bytes in Receive leaves the digest the same.
  d.AddBytes(input_.data() + input_pos_, input_.size() - input_pos_);
}

}  // namespace board
