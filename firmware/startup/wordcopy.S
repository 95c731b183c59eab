@ The word copy of frames and buffers (CopyWordRun, util/wordcopy.h). A file
@ of its own, linked after the other start-up files: the flash below the
@ settings record takes their code first, which fills it closer.

        .syntax unified
        .arm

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
