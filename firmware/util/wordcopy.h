// Copies of whole 32-bit words between word-aligned buffers: four words per
// load and store multiple on the chip, one at a time elsewhere.
#pragma once

#include "util/types.h"

// Words of byte buffers (frames, Ethernet RAM).
typedef ULONG __attribute__((may_alias)) AliasWordT;

// Copies Words words from Src to Dest, lowest address first, with the
// result of a copy one word at a time even where the two overlap: a group
// of four is read before it is written, so groups are taken only when Dest
// does not lie less than four words above Src.
__attribute__((always_inline)) inline void CopyWords(AliasWordT* Dest, const AliasWordT* Src, ULONG Words) {
  const AliasWordT* End = Src + Words;
#if defined(__arm__)
  if (reinterpret_cast<uintptr_t>(Dest) - reinterpret_cast<uintptr_t>(Src) >= 16) {
    const AliasWordT* GroupsEnd = Src + (Words & ~3u);
    if (Src != GroupsEnd)
      __asm__ volatile(
          "1:\n\t"
          "ldmia %[Src]!, {r4, r5, r6, r7}\n\t"
          "stmia %[Dest]!, {r4, r5, r6, r7}\n\t"
          "cmp %[Src], %[GroupsEnd]\n\t"
          "bne 1b"
          : [Dest] "+r"(Dest), [Src] "+r"(Src)
          : [GroupsEnd] "r"(GroupsEnd)
          : "r4", "r5", "r6", "r7", "cc", "memory");
  }
#endif
  while (Src != End) *Dest++ = *Src++;
}
