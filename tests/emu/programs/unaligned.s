@ A word load from an address that is not a multiple of 4.
        .include "board.inc"
        VECTORS
        .text
        .arm
        .global fault_at
        .type   reset, %function
reset:
        ldr     r0, =RESULTS + 2
        mov     r2, #0
fault_at:
        ldr     r1, [r0]
        str     r1, [r0, #6]
halt:   b       halt
        .pool
