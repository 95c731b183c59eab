// UART0 driver: interrupt-driven output and input through two software rings.
// The main program touches a ring only with UART0 masked at the interrupt
// controller; the handler owns the input ring's write index, the output
// ring's read index and the clearing of BusyStatus.
#pragma once

#include "util/types.h"
#include "drivers/serialconst.h"

typedef struct _InpSerialBufferRec {
  USHORT RdDataPointer;  // next byte the program takes
  USHORT WrDataPointer;  // where the handler stores the next received byte
  UCHAR Buffer[InpSerialBuffSize];
} InpSerialBufferRecT;

typedef struct _OutSerialBufferRec {
  USHORT RdDataPointer;  // next byte the handler sends
  USHORT WrDataPointer;  // where the program stores the next byte
  USHORT BusyStatus;     // 1 while a transmit-empty interrupt is due
  UCHAR Buffer[OutSerialBuffSize];
} OutSerialBufferRecT;

extern volatile InpSerialBufferRecT UART0InpBuffer;
extern volatile OutSerialBufferRecT UART0OutBuffer;

// Connects P0.2/P0.3 to UART0 and empties both rings.
void UART0InitEnvir(void);
// Empties both rings, programs speed (SerialSpeed > 0) and line mode,
// installs the handler and enables receive and transmit interrupts.
void UART0HardwInit(ULONG PeriphClk, UCHAR SerialMode, ULONG SerialSpeed);
// Queues one byte; waits while the output ring is full.
void UART0Send(UCHAR Data);
// Sends the bytes before the terminating zero.
void UART0SendString(const UCHAR* String);
// 1 when a received byte is waiting, else 0.
ULONG UART0DataPresent(void);
// The oldest received byte, or 0 when none is waiting.
UCHAR UART0GetData(void);
// 1 when all output has left the line, else 0.
UCHAR UART0Working(void);
// Discards all received bytes.
void UART0InputReset(void);
// Entered through VIC slot 6.
void UART0IrqHandler(void);
