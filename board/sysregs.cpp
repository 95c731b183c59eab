#include "board/sysregs.h"

#include <cstdio>

#include "board/setregister.h"
#include "board/statedigest.h"

namespace board {

namespace {
constexpr uint64_t kIrcHz = 4'000'000, kMainOscillatorHz = 12'000'000;
// The chip's limits: the PLL's current controlled oscillator, the CPU clock.
constexpr uint64_t kFccoMinHz = 275'000'000, kFccoMaxHz = 550'000'000, kCclkMaxHz = 72'000'000;
}  // namespace

// `bytes` and `offset` both count bytes, and the division picks the word. An offset past the end
// is dropped and reported as no change.
bool SysRegsModel::Store(uint32_t* regs, size_t bytes, uint32_t offset, uint32_t value) {
  if (offset >= bytes) return false;
  return SetRegister(regs[offset / 4], value);
}

void SysRegsModel::Reset(bool after_startup, bool boot_loader_clock, bool has_emc) {
  for (auto& r : scb_) r = 0;
  for (auto& r : pcb_) r = 0;
  for (auto& r : emc_) r = 0;
  feed_armed_ = false;
  oscillator_due_ = lock_due_ = kNever;
  scb_[kScbMAMTIM / 4] = 7;
  // EMC: enabled, static bank 0 with the longest wait states
  emc_[kEmcControl / 4] = 3;
  emc_[kEmcStaticWaitRd0 / 4] = emc_[kEmcStaticWaitPage0 / 4] = emc_[kEmcStaticWaitWr0 / 4] = 0x1F;
  emc_[kEmcStaticWaitTurn0 / 4] = 0xF;
  if (!after_startup) {
    scb_[kScbPCONP / 4] = 0x042807DE;
    pll_con_active_ = pll_cfg_active_ = 0;
    pll_locked_ = oscillator_ready_ = false;
    if (boot_loader_clock) {
      // The boot loader's clock: the internal oscillator times 36 (MSEL 35),
      // 288 MHz, connected, CPU at 288 / 12 = 24 MHz.
      scb_[kScbPLLCFG / 4] = pll_cfg_active_ = 0x23;
      scb_[kScbPLLCON / 4] = pll_con_active_ = kPllconEnable | kPllconConnect;
      pll_locked_ = true;
      scb_[kScbCCLKCFG / 4] = 11;
      // The memory accelerator on, timed for that clock.
      scb_[kScbMAMCR / 4] = kMamcrFull;
      scb_[kScbMAMTIM / 4] = 2;
    }
    return;
  }
  // As the start-up code leaves the chip: main oscillator, PLL at 288 MHz
  // connected, CCLK = PLL/6, peripherals at CCLK/4, MAM on, and on a chip
  // that has one the external memory controller powered and set.
  scb_[kScbSCS / 4] = kScsOscEn;
  oscillator_ready_ = true;
  scb_[kScbCLKSRCSEL / 4] = kClksrcselMain;
  scb_[kScbPLLCFG / 4] = pll_cfg_active_ = 0x0B;
  scb_[kScbPLLCON / 4] = pll_con_active_ = kPllconEnable | kPllconConnect;
  pll_locked_ = true;
  scb_[kScbCCLKCFG / 4] = 5;
  scb_[kScbUSBCLKCFG / 4] = 5;
  scb_[kScbPCONP / 4] = 0x04280FDE;
  scb_[kScbMAMTIM / 4] = 4;
  scb_[kScbMAMCR / 4] = 2;
  if (!has_emc) return;
  emc_[kEmcControl / 4] = 1;
  emc_[kEmcStaticWaitWen0 / 4] = emc_[kEmcStaticWaitOen0 / 4] = 2;
  pcb_[(kPcbPINSEL0 / 4) + 6] = 0x00005555;
  pcb_[(kPcbPINSEL0 / 4) + 8] = 0x55555555;
  pcb_[(kPcbPINSEL0 / 4) + 9] = 0x50090000;
}

uint64_t SysRegsModel::SourceHz() const {
  if ((scb_[kScbCLKSRCSEL / 4] & kClksrcselMask) == kClksrcselMain && oscillator_ready_) return kMainOscillatorHz;
  return kIrcHz;
}

uint64_t SysRegsModel::FccoHz() const {
  return 2 * ((pll_cfg_active_ & kPllcfgMsel) + 1) * SourceHz() / (((pll_cfg_active_ >> kPllcfgNselShift) & 0xFF) + 1);
}

bool SysRegsModel::PllClocksCpu() const { return pll_con_active_ == (kPllconEnable | kPllconConnect) && pll_locked_; }

// After every change of the clock tree: the PLL's oscillator within its
// range while it runs, the CPU clock within the chip's maximum.
void SysRegsModel::CheckClocks() {
  if (errors_ == nullptr) return;
  char what[96];
  if (pll_con_active_ & kPllconEnable) {
    const uint64_t fcco = FccoHz();
    if (fcco < kFccoMinHz || fcco > kFccoMaxHz) {
      std::snprintf(what, sizeof what, "PLL output (FCCO) %llu MHz, outside 275-550 MHz",
                    static_cast<unsigned long long>(fcco / 1'000'000));
      errors_->Report(kScbBase + kScbPLLCFG, "PLLCFG", what);
    }
  }
  const uint64_t cclk = (PllClocksCpu() ? FccoHz() : SourceHz()) / ((scb_[kScbCCLKCFG / 4] & 0xFF) + 1);
  if (cclk > kCclkMaxHz) {
    std::snprintf(what, sizeof what, "CPU clock %llu MHz, above the chip's 72 MHz",
                  static_cast<unsigned long long>(cclk / 1'000'000));
    errors_->Report(kScbBase + kScbCCLKCFG, "CCLKCFG", what);
  }
}

Cycles SysRegsModel::CpuClockPeriod() const {
  const uint64_t source = SourceHz();
  uint64_t numerator = kCpuHz * ((scb_[kScbCCLKCFG / 4] & 0xFF) + 1), denominator = source;
  if (PllClocksCpu()) {
    numerator *= ((pll_cfg_active_ >> kPllcfgNselShift) & 0xFF) + 1;
    denominator *= 2 * ((pll_cfg_active_ & kPllcfgMsel) + 1);
  }
  Cycles period = (numerator + denominator - 1) / denominator;
  return period > 0 ? period : 1;
}

// Fields are two bits wide and `field` must be 0 to 15, as only PCLKSEL0 is read. Field 3 takes
// bits 7:6, where 0 means divide by 4 and 3 means divide by 8.
unsigned SysRegsModel::PclkDivider(unsigned field) const {
  static constexpr unsigned kDivider[4] = {4, 1, 2, 8};
  return kDivider[(scb_[kScbPCLKSEL0 / 4] >> (2 * field)) & 3];
}

void SysRegsModel::Fire(Cycles now) {
  if (oscillator_due_ <= now) {
    oscillator_due_ = kNever;
    oscillator_ready_ = true;
  }
  if (lock_due_ <= now) {
    lock_due_ = kNever;
    pll_locked_ = true;
    CheckClocks();
  }
}

uint32_t SysRegsModel::ReadScb(uint32_t offset) const {
  if (offset >= sizeof(scb_)) return 0;
  switch (offset) {
    case kScbPLLSTAT:
      // Built from the active copies, so a PLLCON write shows here only after its feed.
      return (pll_cfg_active_ & kPllcfgMask) | ((pll_con_active_ & kPllconMask) << kPllstatModeShift) |
             (pll_locked_ ? kPllstatPlock : 0u);
    case kScbPLLFEED: return 0;
    case kScbSCS: return (scb_[kScbSCS / 4] & ~kScsOscStat) | (oscillator_ready_ ? kScsOscStat : 0);
    default: return scb_[offset / 4];
  }
}

// 0xAA then 0x55 in consecutive bus cycles make PLLCON and PLLCFG take effect.
void SysRegsModel::Feed(Cycles now) {
  uint32_t con = scb_[kScbPLLCON / 4] & kPllconMask, cfg = scb_[kScbPLLCFG / 4] & kPllcfgMask;
  bool was_enabled = pll_con_active_ & kPllconEnable;
  // PLLCON is still applied below. A feed that disables the PLL and changes PLLCFG therefore needs
  // a second feed for the new PLLCFG.
  if (was_enabled && cfg != pll_cfg_active_) {
    // As on the chip: the PLL keeps its multiplier and divider while enabled.
    if (errors_ != nullptr) errors_->Report(kScbBase + kScbPLLCFG, "PLLCFG", "fed while the PLL is enabled: no effect");
    cfg = pll_cfg_active_;
  }
  // Only switching on starts a lock. A feed that adds the connect bit later keeps the lock, or the
  // deadline already running.
  bool relock = (con & kPllconEnable) && !was_enabled;
  pll_con_active_ = con;
  pll_cfg_active_ = cfg;
  if (!(con & kPllconEnable)) {
    pll_locked_ = false;
    lock_due_ = kNever;
  } else if (relock) {
    pll_locked_ = false;
    lock_due_ = pll_never_locks_ ? kNever : now + kPllLockTime;
  }
}

bool SysRegsModel::WriteScb(uint32_t offset, uint32_t value, Cycles now, uint64_t sequence) {
  if (offset >= sizeof(scb_)) return false;
  switch (offset) {
    case kScbPLLSTAT: return false;
    case kScbPLLFEED: {
      if (value == kPllFeed1) {
        feed_armed_ = true;
        feed_sequence_ = sequence;
        return false;
      }
      bool complete = value == kPllFeed2 && feed_armed_ && sequence == feed_sequence_ + 1;
      feed_armed_ = false;
      if (!complete) return false;
      Feed(now);
      CheckClocks();
      return true;
    }
    case kScbSCS: {
      uint32_t before = scb_[kScbSCS / 4];
      value &= kScsWritable;
      scb_[kScbSCS / 4] = value;
      if (!(value & kScsOscEn)) {
        oscillator_ready_ = false;
        oscillator_due_ = kNever;
      } else if (!(before & kScsOscEn)) {
        oscillator_due_ = no_crystal_ ? kNever : now + kOscillatorStartTime;
      }
      return before != value;
    }
    case kScbMAMTIM:
      // The fetch timing may change only with the accelerator off (MAMCR 0).
      if ((scb_[kScbMAMCR / 4] & kMamcrMode) != 0 && errors_ != nullptr) {
        errors_->Report(kScbBase + kScbMAMTIM, "MAMTIM", "written with the memory accelerator on (MAMCR not 0)");
      }
      return Store(scb_, sizeof(scb_), offset, value);
    case kScbCCLKCFG:
      // Divide by CCLKCFG + 1: only 0 and the odd values are allowed.
      if ((value & 0xFF) != 0 && (value & 1) == 0 && errors_ != nullptr) {
        errors_->Report(kScbBase + kScbCCLKCFG, "CCLKCFG", "an even value other than 0 (only 0 and odd ones allowed)");
      }
      {
        const bool changed = Store(scb_, sizeof(scb_), offset, value);
        CheckClocks();
        return changed;
      }
    case kScbCLKSRCSEL:
      // The source may change only with the PLL disconnected and disabled.
      if ((value & kClksrcselMask) != (scb_[kScbCLKSRCSEL / 4] & kClksrcselMask) && pll_con_active_ != 0 &&
          errors_ != nullptr) {
        errors_->Report(kScbBase + kScbCLKSRCSEL, "CLKSRCSEL",
                        "clock source changed while the PLL is connected or enabled");
      }
      if ((value & kClksrcselMask) == kClksrcselRtc && errors_ != nullptr) {
        errors_->Report(kScbBase + kScbCLKSRCSEL, "CLKSRCSEL", "RTC oscillator selected: not emulated");
      }
      if ((value & kClksrcselMask) == kClksrcselMain && !oscillator_ready_ && errors_ != nullptr) {
        errors_->Report(kScbBase + kScbCLKSRCSEL, "CLKSRCSEL", "main oscillator selected before it runs");
      }
      return Store(scb_, sizeof(scb_), offset, value);
    default: return Store(scb_, sizeof(scb_), offset, value);
  }
}
}  // namespace board

namespace board {

// A feed in progress is told by how many accesses ago it began.
void SysRegsModel::Digest(StateDigest& d, uint64_t sequence) const {
  d.AddBytes(scb_, sizeof scb_);
  d.AddBytes(pcb_, sizeof pcb_);
  d.AddBytes(emc_, sizeof emc_);
  // Widening every item to 64 bits leaves no padding to hash. The feed goes in as a distance
  // because absolute sequence numbers would make equal states differ; feed_armed_ tells a distance
  // of 0 from no feed.
  const uint64_t words[] = {pll_con_active_,
                            pll_cfg_active_,
                            pll_locked_,
                            oscillator_ready_,
                            feed_armed_ ? sequence - feed_sequence_ : 0,
                            feed_armed_,
                            no_crystal_,
                            pll_never_locks_,
                            oscillator_due_,
                            lock_due_};
  d.AddBytes(words, sizeof words);
}

}  // namespace board
