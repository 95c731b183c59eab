// The vectored interrupt controller's reset state and the rule for installing
// a handler in it.
//
// A driver installs the handler of VIC channel n with InstallIRQHandler. It
// masks its source later with VICIntEnClr = 1 << n and unmasks it with
// VICIntEnable = 1 << n. Every handler ends its interrupt with VICVectAddr = 0.
#pragma once

#include "startup/LPC23xx.h"
#include "startup/irqvectors.h"
#include "util/types.h"

constexpr ULONG VICChannels = 32;
constexpr ULONG VICLowestPriority = 15;
// Channels of the timers at the controller.
constexpr ULONG Timer0_Interrupt = 4;
constexpr ULONG Timer1_Interrupt = 5;

// Installs Handler in VIC slot Channel at the lowest priority and enables the
// source, by three writes in this order: the vector address, the priority,
// the enable bit. All sources share the lowest priority, so handlers never
// nest.
inline void InstallIRQHandler(ULONG Channel, IRQHandlerProcT Handler) {
  SetIRQVector(VICVectAddrBase + 4 * Channel, Handler);
  BusWrite(VICVectPriorityBase + 4 * Channel, VICLowestPriority);
  VICIntEnable = 1u << Channel;
}

// Exception vectors from flash; all 32 sources disabled, none in service,
// none an FIQ; every vector 0 and every priority the lowest.
void SysInit(void);

// What a boot loader or the firmware before a debugger reset may have left
// in the VIC, made harmless before the reset handler unmasks IRQ (long
// before SysInit runs): every source disabled, every software interrupt
// cleared, and the interrupt it may still believe in service ended. Uses no
// static data: it runs before the data area is initialised.
extern "C" void QuiesceVIC(void);  // called from the reset handler
