// Interrupt controller reset.
#include "startup/system.h"

#include "startup/LPC23xx.h"

// Puts the interrupt controller in a known idle state: sources are masked first, so none is taken
// while vectors are cleared.
constexpr ULONG MEMMAP_USER_FLASH = 1;

void QuiesceVIC(void) {
  VICIntEnClr = 0xFFFFFFFFu;
  VICSoftIntClr = 0xFFFFFFFFu;
  VICVectAddr = 0;
}

void SysInit(void) {
  MEMMAP = MEMMAP_USER_FLASH;
  VICIntEnClr = 0xFFFFFFFFu;
  VICVectAddr = 0;
  VICIntSelect = 0;
  for (ULONG Loop = 0; Loop < VICChannels; Loop++) {
    BusWrite(VICVectAddrBase + 4 * Loop, 0);
    BusWrite(VICVectPriorityBase + 4 * Loop, VICLowestPriority);
  }
}
