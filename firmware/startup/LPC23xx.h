// LPC23xx peripheral registers under the chip maker's names, reached through
// one access layer:
//  - on the chip every access is a single volatile load or store at the
//    register's fixed address (Reg<> inlines to one ldr/str);
//  - on the host the same accesses call the board model's bus (HostBus*),
//    which the simulator or a test links in.
// Driver code therefore reads like its register list: `MAC1 = MAC1_PASS_ALL;`.
#pragma once

#include "util/types.h"
#include "util/wordcopy.h"

#if defined(__arm__)

inline ULONG BusRead(ULONG Address) { return *reinterpret_cast<volatile ULONG*>(Address); }
inline void BusWrite(ULONG Address, ULONG Value) { *reinterpret_cast<volatile ULONG*>(Address) = Value; }
// A point in a register-free wait loop: keeps the loop alive under the optimiser.
inline void IdlePoint() { __asm__ volatile("" ::: "memory"); }
// Five no-operation instructions: a short window in which a pending interrupt
// can be taken.
inline void WaitFiveNops() { __asm__ volatile("nop\n\tnop\n\tnop\n\tnop\n\tnop" ::: "memory"); }
// Word runs of bus memory (Ethernet RAM), which the chip reads and writes as
// plain memory: multi-word copies. The barriers keep them between the
// register accesses around them (descriptor indexes). The runs are whole
// frames, so they always take the copy routine.
inline void BusReadWords(AliasULONG* Dest, ULONG Address, ULONG Words) {
  __asm__ volatile("" ::: "memory");
  CopyWordRun(Dest, reinterpret_cast<const AliasULONG*>(Address), Words);
  __asm__ volatile("" ::: "memory");
}
inline void BusWriteWords(ULONG Address, const AliasULONG* Src, ULONG Words) {
  __asm__ volatile("" ::: "memory");
  CopyWordRun(reinterpret_cast<AliasULONG*>(Address), Src, Words);
  __asm__ volatile("" ::: "memory");
}
// The Length bytes of bus memory from Address on, to be read in place (a
// received frame's headers in Ethernet RAM). The barrier keeps the reads
// behind the register access that made them valid (RxProduceIndex).
inline const UCHAR* BusBytes(ULONG Address, ULONG Length) {
  (void)Length;
  __asm__ volatile("" ::: "memory");
  return reinterpret_cast<const UCHAR*>(Address);
}

#else

extern "C" ULONG HostBusRead(ULONG Address);
extern "C" void HostBusWrite(ULONG Address, ULONG Value);
// A point in a register-free wait loop: lets the board model's clock and
// interrupts move while the firmware spins.
extern "C" void HostBusIdle(void);
// The Length bytes of Ethernet RAM from Address on as the board holds them
// now, valid until the next bus access.
extern "C" const UCHAR* HostBusBytes(ULONG Address, ULONG Length);

inline ULONG BusRead(ULONG Address) { return HostBusRead(Address); }
inline void BusWrite(ULONG Address, ULONG Value) { HostBusWrite(Address, Value); }
inline void IdlePoint() { HostBusIdle(); }
inline void WaitFiveNops() { HostBusIdle(); }
inline void BusReadWords(AliasULONG* Dest, ULONG Address, ULONG Words) {
  for (; Words != 0; Words--, Address += 4) *Dest++ = HostBusRead(Address);
}
inline void BusWriteWords(ULONG Address, const AliasULONG* Src, ULONG Words) {
  for (; Words != 0; Words--, Address += 4) HostBusWrite(Address, *Src++);
}
inline const UCHAR* BusBytes(ULONG Address, ULONG Length) { return HostBusBytes(Address, Length); }

#endif

// One 32-bit peripheral register (or word of Ethernet RAM) at a fixed address.
template <ULONG A>
struct Reg {
  static constexpr ULONG Address = A;
  operator ULONG() const { return BusRead(A); }
  void operator=(ULONG Value) const { BusWrite(A, Value); }
  void operator|=(ULONG Value) const { BusWrite(A, BusRead(A) | Value); }
  void operator&=(ULONG Value) const { BusWrite(A, BusRead(A) & Value); }
};

#define LPC_REG(Name, Addr) \
  inline constexpr Reg<(Addr)> Name {}

