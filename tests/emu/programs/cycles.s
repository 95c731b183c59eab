@ Stretches of code whose CPU cycles are worked out by hand from the
@ ARM7TDMI's instruction timings and the memory model (test_timing.cpp
@ says which rule gives each count). CASE selects the stretch. Each one runs
@ from `start` to `end`: entered by a branch from far away, left by
@ `b end` to a line far away (2S+1N, and the target's line is in none of
@ the MAM's buffers: MAMTIM - 1 = 3 wait states with the start-up's
@ MAMCR = 2, MAMTIM = 4). The test reads the cycle count at the first start
@ of the blocks at `start` and `end`.
        .include "board.inc"

        .equ SCB_BASE,      0xE01FC000
        .equ MAMCR,         0x000
        .equ MAMTIM,        0x004
        .equ DATA,          0x40001000      @ SRAM the stretches load and store

@ The way into a stretch: far from what ran before it.
        .macro MEASURE
        b       start
        .space  48
        .balign 16
        .endm

@ The way out: `b end` (3) to a line three lines on or more (3).
        .macro DONE
        b       end
        .space  48
        .balign 16
end:    b       end
        .pool
        .endm

        VECTORS
        .text
        .arm
        .type   reset, %function
reset:
        ldr     r1, =DATA
        ldr     sp, =USER_STACK

.if CASE == 1   @ data processing, sequential fetches
        MEASURE
start:  .rept 8
        add     r0, r0, #1
        .endr
        DONE
.endif

.if CASE == 2   @ register-specified shifts, conditions
        mov     r1, #1
        mov     r2, #2
        MEASURE
start:  mov     r0, r1, lsl r2
        mov     r0, r1, lsl r2
        cmp     r0, r0
        movne   r0, r1, lsl r2
        moveq   r0, r1, lsl r2
        DONE
.endif

.if CASE == 3   @ loads and stores to SRAM
        MEASURE
start:  ldr     r0, [r1]
        str     r0, [r1, #4]
        ldrb    r0, [r1, #1]
        strh    r0, [r1, #8]
        ldm     r1, {r2-r5}
        stm     r1, {r2-r5}
        swp     r0, r0, [r1]
        DONE
.endif

.if CASE == 4   @ conditional loads, stores and multiplies
        mov     r2, #0x10
        MEASURE
start:  cmp     r2, #0x10
        ldrne   r0, [r1]
        ldreq   r0, [r1]
        strne   r0, [r1]
        streq   r0, [r1]
        ldmne   r1, {r3-r6}
        ldmeq   r1, {r3-r6}
        mulne   r0, r2, r2
        muleq   r0, r2, r2
        DONE
.endif

.if CASE == 5   @ multiplies: early termination by the multiplier's value
        mov     r1, #3
        ldr     r2, =0x7F
        ldr     r3, =0x7FFF
        ldr     r4, =0x7FFFFF
        ldr     r5, =0x7FFFFFFF
        mvn     r6, #0
        MEASURE
start:  mul     r0, r1, r2
        mul     r0, r1, r3
        mul     r0, r1, r4
        mul     r0, r1, r5
        mul     r0, r1, r6
        mla     r0, r1, r2, r0
        umull   r7, r8, r1, r6
        smull   r7, r8, r1, r6
        umlal   r7, r8, r1, r2
        DONE
.endif

.if CASE == 6   @ branches and the MAM's instruction buffers
        MEASURE
start:  mov     r0, #3
1:      subs    r0, r0, #1
        bne     1b
        b       2f
        .balign 16
        .space  16
2:      b       3f
        .space  48
        .balign 16
3:      DONE
.endif

.if CASE == 7 || CASE == 8   @ MAM off (every flash access waits), MAM partly on
        ldr     r0, =SCB_BASE
        mov     r2, #0
        str     r2, [r0, #MAMCR]
        mov     r2, #4
        str     r2, [r0, #MAMTIM]
        mov     r2, #(CASE - 7)
        str     r2, [r0, #MAMCR]
        b       start
        .balign 16
lit:    .word   5
        .space  44
        .balign 16
.if CASE == 7
start:  .rept 4
        add     r0, r0, #1
        .endr
        ldr     r1, lit
.else
start:  mov     r0, #2
1:      subs    r0, r0, #1
        bne     1b
        ldr     r1, lit
        ldr     r1, lit
.endif
        DONE
.endif

.if CASE == 9   @ literal loads through the MAM's data buffer
        b       start
        .balign 16
lit1:   .word   1
lit2:   .word   2
        .space  8
lit3:   .word   3
        .space  44
        .balign 16
start:  ldr     r1, lit1
        ldr     r2, lit2
        ldr     r3, lit3
        ldr     r1, lit1
        DONE
.endif

.if CASE == 10  @ loads of PC
        MEASURE
start:  adr     r0, 1f
        push    {r0}
        pop     {pc}
        .space  48
        .balign 16
1:      ldr     pc, 2f
2:      .word   3f
        .space  48
        .balign 16
3:      DONE
.endif

.if CASE == 11  @ wait states of the buses
        ldr     r1, =T0_BASE
        ldr     r2, =ETH_RAM
        ldr     r3, =VIC_BASE
        MEASURE
start:  ldr     r0, [r1, #T0TC]
        str     r0, [r1, #T0MR0]
        ldr     r0, [r2]
        stm     r2, {r4-r7}
        ldr     r0, [r3, #VICIntEnable]
        DONE
.endif

.if CASE == 12  @ Thumb
        adr     r0, start + 1
        bx      r0
        .space  48
        .balign 16
        .thumb
        .thumb_func
start:  movs    r0, #3
1:      subs    r0, #1
        bne     1b
        muls    r0, r1
        ldr     r1, tlit
        b       end
        .balign 4
tlit:   .word   9
        .space  48
        .balign 16
end:    b       end
        .arm
.endif

.if CASE == 13  @ the IRQ exception's entry
        TIMER0_IRQ 1000, handler
        ENTER_USER
halt:   b       halt
        .space  48
        .balign 16
handler:
        sub     lr, lr, #4
        push    {r0-r3, lr}
        ldr     r0, =RESULTS
        TIMER0_IRQ_RETURN 0
        .pool
.endif

.if CASE == 14  @ a data abort in the middle of a block
        ldr     r2, =0x50000000         @ nothing answers there
        MEASURE
start:  cmp     r0, r0
        ldreq   r1, [r1]
        add     r0, r0, #1
        ldr     r3, [r2]
        add     r0, r0, #1
        DONE
.endif
