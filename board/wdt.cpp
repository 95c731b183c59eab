#include "board/wdt.h"

#include "board/setregister.h"
#include "board/statedigest.h"

namespace board {

void WdtModel::Reset(bool timed_out) {
  mod_ = timed_out ? kWdmodWdtof : 0;
  tc_ = count_at_base_ = kWdtcMin;
  clksel_ = 0;
  running_ = feed_armed_ = reset_requested_ = false;
  base_ = 0;
  due_ = kNever;
}

Cycles WdtModel::TickCycles() const {
  const Cycles period = (clksel_ & kWdclkselMask) == kWdclkselPclk ? pclk_period_ : irc_period_;
  return period * kWdtPrescale;
}

uint32_t WdtModel::Count(Cycles now) const {
  if (!running_) return count_at_base_;
  const Cycles ticks = (now - base_) / TickCycles();
  return ticks >= count_at_base_ ? 0 : static_cast<uint32_t>(count_at_base_ - ticks);
}

void WdtModel::SetClocks(Cycles irc_period, Cycles pclk_period, Cycles now) {
  if (irc_period == irc_period_ && pclk_period == pclk_period_) return;
  // The count so far at the old clock; from here on at the new one.
  const uint32_t count = Count(now);
  irc_period_ = irc_period;
  pclk_period_ = pclk_period;
  CountFrom(count, now);
}

void WdtModel::CountFrom(uint32_t count, Cycles now) {
  count_at_base_ = count;
  base_ = now;
  due_ = running_ ? now + Cycles{count} * TickCycles() : kNever;
}

void WdtModel::Feed(Cycles now) {
  if (mod_ & kWdmodWden) running_ = true;
  CountFrom(tc_, now);
}

void WdtModel::TimeOut(Cycles now) {
  mod_ |= kWdmodWdtof;
  running_ = false;
  CountFrom(0, now);
  if (mod_ & kWdmodWdreset) {
    reset_requested_ = true;
  } else {
    mod_ |= kWdmodWdint;
  }
}

void WdtModel::Fire(Cycles now) {
  if (due_ <= now) TimeOut(now);
}

// An access while a feed is under way that is not its 0x55: the sequence
// is broken (and the watchdog, if it runs, acts at once).
bool WdtModel::BreaksFeed(uint32_t offset, bool write, uint32_t value, Cycles now) {
  if (!feed_armed_ || (write && offset == kWdtWDFEED && value == kWdFeed2)) return false;
  feed_armed_ = false;
  if (errors_ != nullptr) {
    errors_->Report(kWdtBase + offset, Board::RegisterName(kWdtBase + offset, write),
                    "watchdog feed broken: an access other than 0x55 to WDFEED after 0xAA");
  }
  if (running_) TimeOut(now);
  return true;
}

uint32_t WdtModel::Read(uint32_t offset, Cycles now, bool* changed) {
  *changed = BreaksFeed(offset, false, 0, now);
  return Peek(offset, now);
}

uint32_t WdtModel::Peek(uint32_t offset, Cycles now) const {
  switch (offset) {
    case kWdtWDMOD: return mod_;
    case kWdtWDTC: return tc_;
    case kWdtWDTV: return Count(now);
    case kWdtWDCLKSEL: return clksel_;
    default: return 0;  // WDFEED is write-only
  }
}

bool WdtModel::Write(uint32_t offset, uint32_t value, Cycles now) {
  if (BreaksFeed(offset, true, value, now)) return true;
  switch (offset) {
    case kWdtWDMOD: {
      // WDEN and WDRESET are set only; WDTOF is cleared by a 0; WDINT is read only.
      const uint32_t sticky = (mod_ | value) & (kWdmodWden | kWdmodWdreset);
      return SetRegister(mod_, sticky | (mod_ & value & kWdmodWdtof) | (mod_ & kWdmodWdint));
    }
    case kWdtWDTC: return SetRegister(tc_, value < kWdtcMin ? kWdtcMin : value);
    case kWdtWDFEED:
      if (feed_armed_) {  // the 0x55 (anything else broke the sequence above)
        feed_armed_ = false;
        Feed(now);
        return true;
      }
      feed_armed_ = value == kWdFeed1;
      return false;
    case kWdtWDCLKSEL: {
      const uint32_t select = value & kWdclkselMask;
      if (select != kWdclkselIrc && select != kWdclkselPclk && errors_ != nullptr) {
        errors_->Report(kWdtBase + kWdtWDCLKSEL, "WDCLKSEL",
                        select == kWdclkselRtc ? "RTC oscillator as the watchdog clock: not emulated"
                                               : "reserved clock select value 3");
      }
      if (select == clksel_) return false;
      const uint32_t count = Count(now);  // the count so far at the old clock
      clksel_ = select;
      CountFrom(count, now);
      return true;
    }
    default: return false;
  }
}

}  // namespace board

namespace board {

void WdtModel::Digest(StateDigest& d) const {
  const uint64_t words[] = {mod_,           tc_,   clksel_, running_,    feed_armed_, reset_requested_,
                            count_at_base_, base_, due_,    irc_period_, pclk_period_};
  d.AddBytes(words, sizeof words);
}

}  // namespace board
