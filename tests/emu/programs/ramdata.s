@ Initialised data that the linker script loads into SRAM directly.
        .include "board.inc"
        VECTORS
        .text
        .arm
        .type   reset, %function
reset:  b       reset
        .data
value:  .word   0x11223344
