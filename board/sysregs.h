// System control block, pin connect block and external memory controller:
// plain registers, plus the oscillator-ready flag in SCS, the PLL with its
// feed sequence and lock time, and the CPU clock they make.
//
// PLL (UM 4.6): a feed (0xAA then 0x55 in consecutive bus cycles) makes
// PLLCON and PLLCFG take effect, but PLLCFG only while the PLL is disabled:
// a new value fed while it is enabled stays without effect (a guest error).
// CCLK is Fcco = 2 x M x Fin / N divided by CCLKCFG + 1 while the PLL is
// connected and locked, else the selected source (CLKSRCSEL: 4 MHz internal
// oscillator, 12 MHz main oscillator once it runs) divided the same way.
// Not emulated: the RTC oscillator as a source (runs as the internal one, a
// guest error), frequencies whose period is not a whole number of 48 MHz
// cycles (rounded up: the CPU runs a little slower), the Fcco range limits.
#pragma once

#include <cstdint>

#include "board/board.h"

namespace board {

class SysRegsModel {
 public:
  static constexpr uint32_t kScbBase = 0xE01FC000u, kPcbBase = 0xE002C000u, kEmcBase = 0xFFE08000u;
  static constexpr uint32_t kPconpOffset = 0x0C4, kPclksel0Offset = 0x1A8;
  static constexpr uint32_t kPcTim0 = 1u << 1, kPcTim1 = 1u << 2, kPcEnet = 1u << 30;

  void Reset(bool after_startup, bool boot_loader_clock, bool has_emc);
  void SetGuestErrors(GuestErrorLog* log) { errors_ = log; }
  // Clock sources that never come (BoardConfig::no_crystal, pll_never_locks).
  void SetClockFailures(bool no_crystal, bool pll_never_locks) {
    no_crystal_ = no_crystal;
    pll_never_locks_ = pll_never_locks;
  }
  // Board cycles (48 MHz) per CPU clock cycle.
  Cycles CpuClockPeriod() const;
  Cycles NextDue() const { return oscillator_due_ < lock_due_ ? oscillator_due_ : lock_due_; }
  void Fire(Cycles now);

  uint32_t ReadScb(uint32_t offset) const;
  // `sequence` numbers bus accesses: the two feed writes must be consecutive.
  bool WriteScb(uint32_t offset, uint32_t value, Cycles now, uint64_t sequence);
  uint32_t ReadPcb(uint32_t offset) const { return offset < sizeof(pcb_) ? pcb_[offset / 4] : 0; }
  bool WritePcb(uint32_t offset, uint32_t value) { return Store(pcb_, sizeof(pcb_), offset, value); }
  uint32_t ReadEmc(uint32_t offset) const { return offset < sizeof(emc_) ? emc_[offset / 4] : 0; }
  bool WriteEmc(uint32_t offset, uint32_t value) { return Store(emc_, sizeof(emc_), offset, value); }

  uint32_t Pconp() const { return scb_[kPconpOffset / 4]; }
  uint32_t Pinsel(unsigned n) const { return pcb_[n]; }
  // CCLK divider of a peripheral clock from its PCLKSEL0 field.
  unsigned PclkDivider(unsigned field) const;

 private:
  static bool Store(uint32_t* regs, size_t bytes, uint32_t offset, uint32_t value);
  void Feed(Cycles now);

  uint32_t scb_[0x200 / 4] = {};
  uint32_t pcb_[0x100 / 4] = {};
  uint32_t emc_[0x300 / 4] = {};
  // PLL: what PLLCON/PLLCFG hold and what the last feed made active.
  uint32_t pll_con_active_ = 0, pll_cfg_active_ = 0;
  bool pll_locked_ = false, oscillator_ready_ = false;
  uint64_t feed_sequence_ = 0;
  bool feed_armed_ = false;
  bool no_crystal_ = false, pll_never_locks_ = false;
  Cycles oscillator_due_ = kNever, lock_due_ = kNever;
  GuestErrorLog* errors_ = nullptr;
};

}  // namespace board
