// The register tables of the system control block, the pin connect block
// and the external memory controller: name, access and reserved bits of
// every register at the offsets of sysregs.h, some reserved on the LPC2368
// only. The bus's access rules and the trace's names come from here
// (memorymap.cpp places the blocks).
#pragma once

#include <cstdint>

#include "board/addressmap.h"
#include "board/board.h"
#include "board/registers.h"
#include "board/sysregs.h"

namespace board {

inline constexpr uint8_t kOn2368 = static_cast<uint8_t>(Chip::kLPC2368);

inline constexpr RegisterInfo kScbTable[] = {
    {kScbMAMCR, "MAMCR", RW, 0xFFFFFFFCu, kAnyChip},
    {kScbMAMTIM, "MAMTIM", RW, 0xFFFFFFF8u, kAnyChip},
    {kScbMEMMAP, "MEMMAP", RW, 0xFFFFFFFCu, kAnyChip},
    {kScbPLLCON, "PLLCON", RW, 0xFFFFFFFCu, kAnyChip},
    {kScbPLLCFG, "PLLCFG", RW, 0xFF008000u, kAnyChip},
    {kScbPLLSTAT, "PLLSTAT", RO, 0, kAnyChip},
    {kScbPLLFEED, "PLLFEED", WO, 0xFFFFFF00u, kAnyChip},
    {kScbPCON, "PCON", RW, 0, kAnyChip},
    {kScbPCONP, "PCONP", RW, 0, kAnyChip},
    {kScbCCLKCFG, "CCLKCFG", RW, 0xFFFFFF00u, kAnyChip},
    {kScbUSBCLKCFG, "USBCLKCFG", RW, 0xFFFFFFF0u, kAnyChip},
    {kScbCLKSRCSEL, "CLKSRCSEL", RW, 0xFFFFFFFCu, kAnyChip},
    {kScbSCS, "SCS", RW, 0xFFFFFF86u, kAnyChip},  // bits 0, 3, 4, 5 (6 is read-only status)
    {kScbPCLKSEL0, "PCLKSEL0", RW, 0, kAnyChip},
    {kScbPCLKSEL1, "PCLKSEL1", RW, 0, kAnyChip},
};
static_assert(WellFormed(kScbTable, kApbSlotSize));

// On the 100-pin LPC2368 the port 3 bus pins and port 4's low pins do not
// exist (PINSEL6, PINSEL8), nor P4.24/25/30/31 (their PINSEL9 fields).
// Hand-laid table, three or five registers per line:
// clang-format off
#define PINSEL(n) kPcbPINSEL0 + 4 * (n), "PINSEL" #n, RW
#define PINMODE(n) {kPcbPINMODE0 + 4 * (n), "PINMODE" #n, RW, 0, kAnyChip}
inline constexpr RegisterInfo kPcbTable[] = {
    {PINSEL(0), 0, kAnyChip},           {PINSEL(1), 0, kAnyChip},           {PINSEL(2), 0, kAnyChip},
    {PINSEL(3), 0, kAnyChip},           {PINSEL(4), 0, kAnyChip},           {PINSEL(5), 0, kAnyChip},
    {PINSEL(6), 0xFFFFFFFFu, kOn2368},  {PINSEL(7), 0, kAnyChip},           {PINSEL(8), 0xFFFFFFFFu, kOn2368},
    {PINSEL(9), 0xF00F0000u, kOn2368},  {PINSEL(10), 0, kAnyChip},
    PINMODE(0), PINMODE(1), PINMODE(2), PINMODE(3), PINMODE(4),
    PINMODE(5), PINMODE(6), PINMODE(7), PINMODE(8), PINMODE(9),
};
#undef PINSEL
#undef PINMODE
// clang-format on
static_assert(WellFormed(kPcbTable, kApbSlotSize));

inline constexpr RegisterInfo kEmcTable[] = {
    {kEmcControl, "EMCControl", RW, 0, kAnyChip},
    {kEmcStatus, "EMCStatus", RO, 0, kAnyChip},
    {kEmcConfig, "EMCConfig", RW, 0, kAnyChip},
    {kEmcStaticExtendedWait, "EMCStaticExtendedWait", RW, 0, kAnyChip},
    {kEmcStaticConfig0, "EMCStaticConfig0", RW, 0, kAnyChip},
    {kEmcStaticWaitWen0, "EMCStaticWaitWen0", RW, 0, kAnyChip},
    {kEmcStaticWaitOen0, "EMCStaticWaitOen0", RW, 0, kAnyChip},
    {kEmcStaticWaitRd0, "EMCStaticWaitRd0", RW, 0, kAnyChip},
    {kEmcStaticWaitPage0, "EMCStaticWaitPage0", RW, 0, kAnyChip},
    {kEmcStaticWaitWr0, "EMCStaticWaitWr0", RW, 0, kAnyChip},
    {kEmcStaticWaitTurn0, "EMCStaticWaitTurn0", RW, 0, kAnyChip},
};
static_assert(WellFormed(kEmcTable, kAhbBlockSize));

}  // namespace board
