// UART0 driver.
#include "drivers/uart0.h"

#include "startup/LPC23xx.h"
#include "startup/irqvectors.h"
#include "startup/system.h"

// Moves bytes between the program and UART0 through two software rings shared with the interrupt
// handler. A sent byte goes straight to the transmitter when that is idle, otherwise into the
// output ring, which the handler drains one byte per transmit-empty interrupt. Received bytes take
// the opposite path, from the handler into the input ring until the program fetches them.
// BusyStatus links the two sides: it tells the sender whether another transmit interrupt will come
// to pick up a queued byte.
volatile InpSerialBufferRecT UART0InpBuffer;
volatile OutSerialBufferRecT UART0OutBuffer;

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

// Needs interrupts to be taken while it waits, since only the handler makes room in a full ring.
void UART0Send(UCHAR Data) {
  UART0DisableInterrupt();
  if (UART0OutBuffer.BusyStatus == 0) {
    U0THR = Data;
    UART0OutBuffer.BusyStatus = 1;
    UART0EnableInterrupt();
    return;
  }
  for (;;) {
    USHORT Wr = UART0OutBuffer.WrDataPointer;
    USHORT WStop = NextOut(Wr);
    if (WStop != UART0OutBuffer.RdDataPointer) {
      UART0OutBuffer.Buffer[Wr] = Data;
      UART0OutBuffer.WrDataPointer = WStop;
      UART0EnableInterrupt();
      return;
    }
    // Ring full: let the handler send a byte, then try again.
    UART0EnableInterrupt();
    WaitFiveNops();
    UART0DisableInterrupt();
  }
}

void UART0SendString(const UCHAR* String) {
  while (*String != 0) UART0Send(*String++);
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

UCHAR UART0Working(void) {
  if (UART0OutBuffer.BusyStatus != 0) return 0;
  // BusyStatus clears while the last byte may still be shifting out, hence the transmitter check.
  return (U0LSR & 0xFF & U0LSR_TEMT) ? 1 : 0;
}
