@ One fault per CASE, after a few instructions that run: 1 undefined
@ instruction, 2 read of unmapped memory (after a good load in the same
@ block), 3 store to flash, 4 jump to unmapped memory, 5 SWI, 6 halfword
@ store to unmapped memory, 7 store to the external memory controller
@ (unassigned on the LPC2368). Every case runs 1 + 3 instructions before the
@ faulting one (4 is a jump that completes: 1 + 4).
        .include "board.inc"
        VECTORS
        .text
        .arm
        .global fault_at
        .type   reset, %function
reset:
        ldr     r1, =RESULTS
        ldr     r2, =0x50000000
        .if CASE == 1
        mov     r0, #1
fault_at:
        .word   0xE7F000F0
        .endif
        .if CASE == 2
        ldr     r3, [r1]
fault_at:
        ldr     r0, [r2]
        .endif
        .if CASE == 3
        mov     r0, #0x100
fault_at:
        str     r1, [r0]
        .endif
        .if CASE == 4
        ldr     r0, =0x60000000
fault_at:
        bx      r0
        .endif
        .if CASE == 5
        mov     r0, #5
fault_at:
        swi     0x12
        .endif
        .if CASE == 6
        mov     r0, #6
fault_at:
        strh    r0, [r2, #2]
        .endif
        .if CASE == 7
        ldr     r2, =0xFFE08000
fault_at:
        str     r1, [r2]
        .endif
        mov     r4, #4
halt:   b       halt
        .pool
