@ Exception vectors, IRQ entry, reset handler and stack area of the LPC23xx
@ board.
@
@ Reset_Handler brings the board from reset to the runtime start-up: the
@ VIC quiet (QuiesceVIC), the memory accelerator and the clocks (ClockInit: 4-clock flash fetch, 12 MHz
@ crystal, PLL at 288 MHz, CPU and USB clock 48 MHz, every peripheral clock
@ 12 MHz), peripheral power, external memory controller bank 0 on the chips that have one, one
@ stack per processor mode, then _start in user mode with IRQ and FIQ
@ enabled.

#include "boardconfig.h"

        .syntax unified
        .arm

@ ---- processor modes and CPSR interrupt mask bits
#define Mode_USR 0x10
#define Mode_FIQ 0x11
#define Mode_IRQ 0x12
#define Mode_SVC 0x13
#define Mode_ABT 0x17
#define Mode_UND 0x1B
#define I_Bit 0x80
#define F_Bit 0x40

@ ---- stack sizes, carved downwards from Stack_Top in this order
#define UND_Stack_Size 0
#define ABT_Stack_Size 0
#define FIQ_Stack_Size 0
#define IRQ_Stack_Size 256
#define SVC_Stack_Size 8
#define USR_Stack_Size 1024
#define Stack_Size (UND_Stack_Size + ABT_Stack_Size + FIQ_Stack_Size + IRQ_Stack_Size + SVC_Stack_Size + USR_Stack_Size)
#define Heap_Size 0

@ ---- system control block (0xE01FC000)
#define SCB_BASE 0xE01FC000
#define PCONP_OFS 0x0C4

#define PCONP_VALUE 0x04280FDE
#define PCONP_PCEMC 0x800

@ ---- pin connect block (0xE002C000)
#define PINSEL_BASE 0xE002C000
#define PINSEL6_OFS 0x18
#define PINSEL8_OFS 0x20
#define PINSEL9_OFS 0x24

@ ---- external memory controller (0xFFE08000)
#define EMC_BASE 0xFFE08000
#define EMCControl_OFS 0x000
#define EMCConfig_OFS 0x008
#define EMCStaticExtendedWait_OFS 0x080
#define EMCStaticConfig0_OFS 0x200
#define EMCStaticWaitWen0_OFS 0x204
#define EMCStaticWaitOen0_OFS 0x208
#define EMCStaticWaitRd0_OFS 0x20C
#define EMCStaticWaitPage0_OFS 0x210
#define EMCStaticWaitWr0_OFS 0x214
#define EMCStaticWaitTurn0_OFS 0x218

@ ---- exception vectors at address 0
@ The word at 0x14 is the boot loader's checksum: the post-link step writes
@ it so that the eight vector words add up to zero.
        .section .vectors, "ax"
        .global Vectors
Vectors:
        ldr     pc, Reset_Addr
        ldr     pc, Undef_Addr
        ldr     pc, SWI_Addr
        ldr     pc, PAbt_Addr
        ldr     pc, DAbt_Addr
        nop                             @ checksum word
        ldr     pc, IRQ_Addr            @ IRQ_Handler: VICIRQStatus first, then VICVectAddr
        ldr     pc, FIQ_Addr

Reset_Addr:     .word   Reset_Handler
Undef_Addr:     .word   Undef_Handler
SWI_Addr:       .word   SWI_Handler
PAbt_Addr:      .word   PAbt_Handler
DAbt_Addr:      .word   DAbt_Handler
                .word   0
IRQ_Addr:       .word   IRQ_Handler
FIQ_Addr:       .word   FIQ_Handler

@ ---- IRQ entry
@ A source masked at VICIntEnClr just after the core saw its request still
@ makes the core take the IRQ exception, with nothing left to serve; what
@ VICVectAddr reads then (0, a stale vector) is not documented. So the entry
@ looks at VICIRQStatus first: zero means a spurious request, and the core
@ goes back to the interrupted instruction without touching VICVectAddr.
@ Otherwise the read of VICVectAddr puts the winning source in service and
@ its handler runs as it would from the vector (registers as interrupted,
@ LR_irq as the core set it).
#define VIC_VECTADDR_INV 0xFF  /* mvn gives 0xFFFFFF00, VICVectAddr */
#define VIC_IRQSTATUS_FROM_VECTADDR 0xF00  /* VICIRQStatus is 0xFFFFF000 */

        .section .text.IRQ_Handler, "ax"
        .global IRQ_Handler
        .type   IRQ_Handler, %function
