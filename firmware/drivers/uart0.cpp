// UART0 driver. Output is queued whole or dropped, never waited for (see
// uart0.h); the handler moves one byte per transmit-empty interrupt.
#include "drivers/uart0.h"

#include "startup/LPC23xx.h"
#include "startup/irqvectors.h"
#include "startup/system.h"

volatile InpSerialBufferRecT UART0InpBuffer;
volatile OutSerialBufferRecT UART0OutBuffer;
volatile OutSerialDropRecT UART0OutDrops;

static inline USHORT NextInp(USHORT Index) { return Index + 1 == InpSerialBuffSize ? 0 : Index + 1; }
static inline USHORT NextOut(USHORT Index) { return Index + 1 == OutSerialBuffSize ? 0 : Index + 1; }

static inline void UART0DisableInterrupt(void) { VICIntEnClr = UART0InterruptMask; }
static inline void UART0EnableInterrupt(void) { VICIntEnable = UART0InterruptMask; }

static void UART0OutputReset(void) {
  UART0OutBuffer.RdDataPointer = 0;
  UART0OutBuffer.WrDataPointer = 0;
  UART0OutBuffer.BusyStatus = 0;
}

void UART0InputReset(void) {
  UART0InpBuffer.RdDataPointer = 0;
  UART0InpBuffer.WrDataPointer = 0;
}

void UART0InitEnvir(void) {
  PINSEL0 &= ~PINSEL0_UART0_MASK;
  PINSEL0 |= PINSEL0_UART0_TXD_RXD;
  UART0InputReset();
  UART0OutputReset();
}

void UART0HardwInit(ULONG PeriphClk, UCHAR SerialMode, ULONG SerialSpeed) {
  UART0DisableInterrupt();
  UART0InputReset();
  UART0OutputReset();

  // Divisor for 16 samples per bit, rounded half up.
  ULONG Fdiv = (PeriphClk >> 4) / SerialSpeed;
  ULONG Fmod = (PeriphClk >> 4) % SerialSpeed;
  // Rounds up when the remainder is at least half the speed: 12 MHz at 115200 gives 750000 /
  // 115200 = 6, remainder 58800, so 7.
  if (SerialSpeed <= 2 * Fmod) Fdiv++;
  ULONG LDivider = Fdiv & 0xFF;
  ULONG HDivider = Fdiv >> 8;

  U0FDR = U0FDR_NO_FRACTION;
  // While the latch bit is set, the divisor registers replace the data and interrupt enable
  // registers, so SerialMode must clear it before U0IER is written.
  U0LCR = U0LCR_DLAB;
  U0DLL = LDivider;
  U0DLM = HDivider;
  U0LCR = SerialMode;
  U0FCR = U0FCR_INIT;

  InstallIRQHandler(UART0_Interrupt, UART0IrqHandler);
  U0IER = U0IER_RBR_THRE;
}

// Serves every pending cause, one byte per cause, then ends the interrupt.
IRQ_HANDLER void UART0IrqHandler(void) {
  for (;;) {
    // This read also clears a pending transmit-empty cause.
    ULONG U0IrqStatus = U0IIR & 0xFF;
    if (U0IrqStatus & U0IIR_NO_INT) break;
    ULONG Cause = (U0IrqStatus >> 1) & 3;
    if (Cause == U0IIR_CAUSE_THRE) {
      USHORT Rd = UART0OutBuffer.RdDataPointer;
      if (Rd == UART0OutBuffer.WrDataPointer) {
        // With nothing written to U0THR no further transmit interrupt follows, so the next send
        // must start the transmitter itself.
        UART0OutBuffer.BusyStatus = 0;
      } else {
        UCHAR Data = UART0OutBuffer.Buffer[Rd];
        UART0OutBuffer.RdDataPointer = NextOut(Rd);
        U0THR = Data;
      }
    } else if (Cause == U0IIR_CAUSE_RDA) {
      UCHAR Data = U0RBR & 0xFF;
      USHORT Wr = UART0InpBuffer.WrDataPointer;
      USHORT Next = NextInp(Wr);
      // A full ring keeps its 63 unread bytes; the new byte is dropped.
      if (Next != UART0InpBuffer.RdDataPointer) {
        UART0InpBuffer.Buffer[Wr] = Data;
        UART0InpBuffer.WrDataPointer = Next;
      }
    } else {
      break;
    }
  }
  VICVectAddr = 0;
}

void UART0Send(UCHAR Data) {
  UART0DisableInterrupt();
  if (UART0OutBuffer.BusyStatus == 0) {
    U0THR = Data;
    UART0OutBuffer.BusyStatus = 1;
  } else {
    USHORT Wr = UART0OutBuffer.WrDataPointer;
    USHORT WStop = NextOut(Wr);
    if (WStop != UART0OutBuffer.RdDataPointer) {
      UART0OutBuffer.Buffer[Wr] = Data;
      UART0OutBuffer.WrDataPointer = WStop;
    } else {
      UART0OutDrops.DroppedOutput = UART0OutDrops.DroppedOutput + 1;
    }
  }
  UART0EnableInterrupt();
}

// Free bytes in the output ring behind Wr, the program's own write index
// (one slot stays empty). Read without masking: the handler only moves the
// read index on, so the figure can be too small, never too large.
static ULONG OutputRoom(ULONG Wr) {
  ULONG Rd = UART0OutBuffer.RdDataPointer;
  return (Rd > Wr ? Rd : Rd + OutSerialBuffSize) - Wr - 1;
}

