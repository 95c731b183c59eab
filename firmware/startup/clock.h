// The clock start-up that the reset handler runs before anything else.
#pragma once

#include "util/types.h"

// Brings the clocks from whatever state a reset, a debugger or the boot
// loader left to: memory accelerator fully on with a 4-clock flash fetch,
// main oscillator (12 MHz crystal) as the PLL's input, PLL at
// 288 MHz and connected, CPU and USB clock 48 MHz, every peripheral clock
// 12 MHz. A PLL found connected is first disconnected and then disabled, so
// that its new multiplier and divider take effect. FALSE when the oscillator
// never starts or the PLL never locks to the programmed setting (each wait is
// bounded by a number of polls). Uses no static data: it runs before the
// data area is initialised.
extern "C" UCHAR ClockInit(void);  // called from the reset handler
