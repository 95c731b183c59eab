@ memcpy and memset for the calls the compiler makes on its own (copies and
@ clears of whole records): a word at a time when both addresses allow it,
@ byte by byte otherwise; and the word copy of frames and buffers
@ (CopyWordRun, util/wordcopy.h). Each sits in its own section, so the
@ linker drops what nothing calls.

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

@ void CopyWordRun(ULONG *dest, const ULONG *src, ULONG words): r0 = dest,
@ r1 = src, r2 = words, both word aligned. Lowest address first, with the
@ result of a copy one word at a time: groups of eight words are read
@ before they are written, so they are taken only when dest does not lie
@ less than eight words above src. Eight words per load and store multiple,
@ then four, two and one by the low bits of the count (r2 runs eight below
@ the words still to copy, so once negative its low three bits are the rest).
        .section .text.CopyWordRun, "ax"
        .global CopyWordRun
        .type   CopyWordRun, %function
CopyWordRun:
        sub     r3, r0, r1
        cmp     r3, #32
        blo     .LWordByWord
        push    {r4-r10}
        subs    r2, r2, #8
        blo     .LRest
.LEightWords:
        ldmia   r1!, {r3-r10}
        stmia   r0!, {r3-r10}
        subs    r2, r2, #8
        bhs     .LEightWords
.LRest:
        tst     r2, #4
        ldmiane r1!, {r3-r6}
        stmiane r0!, {r3-r6}
        tst     r2, #2
        ldmiane r1!, {r3-r4}
        stmiane r0!, {r3-r4}
        tst     r2, #1
        ldrne   r3, [r1]
        strne   r3, [r0]
        pop     {r4-r10}
        bx      lr
.LWordByWord:
        subs    r2, r2, #1
        ldrhs   r3, [r1], #4
        strhs   r3, [r0], #4
        bhs     .LWordByWord
        bx      lr
        .size   CopyWordRun, . - CopyWordRun
