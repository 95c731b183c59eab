// Reserves the part of the Ethernet RAM that the EMAC descriptor rings and
// frame buffers occupy. The driver reaches them by their fixed addresses;
// this placeholder only keeps the linker from placing anything there.
#include "drivers/emac_priv.h"
#include "startup/LPC23xx.h"

constexpr ULONG EMACAreaSize = EMACRamEnd - EthernetRAMBase;
static_assert(EMACAreaSize <= EthernetRAMSize, "the EMAC area fits the Ethernet RAM");

__attribute__((section(".ethram"), used)) alignas(8) UCHAR EMACRamArea[EMACAreaSize];
