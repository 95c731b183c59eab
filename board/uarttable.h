// The register table of UART0: name, access and reserved bits of every
// register at the offsets of uart.h, and the names of the divisor latch that
// offsets 0 and 4 reach while LCR opens it. The bus's access rules and the
// trace's names come from here (memorymap.cpp places the block).
#pragma once

#include "board/addressmap.h"
#include "board/registers.h"
#include "board/uart.h"

namespace board {

// Hand-laid table, two registers per line:
// clang-format off
inline constexpr RegisterInfo kUart0Table[] = {
    {kUartRBR, "U0RBR", RO, 0, kAnyChip},          {kUartTHR, "U0THR", WO, 0, kAnyChip},
    {kUartIER, "U0IER", RW, 0, kAnyChip},          {kUartIIR, "U0IIR", RO, 0, kAnyChip},
    {kUartFCR, "U0FCR", WO, 0, kAnyChip},          {kUartLCR, "U0LCR", RW, 0xFFFFFF00u, kAnyChip},
    {kUartLSR, "U0LSR", RO, 0, kAnyChip},          {kUartSCR, "U0SCR", RW, 0, kAnyChip},
    {kUartACR, "U0ACR", RW, 0, kAnyChip},          {kUartFDR, "U0FDR", RW, 0xFFFFFF00u, kAnyChip},
    {kUartTER, "U0TER", RW, 0, kAnyChip},
};
// clang-format on
static_assert(WellFormed(kUart0Table, kApbSlotSize));

// While the latch is open an access keeps the rules of the register its
// offset decodes to above (U0RBR/U0THR, U0IER) and takes these names.
inline constexpr RegisterInfo kUart0LatchTable[] = {
    {kUartDLL, "U0DLL", RW, 0, kAnyChip},
    {kUartDLM, "U0DLM", RW, 0, kAnyChip},
};
static_assert(WellFormed(kUart0LatchTable, kApbSlotSize));

}  // namespace board
