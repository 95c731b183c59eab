@ Ways of waiting. CASE 1: halt in a branch to itself while timer 0
@ interrupts; 2: poll a register until the handler has counted 100
@ interrupts; 3: a wait counted down in a register (must run as written);
@ 4: poll the running timer counter (the value read changes, so this is
@ not spinning); 5: poll a register that never changes.
        .include "board.inc"
        .equ    COUNT, 0
        .equ    DONE, 4

        VECTORS
        .text
        .arm
        .type   reset, %function
reset:
        ldr     r6, =RESULTS
        .if CASE <= 2
        TIMER0_IRQ 60000, irq_handler
        .endif
        .if CASE == 4
        ldr     r0, =T0_BASE
        mov     r1, #1
        str     r1, [r0, #T0TCR]        @ counting, no match actions
        .endif
        ENTER_USER
        ldr     r0, =VIC_BASE

        .if CASE == 1
halt:   b       halt
        .endif

        .if CASE == 2
poll:   ldr     r2, [r0, #VICIntEnable]
        ldr     r3, [r6, #COUNT]
        cmp     r3, #100
        blo     poll
        .endif

        .if CASE == 3
        ldr     r3, =100000
poll:   ldr     r2, [r0, #VICIntEnable]
        subs    r3, r3, #1
        bne     poll
        .endif

        .if CASE == 4
        ldr     r0, =T0_BASE
poll:   ldr     r2, [r0, #T0TC]
        mov     r2, #0
        b       poll
        .endif

        .if CASE == 5
poll:   ldr     r2, [r0, #VICIntEnable]
        mov     r2, #0
        b       poll
        .endif

        mov     r1, #1
        str     r1, [r6, #DONE]
done:   b       done

        .type   irq_handler, %function
irq_handler:
        sub     lr, lr, #4
        push    {r0-r3, lr}
        ldr     r0, =RESULTS
        TIMER0_IRQ_RETURN COUNT
        .pool