// System control block
constexpr ULONG SCB_BASE_ADDR = 0xE01FC000u;
LPC_REG(MAMCR, SCB_BASE_ADDR + 0x000);
LPC_REG(MAMTIM, SCB_BASE_ADDR + 0x004);
LPC_REG(MEMMAP, SCB_BASE_ADDR + 0x040);
LPC_REG(PLLCON, SCB_BASE_ADDR + 0x080);
LPC_REG(PLLCFG, SCB_BASE_ADDR + 0x084);
LPC_REG(PLLSTAT, SCB_BASE_ADDR + 0x088);
LPC_REG(PLLFEED, SCB_BASE_ADDR + 0x08C);
LPC_REG(PCON, SCB_BASE_ADDR + 0x0C0);
LPC_REG(PCONP, SCB_BASE_ADDR + 0x0C4);
LPC_REG(CCLKCFG, SCB_BASE_ADDR + 0x104);
LPC_REG(USBCLKCFG, SCB_BASE_ADDR + 0x108);
LPC_REG(CLKSRCSEL, SCB_BASE_ADDR + 0x10C);
LPC_REG(SCS, SCB_BASE_ADDR + 0x1A0);
LPC_REG(PCLKSEL0, SCB_BASE_ADDR + 0x1A8);
LPC_REG(PCLKSEL1, SCB_BASE_ADDR + 0x1AC);

// Watchdog
constexpr ULONG WDT_BASE_ADDR = 0xE0000000u;
LPC_REG(WDMOD, WDT_BASE_ADDR + 0x00);
LPC_REG(WDTC, WDT_BASE_ADDR + 0x04);
LPC_REG(WDFEED, WDT_BASE_ADDR + 0x08);
LPC_REG(WDTV, WDT_BASE_ADDR + 0x0C);
LPC_REG(WDCLKSEL, WDT_BASE_ADDR + 0x10);

// Pin connect block
constexpr ULONG PINSEL_BASE_ADDR = 0xE002C000u;
LPC_REG(PINSEL0, PINSEL_BASE_ADDR + 0x00);
LPC_REG(PINSEL1, PINSEL_BASE_ADDR + 0x04);
LPC_REG(PINSEL2, PINSEL_BASE_ADDR + 0x08);
LPC_REG(PINSEL3, PINSEL_BASE_ADDR + 0x0C);
LPC_REG(PINSEL4, PINSEL_BASE_ADDR + 0x10);
LPC_REG(PINSEL5, PINSEL_BASE_ADDR + 0x14);
LPC_REG(PINSEL6, PINSEL_BASE_ADDR + 0x18);
LPC_REG(PINSEL7, PINSEL_BASE_ADDR + 0x1C);
LPC_REG(PINSEL8, PINSEL_BASE_ADDR + 0x20);
LPC_REG(PINSEL9, PINSEL_BASE_ADDR + 0x24);
LPC_REG(PINSEL10, PINSEL_BASE_ADDR + 0x28);

// External memory controller
constexpr ULONG EMC_BASE_ADDR = 0xFFE08000u;
LPC_REG(EMCControl, EMC_BASE_ADDR + 0x000);
LPC_REG(EMCStatus, EMC_BASE_ADDR + 0x004);
LPC_REG(EMCConfig, EMC_BASE_ADDR + 0x008);
LPC_REG(EMCStaticExtendedWait, EMC_BASE_ADDR + 0x080);
LPC_REG(EMCStaticConfig0, EMC_BASE_ADDR + 0x200);
LPC_REG(EMCStaticWaitWen0, EMC_BASE_ADDR + 0x204);
LPC_REG(EMCStaticWaitOen0, EMC_BASE_ADDR + 0x208);
LPC_REG(EMCStaticWaitRd0, EMC_BASE_ADDR + 0x20C);
LPC_REG(EMCStaticWaitPage0, EMC_BASE_ADDR + 0x210);
LPC_REG(EMCStaticWaitWr0, EMC_BASE_ADDR + 0x214);
LPC_REG(EMCStaticWaitTurn0, EMC_BASE_ADDR + 0x218);

