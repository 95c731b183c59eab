#include "startup/clock.h"

#include "startup/LPC23xx.h"

constexpr ULONG SCS_OSCEN_RANGE = 0x20;  // main oscillator on, 1 to 20 MHz
constexpr ULONG SCS_OSCSTAT = 0x40;      // main oscillator ready
constexpr ULONG CLKSRC_MAIN_OSC = 1;
constexpr ULONG PLLCON_PLLE = 0x1, PLLCON_PLLC = 0x2;
constexpr ULONG PLLSTAT_PLLC = 1u << 25, PLLSTAT_PLOCK = 1u << 26;
constexpr ULONG PLLSTAT_MN_MASK = 0x00FF7FFF;  // active NSEL and MSEL fields
constexpr ULONG PLLCFG_VALUE = 0x0B;           // MSEL 11 (M = 12), NSEL 0 (N = 1)
constexpr ULONG CCLK_DIV6 = 5;                 // 288 MHz / 6 = 48 MHz
// Memory accelerator off and fully enabled; a flash fetch of 4 CPU clocks,
// enough for the 48 MHz set below.
constexpr ULONG MAMCR_OFF = 0, MAMCR_FULL = 2;
constexpr ULONG MAMTIM_4CLK = 4;
// The oscillator and PLL polls give up after this many reads (two seconds or
// more on the 4 MHz internal clock, far beyond any crystal start-up or PLL
// lock time).
constexpr ULONG ClockWaitPolls = 0x100000;

// Makes the preceding PLLCON or PLLCFG write take effect.
static inline void PLLFeed(void) {
  PLLFEED = 0xAA;
  PLLFEED = 0x55;
}

UCHAR ClockInit(void) {
  // The flash fetch time first, for the fastest clock set below, so that
  // no instruction runs at 48 MHz with one set for a slower clock. A warm
  // start (debugger reset, the boot loader's Go) may find the accelerator
  // on, and its timing may change only while it is off.
  MAMCR = MAMCR_OFF;
  MAMTIM = MAMTIM_4CLK;
  MAMCR = MAMCR_FULL;

  SCS = SCS_OSCEN_RANGE;
  ULONG Polls = ClockWaitPolls;
  while (!(SCS & SCS_OSCSTAT)) {
    if (--Polls == 0) return FALSE;
  }

  // A running PLL keeps its multiplier and divider: off it goes first, and
  // the CPU runs from the clock source meanwhile.
  if (PLLSTAT & PLLSTAT_PLLC) {
    PLLCON = PLLCON_PLLE;
    PLLFeed();
  }
  PLLCON = 0;
  PLLFeed();

  CLKSRCSEL = CLKSRC_MAIN_OSC;
  PLLCFG = PLLCFG_VALUE;
  PLLFeed();
  PLLCON = PLLCON_PLLE;
  PLLFeed();

  // Lock first, then the programmed multiplier and divider in force.
  Polls = ClockWaitPolls;
  while (!(PLLSTAT & PLLSTAT_PLOCK)) {
    if (--Polls == 0) return FALSE;
  }
  Polls = ClockWaitPolls;
  while ((PLLSTAT & PLLSTAT_MN_MASK) != PLLCFG_VALUE) {
    if (--Polls == 0) return FALSE;
  }

  CCLKCFG = CCLK_DIV6;
  USBCLKCFG = CCLK_DIV6;
  PCLKSEL0 = 0;
  PCLKSEL1 = 0;
  PLLCON = PLLCON_PLLE | PLLCON_PLLC;
  PLLFeed();
  return TRUE;
}
