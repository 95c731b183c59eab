// Interrupt handlers: the attribute that makes a function an IRQ handler and
// the way its address reaches a VIC vector address register.
#pragma once

#include "startup/LPC23xx.h"

typedef void (*IRQHandlerProcT)(void);

#if defined(__arm__)

// Saves what it uses and returns with `subs pc, lr, #4`.
#define IRQ_HANDLER __attribute__((interrupt("IRQ")))

inline void SetIRQVector(ULONG VectAddrRegister, IRQHandlerProcT Handler) {
  BusWrite(VectAddrRegister, reinterpret_cast<ULONG>(Handler));
}

#else

// On the host the board model calls handlers as ordinary functions.
#define IRQ_HANDLER

// Handler addresses are pointer-sized on the host.
extern "C" void HostBusWriteVector(ULONG Address, IRQHandlerProcT Handler);

inline void SetIRQVector(ULONG VectAddrRegister, IRQHandlerProcT Handler) {
  HostBusWriteVector(VectAddrRegister, Handler);
}

#endif