// Vectored interrupt controller
constexpr ULONG VIC_BASE_ADDR = 0xFFFFF000u;
LPC_REG(VICIRQStatus, VIC_BASE_ADDR + 0x000);
LPC_REG(VICFIQStatus, VIC_BASE_ADDR + 0x004);
LPC_REG(VICRawIntr, VIC_BASE_ADDR + 0x008);
LPC_REG(VICIntSelect, VIC_BASE_ADDR + 0x00C);
LPC_REG(VICIntEnable, VIC_BASE_ADDR + 0x010);
LPC_REG(VICIntEnClr, VIC_BASE_ADDR + 0x014);
LPC_REG(VICSoftInt, VIC_BASE_ADDR + 0x018);
LPC_REG(VICSoftIntClr, VIC_BASE_ADDR + 0x01C);
LPC_REG(VICProtection, VIC_BASE_ADDR + 0x020);
LPC_REG(VICSWPriorityMask, VIC_BASE_ADDR + 0x024);
constexpr ULONG VICVectAddrBase = VIC_BASE_ADDR + 0x100;      // VICVectAddr0..31
constexpr ULONG VICVectPriorityBase = VIC_BASE_ADDR + 0x200;  // VICVectPriority0..31
LPC_REG(VICVectAddr0, VICVectAddrBase + 4 * 0);
LPC_REG(VICVectAddr1, VICVectAddrBase + 4 * 1);
LPC_REG(VICVectAddr2, VICVectAddrBase + 4 * 2);
LPC_REG(VICVectAddr3, VICVectAddrBase + 4 * 3);
LPC_REG(VICVectAddr4, VICVectAddrBase + 4 * 4);
LPC_REG(VICVectAddr5, VICVectAddrBase + 4 * 5);
LPC_REG(VICVectAddr6, VICVectAddrBase + 4 * 6);
LPC_REG(VICVectAddr7, VICVectAddrBase + 4 * 7);
LPC_REG(VICVectAddr8, VICVectAddrBase + 4 * 8);
LPC_REG(VICVectAddr9, VICVectAddrBase + 4 * 9);
LPC_REG(VICVectAddr10, VICVectAddrBase + 4 * 10);
LPC_REG(VICVectAddr11, VICVectAddrBase + 4 * 11);
LPC_REG(VICVectAddr12, VICVectAddrBase + 4 * 12);
LPC_REG(VICVectAddr13, VICVectAddrBase + 4 * 13);
LPC_REG(VICVectAddr14, VICVectAddrBase + 4 * 14);
LPC_REG(VICVectAddr15, VICVectAddrBase + 4 * 15);
LPC_REG(VICVectAddr16, VICVectAddrBase + 4 * 16);
LPC_REG(VICVectAddr17, VICVectAddrBase + 4 * 17);
LPC_REG(VICVectAddr18, VICVectAddrBase + 4 * 18);
LPC_REG(VICVectAddr19, VICVectAddrBase + 4 * 19);
LPC_REG(VICVectAddr20, VICVectAddrBase + 4 * 20);
LPC_REG(VICVectAddr21, VICVectAddrBase + 4 * 21);
LPC_REG(VICVectAddr22, VICVectAddrBase + 4 * 22);
LPC_REG(VICVectAddr23, VICVectAddrBase + 4 * 23);
LPC_REG(VICVectAddr24, VICVectAddrBase + 4 * 24);
LPC_REG(VICVectAddr25, VICVectAddrBase + 4 * 25);
LPC_REG(VICVectAddr26, VICVectAddrBase + 4 * 26);
LPC_REG(VICVectAddr27, VICVectAddrBase + 4 * 27);
LPC_REG(VICVectAddr28, VICVectAddrBase + 4 * 28);
LPC_REG(VICVectAddr29, VICVectAddrBase + 4 * 29);
LPC_REG(VICVectAddr30, VICVectAddrBase + 4 * 30);
LPC_REG(VICVectAddr31, VICVectAddrBase + 4 * 31);
LPC_REG(VICVectPriority0, VICVectPriorityBase + 4 * 0);
LPC_REG(VICVectPriority1, VICVectPriorityBase + 4 * 1);
LPC_REG(VICVectPriority2, VICVectPriorityBase + 4 * 2);
LPC_REG(VICVectPriority3, VICVectPriorityBase + 4 * 3);
LPC_REG(VICVectPriority4, VICVectPriorityBase + 4 * 4);
LPC_REG(VICVectPriority5, VICVectPriorityBase + 4 * 5);
LPC_REG(VICVectPriority6, VICVectPriorityBase + 4 * 6);
LPC_REG(VICVectPriority7, VICVectPriorityBase + 4 * 7);
LPC_REG(VICVectPriority8, VICVectPriorityBase + 4 * 8);
LPC_REG(VICVectPriority9, VICVectPriorityBase + 4 * 9);
LPC_REG(VICVectPriority10, VICVectPriorityBase + 4 * 10);
LPC_REG(VICVectPriority11, VICVectPriorityBase + 4 * 11);
LPC_REG(VICVectPriority12, VICVectPriorityBase + 4 * 12);
LPC_REG(VICVectPriority13, VICVectPriorityBase + 4 * 13);
LPC_REG(VICVectPriority14, VICVectPriorityBase + 4 * 14);
LPC_REG(VICVectPriority15, VICVectPriorityBase + 4 * 15);
LPC_REG(VICVectPriority16, VICVectPriorityBase + 4 * 16);
LPC_REG(VICVectPriority17, VICVectPriorityBase + 4 * 17);
LPC_REG(VICVectPriority18, VICVectPriorityBase + 4 * 18);
LPC_REG(VICVectPriority19, VICVectPriorityBase + 4 * 19);
LPC_REG(VICVectPriority20, VICVectPriorityBase + 4 * 20);
LPC_REG(VICVectPriority21, VICVectPriorityBase + 4 * 21);
LPC_REG(VICVectPriority22, VICVectPriorityBase + 4 * 22);
LPC_REG(VICVectPriority23, VICVectPriorityBase + 4 * 23);
LPC_REG(VICVectPriority24, VICVectPriorityBase + 4 * 24);
LPC_REG(VICVectPriority25, VICVectPriorityBase + 4 * 25);
LPC_REG(VICVectPriority26, VICVectPriorityBase + 4 * 26);
LPC_REG(VICVectPriority27, VICVectPriorityBase + 4 * 27);
LPC_REG(VICVectPriority28, VICVectPriorityBase + 4 * 28);
LPC_REG(VICVectPriority29, VICVectPriorityBase + 4 * 29);
LPC_REG(VICVectPriority30, VICVectPriorityBase + 4 * 30);
LPC_REG(VICVectPriority31, VICVectPriorityBase + 4 * 31);
LPC_REG(VICVectAddr, 0xFFFFFF00u);

// Timer 0 and Timer 1
constexpr ULONG TMR0_BASE_ADDR = 0xE0004000u;
constexpr ULONG TMR1_BASE_ADDR = 0xE0008000u;
LPC_REG(T0IR, TMR0_BASE_ADDR + 0x00);
LPC_REG(T0TCR, TMR0_BASE_ADDR + 0x04);
LPC_REG(T0TC, TMR0_BASE_ADDR + 0x08);
LPC_REG(T0PR, TMR0_BASE_ADDR + 0x0C);
LPC_REG(T0PC, TMR0_BASE_ADDR + 0x10);
LPC_REG(T0MCR, TMR0_BASE_ADDR + 0x14);
LPC_REG(T0MR0, TMR0_BASE_ADDR + 0x18);
LPC_REG(T0CTCR, TMR0_BASE_ADDR + 0x70);
LPC_REG(T1IR, TMR1_BASE_ADDR + 0x00);
LPC_REG(T1TCR, TMR1_BASE_ADDR + 0x04);
LPC_REG(T1TC, TMR1_BASE_ADDR + 0x08);
LPC_REG(T1PR, TMR1_BASE_ADDR + 0x0C);
LPC_REG(T1PC, TMR1_BASE_ADDR + 0x10);
LPC_REG(T1MCR, TMR1_BASE_ADDR + 0x14);
LPC_REG(T1MR0, TMR1_BASE_ADDR + 0x18);
LPC_REG(T1CTCR, TMR1_BASE_ADDR + 0x70);
// Bits shared by both timers: TnIR match 0 flag (write 1 clears it), TnMCR
// interrupt and counter reset on match 0, TnTCR counter enable.
constexpr ULONG TIR_MR0 = 0x01;
constexpr ULONG TMCR_MR0_INT_RESET = 0x03;
constexpr ULONG TTCR_ENABLE = 0x01;

// UART0 (U0RBR, U0THR and U0DLL share offset 0; U0IER and U0DLM offset 4;
// U0IIR and U0FCR offset 8)
constexpr ULONG UART0_BASE_ADDR = 0xE000C000u;
LPC_REG(U0RBR, UART0_BASE_ADDR + 0x00);
LPC_REG(U0THR, UART0_BASE_ADDR + 0x00);
LPC_REG(U0DLL, UART0_BASE_ADDR + 0x00);
LPC_REG(U0DLM, UART0_BASE_ADDR + 0x04);
LPC_REG(U0IER, UART0_BASE_ADDR + 0x04);
LPC_REG(U0IIR, UART0_BASE_ADDR + 0x08);
LPC_REG(U0FCR, UART0_BASE_ADDR + 0x08);
LPC_REG(U0LCR, UART0_BASE_ADDR + 0x0C);
LPC_REG(U0LSR, UART0_BASE_ADDR + 0x14);
LPC_REG(U0SCR, UART0_BASE_ADDR + 0x1C);
LPC_REG(U0ACR, UART0_BASE_ADDR + 0x20);
LPC_REG(U0FDR, UART0_BASE_ADDR + 0x28);
LPC_REG(U0TER, UART0_BASE_ADDR + 0x30);

