// The register table of the watchdog: name, access and reserved bits of
// every register at the offsets of wdt.h. The bus's access rules and the
// trace's names come from here (memorymap.cpp places the block).
#pragma once

#include "board/addressmap.h"
#include "board/registers.h"
#include "board/wdt.h"

namespace board {

inline constexpr RegisterInfo kWdtTable[] = {
    {kWdtWDMOD, "WDMOD", RW, 0xFFFFFFF0u, kAnyChip},       {kWdtWDTC, "WDTC", RW, 0, kAnyChip},
    {kWdtWDFEED, "WDFEED", WO, 0xFFFFFF00u, kAnyChip},     {kWdtWDTV, "WDTV", RO, 0, kAnyChip},
    {kWdtWDCLKSEL, "WDCLKSEL", RW, 0xFFFFFFFCu, kAnyChip},
};
static_assert(WellFormed(kWdtTable, kApbSlotSize));

}  // namespace board