IRQ_Handler:
        sub     sp, sp, #4              @ room for the handler's address
        stmfd   sp!, {r0}
        mvn     r0, #VIC_VECTADDR_INV
        ldr     r0, [r0, #-VIC_IRQSTATUS_FROM_VECTADDR]
        teq     r0, #0
        beq     .LSpuriousIrq
        mvn     r0, #VIC_VECTADDR_INV
        ldr     r0, [r0]
        str     r0, [sp, #4]
        ldmfd   sp!, {r0, pc}           @ r0 as interrupted, on to the handler
.LSpuriousIrq:
        ldmfd   sp!, {r0}
        add     sp, sp, #4
        subs    pc, lr, #4
        .size   IRQ_Handler, . - IRQ_Handler

@ ---- exceptions the system does not handle: stop for good
        .section .text.ExceptionHandlers, "ax"
        .global Undef_Handler, SWI_Handler, PAbt_Handler, DAbt_Handler, FIQ_Handler
        .type   Undef_Handler, %function
Undef_Handler:  b       Undef_Handler
        .type   SWI_Handler, %function
SWI_Handler:    b       SWI_Handler
        .type   PAbt_Handler, %function
PAbt_Handler:   b       PAbt_Handler
        .type   DAbt_Handler, %function
DAbt_Handler:   b       DAbt_Handler
        .type   FIQ_Handler, %function
FIQ_Handler:    b       FIQ_Handler
        .type   ClockFault, %function
ClockFault:     b       ClockFault

@ ---- reset
@ Counts r2 down to zero; only the core runs meanwhile.
        .macro  DELAY_LOOP count
        ldr     r2, =\count
1:      subs    r2, r2, #1
        bne     1b
        .endm

@ Enters mode with interrupts masked, sets its stack pointer to r0 and moves
@ r0 down past its stack of size bytes.
        .macro  MODE_STACK mode, size
        msr     cpsr_c, #\mode | I_Bit | F_Bit
        mov     sp, r0
        sub     r0, r0, #\size
        .endm

        .section .text.Reset_Handler, "ax"
        .global Reset_Handler
        .type   Reset_Handler, %function
Reset_Handler:
        @ The VIC quiet first (QuiesceVIC: a warm start may find sources
        @ enabled, software interrupts pending, stale vectors), then the
        @ clocks (ClockInit), on the top of the IRQ stack: no interrupt runs
        @ before main, and the stacks are set below.
        ldr     sp, =Stack_Top
        bl      QuiesceVIC
        bl      ClockInit
        cmp     r0, #0
        beq     ClockFault
        ldr     r0, =SCB_BASE

        @ Peripheral power (the Ethernet controller stays off).
        ldr     r1, =PCONP_VALUE
        str     r1, [r0, #PCONP_OFS]

#if BOARD_CHIP_HAS_EMC
        @ External memory controller: power, enable, little-endian, bus pins.
        @ Only the 144-pin chips have it and those pins; on the others its
        @ address range is unassigned and a store there aborts.
        ldr     r1, [r0, #PCONP_OFS]
        orr     r1, r1, #PCONP_PCEMC
        str     r1, [r0, #PCONP_OFS]
        ldr     r0, =EMC_BASE
        mov     r1, #1
        str     r1, [r0, #EMCControl_OFS]
        mov     r1, #0
        str     r1, [r0, #EMCConfig_OFS]
        ldr     r3, =PINSEL_BASE
        ldr     r1, =0x00005555               @ P3.0-7 data lines
        str     r1, [r3, #PINSEL6_OFS]
        ldr     r1, =0x55555555               @ P4.0-15 address lines
        str     r1, [r3, #PINSEL8_OFS]
        ldr     r1, =0x50090000               @ P4.24, P4.25, P4.30, P4.31 bus control
        str     r1, [r3, #PINSEL9_OFS]

        DELAY_LOOP 1200000

        @ Static memory bank 0 timing.
        mov     r1, #0
        str     r1, [r0, #EMCStaticConfig0_OFS]
        mov     r1, #2
        str     r1, [r0, #EMCStaticWaitWen0_OFS]
        str     r1, [r0, #EMCStaticWaitOen0_OFS]
        mov     r1, #0x1F
        str     r1, [r0, #EMCStaticWaitRd0_OFS]
        str     r1, [r0, #EMCStaticWaitPage0_OFS]
        str     r1, [r0, #EMCStaticWaitWr0_OFS]
        mov     r1, #0xF
        str     r1, [r0, #EMCStaticWaitTurn0_OFS]

        DELAY_LOOP 120000
        mov     r1, #0
        str     r1, [r0, #EMCStaticExtendedWait_OFS]
#endif

        @ One stack per mode, downwards from Stack_Top.
        ldr     r0, =Stack_Top
        MODE_STACK Mode_UND, UND_Stack_Size
        MODE_STACK Mode_ABT, ABT_Stack_Size
        MODE_STACK Mode_FIQ, FIQ_Stack_Size
        MODE_STACK Mode_IRQ, IRQ_Stack_Size
        MODE_STACK Mode_SVC, SVC_Stack_Size

        @ The main program: user mode, IRQ and FIQ enabled, stack limit in sl.
        msr     cpsr_c, #Mode_USR
        mov     sp, r0
        sub     sl, sp, #USR_Stack_Size

        b       _start
        .ltorg
        .size   Reset_Handler, . - Reset_Handler

@ ---- heap and stack bounds for the runtime
@ r0 = heap base, r1 = stack base (top of the user stack), r2 = heap limit
@ (an empty heap), r3 = stack limit.
        .section .text.__user_initial_stackheap, "ax"
        .global __user_initial_stackheap
        .type   __user_initial_stackheap, %function
__user_initial_stackheap:
        ldr     r0, =Heap_Mem
        ldr     r1, =Stack_Top - IRQ_Stack_Size - SVC_Stack_Size - UND_Stack_Size - ABT_Stack_Size - FIQ_Stack_Size
        ldr     r2, =Heap_Mem + Heap_Size
        ldr     r3, =Stack_Mem
        bx      lr
        .ltorg
        .size   __user_initial_stackheap, . - __user_initial_stackheap

@ ---- stack area (top of the used SRAM) and the empty heap
        .section .stack, "aw", %nobits
        .align  3
        .global Stack_Mem, Stack_Top, Heap_Mem
Stack_Mem:
Heap_Mem:
        .space  Stack_Size
Stack_Top:
