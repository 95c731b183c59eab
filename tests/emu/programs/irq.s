@ Timer 0 interrupts a user-mode loop; the handler records what the IRQ
@ exception left in SPSR, LR, CPSR and SP. CASE 1: ARM loop, 2: Thumb loop,
@ 3: a wait loop that unmasks the timer at the VIC for a few NOPs only,
@ 4: supervisor mode with IRQ masked in CPSR until the timer is pending.
@ The loops keep r1 == r2 / 2 across interrupts (r1-r3 and the flags are
@ what the handler uses), and store 0xBAD at BROKEN if that ever fails.
        .include "board.inc"
        .equ    COUNT, 0
        .equ    LOOPS, 4
        .equ    SPSR_SEEN, 8
        .equ    RETURN_SEEN, 12
        .equ    CPSR_SEEN, 16
        .equ    SP_SEEN, 20
        .equ    BROKEN, 24
        .equ    DONE, 28
        .equ    USER_SP, 32

        VECTORS
        .text
        .arm
        .type   reset, %function
reset:
        TIMER0_IRQ 1000, irq_handler
        .if CASE == 4
        msr     cpsr_c, #(MODE_IRQ | I_BIT | F_BIT)
        ldr     sp, =IRQ_STACK
        msr     cpsr_c, #(MODE_SVC | I_BIT | F_BIT)
        .else
        ENTER_USER
        .endif
        mov     r1, #0
        mov     r2, #0
        ldr     r6, =RESULTS

        .if CASE == 1
        .global loop, loop_end
loop:   add     r1, r1, #1
        add     r2, r2, #2
        cmp     r2, r1, lsl #1
        bne     broken
        str     r1, [r6, #LOOPS]
        str     sp, [r6, #USER_SP]
        b       loop
loop_end:
        .endif

        .if CASE == 2
        adr     r0, tloop + 1
        bx      r0
        .thumb
        .global tloop, tloop_end
        .thumb_func
tloop:  adds    r1, #1
        adds    r2, #2
        lsls    r3, r1, #1
        cmp     r2, r3
        bne     tbroken
        str     r1, [r6, #LOOPS]
        mov     r3, sp
        str     r3, [r6, #USER_SP]
        b       tloop
tloop_end:
tbroken:
        ldr     r0, =broken
        bx      r0
        .align  2
        .pool
        .arm
        .endif

        .if CASE == 3
        .global window
        ldr     r0, =VIC_BASE
        mov     r1, #0x10
        str     r1, [r0, #VICIntEnClr]
wait:   str     r1, [r0, #VICIntEnable]
window: nop
        nop
        nop
        nop
        nop
        str     r1, [r0, #VICIntEnClr]
        ldr     r2, [r6, #COUNT]
        cmp     r2, #3
        blo     wait
        mov     r3, #1
        str     r3, [r6, #DONE]
done:   b       done
        .endif

        .if CASE == 4
        .global unmasked
        ldr     r0, =T0_BASE
pending:
        ldr     r1, [r0, #T0IR]
        tst     r1, #1
        beq     pending
        msr     cpsr_c, #(MODE_SVC | F_BIT)
unmasked:
        mov     r3, #1
        str     r3, [r6, #DONE]
done:   b       done
        .endif

broken: ldr     r0, =0xBAD
        str     r0, [r6, #BROKEN]
        b       broken

        .type   irq_handler, %function
irq_handler:
        sub     lr, lr, #4
        push    {r0-r3, lr}
        ldr     r0, =RESULTS
        mrs     r1, spsr
        str     r1, [r0, #SPSR_SEEN]
        str     lr, [r0, #RETURN_SEEN]
        mrs     r1, cpsr
        str     r1, [r0, #CPSR_SEEN]
        str     sp, [r0, #SP_SEEN]
        TIMER0_IRQ_RETURN COUNT
        .pool