// The bytes up to Wr are queued: one masked section publishes the write
// index and, when the transmitter is idle, starts it with the first queued
// byte; its transmit-empty interrupts send the rest.
static void PublishOutput(ULONG Wr) {
  UART0DisableInterrupt();
  UART0OutBuffer.WrDataPointer = Wr;
  if (UART0OutBuffer.BusyStatus == 0) {
    USHORT Rd = UART0OutBuffer.RdDataPointer;
    U0THR = UART0OutBuffer.Buffer[Rd];
    UART0OutBuffer.RdDataPointer = NextOut(Rd);
    UART0OutBuffer.BusyStatus = 1;
  }
  UART0EnableInterrupt();
}

// Copies Count bytes into the ring from To on. Printed bytes from 0x20 to
// 0x7F stay as they are, any other becomes '.': read as signed bytes, 0x80
// to 0xFF are negative, so one compare sorts out both ranges.
static void CopyOut(volatile UCHAR* To, const UCHAR* From, ULONG Count, UCHAR Printed) {
  if (Count == 0) return;
  volatile SCHAR* Dest = reinterpret_cast<volatile SCHAR*>(To);
  const SCHAR* Src = reinterpret_cast<const SCHAR*>(From);
  const SCHAR* End = Src + Count;
  if (Printed == FALSE) {
    do *Dest++ = *Src++;
    while (Src != End);
    return;
  }
  do {
    SCHAR Ch = *Src++;
    *Dest++ = Ch < 0x20 ? SCHAR{'.'} : Ch;
  } while (Src != End);
}

// Copies Size bytes (no more than the room) into the ring from Wr on,
// wrapping at its end; returns the write index behind them.
static ULONG FillOutput(ULONG Wr, const UCHAR* Data, ULONG Size, UCHAR Printed) {
  ULONG ToEnd = OutSerialBuffSize - Wr;
  ULONG First = Size < ToEnd ? Size : ToEnd;
  CopyOut(&UART0OutBuffer.Buffer[Wr], Data, First, Printed);
  CopyOut(UART0OutBuffer.Buffer, Data + First, Size - First, Printed);
  Wr += Size;
  return Wr >= OutSerialBuffSize ? Wr - OutSerialBuffSize : Wr;
}

static const UCHAR CrLf[2] = {'\r', '\n'};

void UART0SendString(const UCHAR* String) {
  ULONG Wr = UART0OutBuffer.WrDataPointer;
  ULONG Room = OutputRoom(Wr);
  // No further than the room: a longer string would not be queued anyway.
  ULONG Length = 0;
  while (Length <= Room && String[Length] != 0) Length++;
  if (Length == 0) return;
  if (Length > Room) {
    UART0OutDrops.DroppedOutput = UART0OutDrops.DroppedOutput + 1;
    return;
  }
  PublishOutput(FillOutput(Wr, String, Length, FALSE));
}

UCHAR UART0SendLine(const UCHAR* Data, USHORT Size) {
  ULONG Wr = UART0OutBuffer.WrDataPointer;
  if (ULONG{Size} + sizeof CrLf > OutputRoom(Wr)) {
    UART0OutDrops.DroppedLines = UART0OutDrops.DroppedLines + 1;
    return FALSE;
  }
  Wr = FillOutput(Wr, Data, Size, TRUE);
  PublishOutput(FillOutput(Wr, CrLf, sizeof CrLf, FALSE));
  return TRUE;
}

ULONG UART0DataPresent(void) {
  UART0DisableInterrupt();
  bool Present = UART0InpBuffer.RdDataPointer != UART0InpBuffer.WrDataPointer;
  UART0EnableInterrupt();
  return Present ? 1 : 0;
}

// A received zero byte looks like an empty ring; UART0DataPresent tells them apart.
UCHAR UART0GetData(void) {
  UART0DisableInterrupt();
  USHORT Rd = UART0InpBuffer.RdDataPointer;
  if (Rd == UART0InpBuffer.WrDataPointer) {
    UART0EnableInterrupt();
    return 0;
  }
  UCHAR Data = UART0InpBuffer.Buffer[Rd];
  UART0InpBuffer.RdDataPointer = NextInp(Rd);
  UART0EnableInterrupt();
  return Data;
}

// An empty ring is seen without masking: the handler only moves the write
// index on, so a byte it stores meanwhile waits for the next call.
USHORT UART0GetDataBlock(UCHAR* Buffer, USHORT MaxSize) {
  USHORT Rd = UART0InpBuffer.RdDataPointer;
  if (Rd == UART0InpBuffer.WrDataPointer) return 0;
  UART0DisableInterrupt();
  USHORT Wr = UART0InpBuffer.WrDataPointer;
  USHORT Count = 0;
  while (Rd != Wr && Count < MaxSize) {
    Buffer[Count++] = UART0InpBuffer.Buffer[Rd];
    Rd = NextInp(Rd);
  }
  UART0InpBuffer.RdDataPointer = Rd;
  UART0EnableInterrupt();
  return Count;
}

UCHAR UART0Working(void) {
  if (UART0OutBuffer.BusyStatus != 0) return 0;
  // BusyStatus clears while the last byte may still be shifting out, hence the transmitter check.
  return (U0LSR & 0xFF & U0LSR_TEMT) ? 1 : 0;
}
