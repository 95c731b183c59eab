// UART0 constants: ring sizes, the interrupt channel and the register values
// the driver uses.
#pragma once

#include "boardconfig.h"
#include "util/types.h"

// Software rings, sizes from the build settings. A ring of N bytes holds
// N - 1; the indexes wrap by comparison, so N need not be a power of two.
constexpr USHORT InpSerialBuffSize = BOARD_SERIAL_INPUT_RING;
constexpr USHORT OutSerialBuffSize = BOARD_SERIAL_OUTPUT_RING;
static_assert(InpSerialBuffSize >= 2 && OutSerialBuffSize >= 2, "each ring holds at least one byte");

// UART0's channel at the vectored interrupt controller and its enable bit.
constexpr ULONG UART0_Interrupt = 6;
constexpr ULONG UART0InterruptMask = 1u << UART0_Interrupt;

// Line control: 8 data bits, no parity, 1 stop bit; divisor latch access.
constexpr UCHAR UART0Mode8N1 = 3;
constexpr ULONG U0LCR_DLAB = 0x80;

// U0IIR: bit 0 set means no interrupt pending; bits 2:1 give the cause.
constexpr ULONG U0IIR_NO_INT = 0x01;
constexpr ULONG U0IIR_CAUSE_THRE = 1;  // transmit holding register empty
constexpr ULONG U0IIR_CAUSE_RDA = 2;   // received data, or character time-out

// U0FCR: FIFOs on, both cleared, receive trigger at 1 character.
constexpr ULONG U0FCR_INIT = 0x07;
// U0IER: received-data and transmit-holding-register-empty interrupts.
constexpr ULONG U0IER_RBR_THRE = 0x03;
// U0FDR: multiplier 1, divisor addend 0 (fractional divider off).
constexpr ULONG U0FDR_NO_FRACTION = 0x10;
// U0LSR bit 6: transmitter empty.
constexpr ULONG U0LSR_TEMT = 0x40;

// P0.2 and P0.3 as TXD0 and RXD0 (function 1) in PINSEL0.
constexpr ULONG PINSEL0_UART0_MASK = 0xF0;
constexpr ULONG PINSEL0_UART0_TXD_RXD = 0x50;
