@ A known number of instructions in ARM and Thumb state, then a halt:
@ 1 (reset vector) + 203 (ARM loop) + 105 (Thumb, BL counting as two)
@ + 2 + 3 + 1 (the halt branch once more before spinning is seen) = 315.
        .include "board.inc"
        VECTORS
        .text
        .arm
        .type   reset, %function
reset:
        mov     r0, #100
1:      subs    r0, r0, #1
        bne     1b
        adr     r1, thumb_part + 1
        bx      r1

        .thumb
        .type   thumb_part, %function
        .thumb_func
thumb_part:
        movs    r2, #50
2:      subs    r2, #1
        bne     2b
        bl      thumb_leaf
        adr     r1, arm_part
        bx      r1
        .type   thumb_leaf, %function
        .thumb_func
thumb_leaf:
        adds    r2, #7
        bx      lr

        .align  2
        .arm
arm_part:
        ldr     r3, =RESULTS
        str     r2, [r3]
halt:   b       halt
        .pool
