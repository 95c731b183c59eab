@ memcpy and memset for the calls the compiler makes on its own (copies and
@ clears of whole records). A word at a time when both addresses allow it,
@ byte by byte otherwise. Each sits in its own section, so the linker drops
@ what nothing calls.

        .syntax unified
        .arm

@ void *memcpy(void *dest, const void *src, size_t n): r0 = dest, r1 = src,
@ r2 = n; returns dest. The areas must not overlap.
        .section .text.memcpy, "ax"
        .global memcpy
        .type   memcpy, %function
memcpy:
        mov     r12, r0
        orr     r3, r0, r1
        tst     r3, #3
        bne     .LCopyBytes
.LCopyWords:
        subs    r2, r2, #4
        ldrhs   r3, [r1], #4
        strhs   r3, [r12], #4
        bhs     .LCopyWords
        add     r2, r2, #4
.LCopyBytes:
        subs    r2, r2, #1
        ldrbhs  r3, [r1], #1
        strbhs  r3, [r12], #1
        bhs     .LCopyBytes
        bx      lr
        .size   memcpy, . - memcpy

@ void *memset(void *dest, int c, size_t n): r0 = dest, r1 = c, r2 = n;
@ returns dest.
        .section .text.memset, "ax"
        .global memset
        .type   memset, %function
memset:
        mov     r12, r0
        and     r1, r1, #0xFF
        tst     r0, #3
        bne     .LSetBytes
        orr     r1, r1, r1, lsl #8
        orr     r1, r1, r1, lsl #16
.LSetWords:
        subs    r2, r2, #4
        strhs   r1, [r12], #4
        bhs     .LSetWords
        add     r2, r2, #4
.LSetBytes:
        subs    r2, r2, #1
        strbhs  r1, [r12], #1
        bhs     .LSetBytes
        bx      lr
        .size   memset, . - memset
