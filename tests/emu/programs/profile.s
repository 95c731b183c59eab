@ Known instructions per function: f_small 10 calls x 5 = 50, f_loop
@ 3 calls x 42 = 126, reset 42 (with the halt once), the reset vector 1.
        .include "board.inc"
        VECTORS
        .text
        .arm
        .type   f_small, %function
f_small:
        add     r0, r0, #1
        add     r0, r0, #1
        add     r0, r0, #1
        add     r0, r0, #1
        bx      lr
        .size   f_small, . - f_small

        .type   f_loop, %function
f_loop:
        mov     r1, #20
1:      subs    r1, r1, #1
        bne     1b
        bx      lr
        .size   f_loop, . - f_loop

        .type   reset, %function
reset:
        mov     r4, #10
2:      bl      f_small
        subs    r4, r4, #1
        bne     2b
        mov     r4, #3
3:      bl      f_loop
        subs    r4, r4, #1
        bne     3b
halt:   b       halt
        .size   reset, . - reset
