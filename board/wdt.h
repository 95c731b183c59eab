// Watchdog model: the time-out counter with its clock select, the feed
// sequence, the mode register's set-only enables and its flags.
//
// Region: APB slot 0 (0xE0000000): WDMOD, WDTC, WDFEED, WDTV, WDCLKSEL.
// Counting: WDTC (at least 0xFF) is loaded into the counter by a feed (0xAA
// then 0x55 to WDFEED); the counter runs down at the selected clock divided
// by a fixed 4, so a time-out comes WDTC x 4 clock periods after the feed.
// The first feed after WDEN is set starts it; once WDEN is set only a reset
// clears it (WDRESET likewise). At the time-out WDTOF is set and, with
// WDRESET, the chip resets (the board asks its target for the reset,
// ResetRequested(), and WDTOF is still set after it); without WDRESET,
// WDINT is set, which raises the interrupt line, and the counter stops at 0.
// After 0xAA, any access to a watchdog register other than 0x55 to WDFEED
// is a feed error (a guest error): while the watchdog runs it acts as a
// time-out at once. The watchdog runs from board time, so it stands still
// while a debugger holds the core.
//
// Lines: the interrupt (WDINT) to VIC channel 0; the chip reset to the
// board. Not emulated: the RTC oscillator as the watchdog clock (a guest
// error; the counter then runs from the internal oscillator), the reserved
// clock select value 3 (likewise), the few clocks a WDTV read takes to
// synchronise.
#pragma once

#include <cstdint>

#include "board/board.h"

namespace board {

struct StateDigest;

// Register offsets in the watchdog block.
enum WdtRegister : uint32_t {
  kWdtWDMOD = 0x00,
  kWdtWDTC = 0x04,
  kWdtWDFEED = 0x08,
  kWdtWDTV = 0x0C,
  kWdtWDCLKSEL = 0x10,
};

// WDMOD: enable and reset enable (set only), time-out flag (cleared by
// writing 0), interrupt flag (read only).
constexpr uint32_t kWdmodWden = 1u << 0, kWdmodWdreset = 1u << 1, kWdmodWdtof = 1u << 2, kWdmodWdint = 1u << 3;
// WDTC: the smallest count it holds. WDFEED: the two values of a feed.
constexpr uint32_t kWdtcMin = 0xFF, kWdFeed1 = 0xAA, kWdFeed2 = 0x55;
// WDCLKSEL: the clock in bits 1:0 (internal oscillator, peripheral clock, RTC oscillator).
constexpr uint32_t kWdclkselMask = 0x3, kWdclkselIrc = 0, kWdclkselPclk = 1, kWdclkselRtc = 2;
// The counter counts the selected clock divided by 4.
constexpr unsigned kWdtPrescale = 4;

class WdtModel {
 public:
  WdtModel() { Reset(false); }
  // As after a chip reset; `timed_out`: the reset was the watchdog's own,
  // and WDTOF stays set.
  void Reset(bool timed_out);
  void SetGuestErrors(GuestErrorLog* log) { errors_ = log; }
  // Board cycles per period of the internal oscillator and of the
  // peripheral clock; the count so far is kept.
  void SetClocks(Cycles irc_period, Cycles pclk_period, Cycles now);

  Cycles NextDue() const { return due_; }
  void Fire(Cycles now);
  // `changed`: the read broke a feed sequence.
  uint32_t Read(uint32_t offset, Cycles now, bool* changed);
  // What Read would give, without breaking a feed: a debugger's look.
  uint32_t Peek(uint32_t offset, Cycles now) const;
  // Returns true when the write changed the watchdog's state (a feed does).
  bool Write(uint32_t offset, uint32_t value, Cycles now);
  bool Irq() const { return (mod_ & kWdmodWdint) != 0; }
  // A time-out (or a feed error) with WDRESET set: the chip must reset.
  bool ResetRequested() const { return reset_requested_; }
  // Everything a later access or event could depend on (statedigest.h).
  void Digest(StateDigest& d) const;

 private:
  Cycles TickCycles() const;  // board cycles per count at the selected clock
  uint32_t Count(Cycles now) const;
  // The counter holds `count` at `now` and, if running, times out after
  // `count` ticks at the selected clock.
  void CountFrom(uint32_t count, Cycles now);
  void Feed(Cycles now);
  void TimeOut(Cycles now);
  bool BreaksFeed(uint32_t offset, bool write, uint32_t value, Cycles now);

  uint32_t mod_ = 0, tc_ = kWdtcMin, clksel_ = 0;
  bool running_ = false;  // fed since WDEN was set: counting towards a time-out
  bool feed_armed_ = false;
  bool reset_requested_ = false;
  uint32_t count_at_base_ = kWdtcMin;  // the counter at base_
  Cycles base_ = 0, due_ = kNever;
  Cycles irc_period_ = 12, pclk_period_ = 4;
  GuestErrorLog* errors_ = nullptr;
};

}  // namespace board
