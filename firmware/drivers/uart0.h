// UART0 driver: interrupt-driven output and input through two software rings.
// The handler owns the input ring's write index, the output ring's read index
// and the clearing of BusyStatus; the program owns the other indexes.
//
// Output never waits for the line: what is queued goes in whole or not at
// all, and what the output ring has no room for is dropped and counted in
// UART0OutDrops. The program reads the output ring's read index without
// masking (the handler only moves it on, so the room it sees can only be
// too small, never too large), fills the room, and publishes the new write
// index with UART0 masked once. Every other ring access is made with UART0
// masked at the interrupt controller.
#pragma once

#include <stddef.h>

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

// Output the ring had no room for. A datagram's line goes whole or not at
// all, so DroppedLines counts lines never begun; other output (messages,
// trace) counts one per byte or string not queued. Read by symbol from
// outside the firmware (benchmarks, a debugger, the simulators' statistics):
// the layout is fixed.
typedef struct _OutSerialDropRec {
  ULONG DroppedLines;   // lines of UART0SendLine not queued
  ULONG DroppedOutput;  // bytes of UART0Send and strings of UART0SendString not queued
} OutSerialDropRecT;
static_assert(sizeof(OutSerialDropRecT) == 8 && offsetof(OutSerialDropRecT, DroppedLines) == 0 &&
                  offsetof(OutSerialDropRecT, DroppedOutput) == 4,
              "the drop counters are two words, lines first");

extern volatile InpSerialBufferRecT UART0InpBuffer;
extern volatile OutSerialBufferRecT UART0OutBuffer;
extern volatile OutSerialDropRecT UART0OutDrops;

// Connects P0.2/P0.3 to UART0 and empties both rings.
void UART0InitEnvir(void);
// Empties both rings, programs speed (SerialSpeed > 0) and line mode,
// installs the handler and enables receive and transmit interrupts.
void UART0HardwInit(ULONG PeriphClk, UCHAR SerialMode, ULONG SerialSpeed);
// Queues one byte; with the ring full it is dropped (counted).
void UART0Send(UCHAR Data);
// Queues the bytes before the terminating zero, all of them, or none
// (counted) when the ring has no room for the whole string.
void UART0SendString(const UCHAR* String);
// Queues Size bytes as one printed line: each byte from 0x20 to 0x7F as it
// is, any other as '.', then CR LF. The whole line or nothing: FALSE (and
// counted) when the ring has no room for Size + 2 bytes.
UCHAR UART0SendLine(const UCHAR* Data, USHORT Size);
// 1 when a received byte is waiting, else 0.
ULONG UART0DataPresent(void);
// The oldest received byte, or 0 when none is waiting.
UCHAR UART0GetData(void);
// Moves up to MaxSize of the waiting received bytes, oldest first, to
// Buffer; returns how many.
USHORT UART0GetDataBlock(UCHAR* Buffer, USHORT MaxSize);
// 1 when all output has left the line, else 0.
UCHAR UART0Working(void);
// Discards all received bytes.
void UART0InputReset(void);
// Entered through VIC slot 6.
void UART0IrqHandler(void);
