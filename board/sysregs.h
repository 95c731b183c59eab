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
// Guest errors, as the chip's limits have it: Fcco outside 275-550 MHz while
// the PLL is enabled, CCLK above 72 MHz, an even CCLKCFG other than 0, the
// clock source changed while the PLL is enabled or connected.
// Not emulated: the RTC oscillator as a source (runs as the internal one, a
// guest error), frequencies whose period is not a whole number of 48 MHz
// cycles (rounded up: the CPU runs a little slower).
//
// Memory accelerator: MAMCR (mode: off, partly, fully enabled) and MAMTIM
// (fetch cycles) hold what is written; a MAMTIM write while MAMCR is not 0
// is a guest error (the timing may change only with the accelerator off).
//
// The pin connect block and the external memory controller hold what is
// written and drive nothing; the board reads PINSEL2 for the Ethernet
// reference clock pin. Not emulated: power-down and sleep modes (PCON), the
// memory accelerator's effect on timing, the USB clock.
#pragma once

#include <cstdint>

#include "board/board.h"

namespace board {

struct StateDigest;

// Register offsets in the system control block.
enum ScbRegister : uint32_t {
  kScbMAMCR = 0x000,
  kScbMAMTIM = 0x004,
  kScbMEMMAP = 0x040,
  kScbPLLCON = 0x080,
  kScbPLLCFG = 0x084,
  kScbPLLSTAT = 0x088,
  kScbPLLFEED = 0x08C,
  kScbPCON = 0x0C0,
  kScbPCONP = 0x0C4,
  kScbCCLKCFG = 0x104,
  kScbUSBCLKCFG = 0x108,
  kScbCLKSRCSEL = 0x10C,
  kScbSCS = 0x1A0,
  kScbPCLKSEL0 = 0x1A8,
  kScbPCLKSEL1 = 0x1AC,
};
// Register offsets in the pin connect block: PINSEL0-10 and PINMODE0-9 are word arrays.
enum PcbRegister : uint32_t { kPcbPINSEL0 = 0x000, kPcbPINMODE0 = 0x040 };
// Register offsets in the external memory controller (static bank 0).
enum EmcRegister : uint32_t {
  kEmcControl = 0x000,
  kEmcStatus = 0x004,
  kEmcConfig = 0x008,
  kEmcStaticExtendedWait = 0x080,
  kEmcStaticConfig0 = 0x200,
  kEmcStaticWaitWen0 = 0x204,
  kEmcStaticWaitOen0 = 0x208,
  kEmcStaticWaitRd0 = 0x20C,
  kEmcStaticWaitPage0 = 0x210,
  kEmcStaticWaitWr0 = 0x214,
  kEmcStaticWaitTurn0 = 0x218,
};

// PCONP
constexpr uint32_t kPcTim0 = 1u << 1, kPcTim1 = 1u << 2, kPcEnet = 1u << 30;
// PLLCON: enable, connect. PLLCFG: MSEL 14:0, NSEL 23:16. PLLSTAT: PLLCFG's
// fields, PLLE and PLLC at 25:24, PLOCK.
constexpr uint32_t kPllconEnable = 1u << 0, kPllconConnect = 1u << 1, kPllconMask = 0x3;
constexpr uint32_t kPllcfgMsel = 0x7FFF, kPllcfgNselShift = 16, kPllcfgMask = 0x00FF7FFF;
constexpr uint32_t kPllstatModeShift = 24, kPllstatPlock = 1u << 26;
// PLLFEED: the two values of a feed.
constexpr uint32_t kPllFeed1 = 0xAA, kPllFeed2 = 0x55;
// SCS: main oscillator range, enable and status (read only), fast GPIO.
constexpr uint32_t kScsOscEn = 1u << 5, kScsOscStat = 1u << 6, kScsWritable = 0x31;
// MAMCR: the mode in bits 1:0 (0 off, 1 partly, 2 fully enabled).
constexpr uint32_t kMamcrMode = 0x3, kMamcrFull = 2;
// CLKSRCSEL: the clock source in bits 1:0.
constexpr uint32_t kClksrcselMask = 0x3, kClksrcselIrc = 0, kClksrcselMain = 1, kClksrcselRtc = 2;

class SysRegsModel {
 public:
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
  // Everything a later access or event could depend on (statedigest.h).
  // `sequence`: the board's access count now.
  void Digest(StateDigest& d, uint64_t sequence) const;
  void Fire(Cycles now);

  uint32_t ReadScb(uint32_t offset) const;
  // `sequence` numbers bus accesses: the two feed writes must be consecutive.
  bool WriteScb(uint32_t offset, uint32_t value, Cycles now, uint64_t sequence);
  uint32_t ReadPcb(uint32_t offset) const { return offset < sizeof(pcb_) ? pcb_[offset / 4] : 0; }
  bool WritePcb(uint32_t offset, uint32_t value) { return Store(pcb_, sizeof(pcb_), offset, value); }
  uint32_t ReadEmc(uint32_t offset) const { return offset < sizeof(emc_) ? emc_[offset / 4] : 0; }
  bool WriteEmc(uint32_t offset, uint32_t value) { return Store(emc_, sizeof(emc_), offset, value); }

  uint32_t Pconp() const { return scb_[kScbPCONP / 4]; }
  uint32_t Pinsel(unsigned n) const { return pcb_[(kPcbPINSEL0 / 4) + n]; }
  // CCLK divider of a peripheral clock from its PCLKSEL0 field.
  unsigned PclkDivider(unsigned field) const;

 private:
  static bool Store(uint32_t* regs, size_t bytes, uint32_t offset, uint32_t value);
  void Feed(Cycles now);
  uint64_t SourceHz() const;  // the selected clock source (the main oscillator only once it runs)
  uint64_t FccoHz() const;    // the PLL's oscillator from its active multiplier and divider
  bool PllClocksCpu() const;  // enabled, connected and locked
  void CheckClocks();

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
