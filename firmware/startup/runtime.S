@ Runtime start-up, entered from Reset_Handler in user mode: takes the stack
@ bounds from __user_initial_stackheap, copies the initialised data from its
@ image in flash to SRAM, zeroes the zero-initialised data, runs the static
@ initialisers and calls main. There is no heap.
@ The linker script keeps every boundary used here word-aligned.

        .syntax unified
        .arm

        .section .text._start, "ax"
        .global _start
        .type   _start, %function
_start:
        bl      __user_initial_stackheap
        mov     sp, r1
        mov     sl, r3

        @ Initialised data: flash image -> SRAM.
        ldr     r0, =__data_load
        ldr     r1, =__data_start
        ldr     r2, =__data_end
.LCopyData:
        cmp     r1, r2
        ldrlo   r3, [r0], #4
        strlo   r3, [r1], #4
        blo     .LCopyData

        @ Zero-initialised data.
        ldr     r1, =__bss_start
        ldr     r2, =__bss_end
        mov     r3, #0
.LZeroBss:
        cmp     r1, r2
        strlo   r3, [r1], #4
        blo     .LZeroBss

        @ Static initialisers, in link order.
        ldr     r4, =__init_array_start
        ldr     r5, =__init_array_end
.LRunInitialisers:
        cmp     r4, r5
        bhs     .LCallMain
        ldr     r3, [r4], #4
        mov     lr, pc
        bx      r3
        b       .LRunInitialisers

.LCallMain:
        bl      main
        @ main never returns; should it, the program stops here.
.LMainReturned:
        b       .LMainReturned
        .ltorg
        .size   _start, . - _start
