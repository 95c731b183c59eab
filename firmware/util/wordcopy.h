// Copies of whole 32-bit words between word-aligned buffers: four words per
// load and store multiple on the chip, one at a time elsewhere.
#pragma once

#include "util/types.h"

// Copies Words words from Src to Dest, lowest address first, with the
// result of a copy one word at a time even where the two overlap: a group
// of up to eight is read before it is written, so groups are taken only
// when Dest does not lie less than eight words above Src. On the chip this
// is one routine (CopyWordRun in startup/wordcopy.S): eight words per load
// and store multiple, then four, two and one by the low bits of the count,
// four instructions per 32 bytes and at most nine for the rest.
#if defined(__arm__)
extern "C" void CopyWordRun(AliasULONG* Dest, const AliasULONG* Src, ULONG Words);
#endif

// Runs shorter than a group (a MAC address, a header word) are copied in
// place, without the call.
__attribute__((always_inline)) inline void CopyWords(AliasULONG* Dest, const AliasULONG* Src, ULONG Words) {
#if defined(__arm__)
  if (Words >= 8) {
    CopyWordRun(Dest, Src, Words);
    return;
  }
#endif
  const AliasULONG* End = Src + Words;
  while (Src != End) *Dest++ = *Src++;
}
