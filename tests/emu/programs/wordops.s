@ Start-up of the word-operation check (wordops.cpp): a stack, then the
@ check, then a halt. The check leaves its results in the result area.
        .include "board.inc"
        VECTORS
        .text
        .arm
        .type   reset, %function
reset:
        ldr     sp, =USER_STACK
        bl      WordOpsMain
halt:   b       halt
        .pool