// Ethernet controller (EMAC)
constexpr ULONG MAC_BASE_ADDR = 0xFFE00000u;
LPC_REG(MAC1, MAC_BASE_ADDR + 0x000);
LPC_REG(MAC2, MAC_BASE_ADDR + 0x004);
LPC_REG(IPGT, MAC_BASE_ADDR + 0x008);
LPC_REG(IPGR, MAC_BASE_ADDR + 0x00C);
LPC_REG(CLRT, MAC_BASE_ADDR + 0x010);
LPC_REG(MAXF, MAC_BASE_ADDR + 0x014);
LPC_REG(SUPP, MAC_BASE_ADDR + 0x018);
LPC_REG(TEST, MAC_BASE_ADDR + 0x01C);
LPC_REG(MCFG, MAC_BASE_ADDR + 0x020);
LPC_REG(MCMD, MAC_BASE_ADDR + 0x024);
LPC_REG(MADR, MAC_BASE_ADDR + 0x028);
LPC_REG(MWTD, MAC_BASE_ADDR + 0x02C);
LPC_REG(MRDD, MAC_BASE_ADDR + 0x030);
LPC_REG(MIND, MAC_BASE_ADDR + 0x034);
LPC_REG(SA0, MAC_BASE_ADDR + 0x040);
LPC_REG(SA1, MAC_BASE_ADDR + 0x044);
LPC_REG(SA2, MAC_BASE_ADDR + 0x048);
LPC_REG(Command, MAC_BASE_ADDR + 0x100);
LPC_REG(Status, MAC_BASE_ADDR + 0x104);
LPC_REG(RxDescriptor, MAC_BASE_ADDR + 0x108);
LPC_REG(RxStatus, MAC_BASE_ADDR + 0x10C);
LPC_REG(RxDescriptorNumber, MAC_BASE_ADDR + 0x110);
LPC_REG(RxProduceIndex, MAC_BASE_ADDR + 0x114);
LPC_REG(RxConsumeIndex, MAC_BASE_ADDR + 0x118);
LPC_REG(TxDescriptor, MAC_BASE_ADDR + 0x11C);
LPC_REG(TxStatus, MAC_BASE_ADDR + 0x120);
LPC_REG(TxDescriptorNumber, MAC_BASE_ADDR + 0x124);
LPC_REG(TxProduceIndex, MAC_BASE_ADDR + 0x128);
LPC_REG(TxConsumeIndex, MAC_BASE_ADDR + 0x12C);
LPC_REG(TSV0, MAC_BASE_ADDR + 0x158);
LPC_REG(TSV1, MAC_BASE_ADDR + 0x15C);
LPC_REG(RSV, MAC_BASE_ADDR + 0x160);
LPC_REG(FlowControlCounter, MAC_BASE_ADDR + 0x170);
LPC_REG(FlowControlStatus, MAC_BASE_ADDR + 0x174);
LPC_REG(RxFilterCtrl, MAC_BASE_ADDR + 0x200);
LPC_REG(RxFilterWoLStatus, MAC_BASE_ADDR + 0x204);
LPC_REG(RxFilterWoLClear, MAC_BASE_ADDR + 0x208);
LPC_REG(HashFilterL, MAC_BASE_ADDR + 0x210);
LPC_REG(HashFilterH, MAC_BASE_ADDR + 0x214);
LPC_REG(IntStatus, MAC_BASE_ADDR + 0xFE0);
LPC_REG(IntEnable, MAC_BASE_ADDR + 0xFE4);
LPC_REG(IntClear, MAC_BASE_ADDR + 0xFE8);
LPC_REG(IntSet, MAC_BASE_ADDR + 0xFEC);
LPC_REG(PowerDown, MAC_BASE_ADDR + 0xFF4);
LPC_REG(MAC_MODULEID, MAC_BASE_ADDR + 0xFFC);

// Ethernet RAM: EMAC descriptors and buffers (reached through BusRead,
// BusWrite, their word runs and BusBytes, so that the host's board model
// holds every byte).
constexpr ULONG EthernetRAMBase = 0x7FE00000u;
constexpr ULONG EthernetRAMSize = 16 * 1024;

#undef LPC_REG
