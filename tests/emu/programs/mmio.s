@ Peripheral and Ethernet RAM accesses: a VIC vector register written and
@ read back, UART0 set to 9600 baud sending 'Z' with byte stores, a word
@ stored to and a byte loaded from the Ethernet RAM.
        .include "board.inc"
        VECTORS
        .text
        .arm
        .type   reset, %function
reset:
        ldr     r6, =RESULTS
        ldr     r0, =VIC_BASE
        ldr     r1, =0x12345678
        str     r1, [r0, #VICVectAddr5]
        ldr     r2, [r0, #VICVectAddr5]
        str     r2, [r6, #0]

        ldr     r0, =ETH_RAM
        ldr     r1, =0xCAFEF00D
        str     r1, [r0, #0x20]
        ldrb    r2, [r0, #0x10]
        str     r2, [r6, #4]

        ldr     r0, =UART0_BASE
        mov     r1, #0x83               @ 8N1, divisor latch open
        strb    r1, [r0, #U0LCR]
        mov     r1, #78                 @ 12 MHz / (16 x 78): 9615 baud
        strb    r1, [r0, #U0DLL]
        mov     r1, #0
        strb    r1, [r0, #U0DLM]
        mov     r1, #3
        strb    r1, [r0, #U0LCR]
        mov     r1, #'Z'
        strb    r1, [r0, #U0THR]
halt:   b       halt
        .pool
