// Frame field access, Ethernet II / IPv4 header codecs, Internet checksum.
// Multi-byte "Swap" fields travel most significant byte first.
#include "frames/frameutil.h"

#include <stddef.h>

#include "util/wordcopy.h"

USHORT AutoIdentyficationCounter = 1;

// Copies Size bytes forward with the result of a byte by byte forward copy,
// also for overlapping ends. Ends equally aligned modulo 4 go a word at a
// time once aligned (whole groups of words through CopyWords), ends equally
// aligned modulo 2 a halfword at a time. Wider moves keep the result: the
// ends' distance is then a multiple of the width, so each read holds
// exactly the bytes a byte copy would read at that moment.
// Not inlined: every field copy shares it.
static __attribute__((noinline)) void CopyForward(UCHAR* Dest, const UCHAR* Src, ULONG Size) {
  uintptr_t Apart = reinterpret_cast<uintptr_t>(Dest) ^ reinterpret_cast<uintptr_t>(Src);
  if ((Apart & 1) == 0) {
    if ((reinterpret_cast<uintptr_t>(Src) & 1) != 0 && Size != 0) {
      *Dest++ = *Src++;
      Size--;
    }
    if ((Apart & 2) == 0 && Size >= 4) {
      if ((reinterpret_cast<uintptr_t>(Src) & 2) != 0) {
        *reinterpret_cast<AliasUSHORT*>(Dest) = *reinterpret_cast<const AliasUSHORT*>(Src);
        Dest += 2;
        Src += 2;
        Size -= 2;
      }
      ULONG Words = Size >> 2;
      CopyWords(reinterpret_cast<AliasULONG*>(Dest), reinterpret_cast<const AliasULONG*>(Src), Words);
      Dest += Words * 4;
      Src += Words * 4;
      Size &= 3;
    }
    for (; Size >= 2; Size -= 2) {
      *reinterpret_cast<AliasUSHORT*>(Dest) = *reinterpret_cast<const AliasUSHORT*>(Src);
      Dest += 2;
      Src += 2;
    }
  }
  for (; Size != 0; Size--) *Dest++ = *Src++;
}

// ---- absolute offset ------------------------------------------------------------

void GetByteArrayField(void* DestinationAddress, const OSFrameRecT* Frame, USHORT FieldOffset, USHORT FieldSize) {
  CopyForward(static_cast<UCHAR*>(DestinationAddress), &Frame->Data[FieldOffset], FieldSize);
}

UCHAR GetUCHARField(const OSFrameRecT* Frame, USHORT FieldOffset) { return Frame->Data[FieldOffset]; }

USHORT GetUSHORTSwapField(const OSFrameRecT* Frame, USHORT FieldOffset) { return NetUSHORT(&Frame->Data[FieldOffset]); }

ULONG GetULONGSwapField(const OSFrameRecT* Frame, USHORT FieldOffset) { return NetULONG(&Frame->Data[FieldOffset]); }

void PutByteArrayField(PtrOSFrameRecT Frame, USHORT FieldOffset, const void* SourceAddress, USHORT FieldSize) {
  CopyForward(&Frame->Data[FieldOffset], static_cast<const UCHAR*>(SourceAddress), FieldSize);
}

void PutUSHORTSwapField(PtrOSFrameRecT Frame, USHORT FieldOffset, USHORT Value) {
  PutNetUSHORT(&Frame->Data[FieldOffset], Value);
}

void PutUSHORTNoSwapField(PtrOSFrameRecT Frame, USHORT FieldOffset, USHORT Value) {
  Frame->Data[FieldOffset] = static_cast<UCHAR>(Value);
  Frame->Data[FieldOffset + 1] = static_cast<UCHAR>(Value >> 8);
}

// ---- append at Length ---------------------------------------------------------------

void AddByteArrayField(PtrOSFrameRecT Frame, const void* SourceAddress, USHORT FieldSize) {
  CopyForward(&Frame->Data[Frame->Length], static_cast<const UCHAR*>(SourceAddress), FieldSize);
  Frame->Length += FieldSize;
}

void AddDuplByteField(PtrOSFrameRecT Frame, UCHAR Data, USHORT FieldSize) {
  UCHAR* Dest = &Frame->Data[Frame->Length];
  for (ULONG i = 0; i < FieldSize; i++) Dest[i] = Data;
  Frame->Length += FieldSize;
}

void AddByteField(PtrOSFrameRecT Frame, UCHAR Data) { Frame->Data[Frame->Length++] = Data; }

void AddUSHORTSwapField(PtrOSFrameRecT Frame, USHORT Value) {
  PutNetUSHORT(&Frame->Data[Frame->Length], Value);
  Frame->Length += 2;
}

void AddULONGSwapField(PtrOSFrameRecT Frame, ULONG Value) {
  PutNetULONG(&Frame->Data[Frame->Length], Value);
  Frame->Length += 4;
}

// ---- read at Index -------------------------------------------------------------------

void SkipByteArrayField(PtrOSFrameRecT Frame, USHORT FieldSize) { Frame->Index += FieldSize; }

void ReadByteArrayField(void* DestinationAddress, PtrOSFrameRecT Frame, USHORT FieldSize) {
  CopyForward(static_cast<UCHAR*>(DestinationAddress), &Frame->Data[Frame->Index], FieldSize);
  Frame->Index += FieldSize;
}

// ---- headers ---------------------------------------------------------------------------

void StartEthFrame(PtrOSFrameRecT Frame, const UCHAR* DestMACAddress, const UCHAR* SrcMACAddress, USHORT LenghtOrType) {
  Frame->Length = 0;
  Frame->Index = 0;
  if (DestMACAddress == NIL) {
    AddDuplByteField(Frame, 0, EthMACAddressSize);
  } else {
    AddByteArrayField(Frame, DestMACAddress, EthMACAddressSize);
  }
  AddByteArrayField(Frame, SrcMACAddress, EthMACAddressSize);
  AddUSHORTSwapField(Frame, LenghtOrType);
}

void CreateIPHeader(PtrOSFrameRecT Frame, UCHAR Protocol, ULONG SrcIPAddress, ULONG DstIPAddress) {
  AddByteField(Frame, static_cast<UCHAR>((IPV4 << 4) | (IPHeaderSize / 4)));
  AddByteField(Frame, StandardServiceType);
  AddUSHORTSwapField(Frame, 0);  // total length, written by the caller
  AddUSHORTSwapField(Frame, AutoIdentyficationCounter);
  AutoIdentyficationCounter = static_cast<USHORT>(AutoIdentyficationCounter + 1);
  AddUSHORTSwapField(Frame, 0);  // no flags, fragment offset 0
  AddByteField(Frame, StandardTTL);
  AddByteField(Frame, Protocol);
  AddUSHORTSwapField(Frame, 0);  // header checksum, computed by the caller
  AddULONGSwapField(Frame, SrcIPAddress);
  AddULONGSwapField(Frame, DstIPAddress);
}

// Both MAC addresses lie at even offsets of the frame and of the record
// (which its USHORT keeps 2-aligned): three halfwords each.
static_assert(DestinMACAddressOffset % 2 == 0 && SourceMACAddressOffset % 2 == 0 && EthMACAddressSize % 2 == 0,
              "the MAC addresses are whole halfwords of the frame");
static_assert(alignof(EtherPackedHeaderRecT) >= 2 && offsetof(EtherPackedHeaderRecT, SourceMACAddress) % 2 == 0,
              "the MAC addresses are whole halfwords of the record");

void CopyMACAddress(UCHAR* Dest, const UCHAR* Src) {
  AliasUSHORT* D = reinterpret_cast<AliasUSHORT*>(Dest);
  const AliasUSHORT* S = reinterpret_cast<const AliasUSHORT*>(Src);
  D[0] = S[0];
  D[1] = S[1];
  D[2] = S[2];
}

// Not inlined: the datagrams and the echo messages share it.
__attribute__((noinline)) void StartIPFrame(PtrOSFrameRecT Frame, const UCHAR* DestMACAddress,
                                            const UCHAR* SrcMACAddress, UCHAR Protocol, ULONG SrcIPAddress,
                                            ULONG DstIPAddress, USHORT DataSize) {
  UCHAR* D = Frame->Data;
  AliasUSHORT* Halfwords = reinterpret_cast<AliasUSHORT*>(D);
  if (DestMACAddress == NIL) {
    Halfwords[0] = Halfwords[1] = Halfwords[2] = 0;
  } else {
    CopyMACAddress(&D[DestinMACAddressOffset], DestMACAddress);
  }
  CopyMACAddress(&D[SourceMACAddressOffset], SrcMACAddress);
  PutNetUSHORT(&D[LengthOrTypeOffset], FRAME_IP);
  D[IPVersOffset] = static_cast<UCHAR>((IPV4 << 4) | (IPHeaderSize / 4));
  D[IPServiceTypeOffset] = StandardServiceType;
  PutNetUSHORT(&D[IPTotalLengthOffset], DataSize + IPHeaderSize);
  PutNetUSHORT(&D[IPIdentificationOffset], AutoIdentyficationCounter);
  AutoIdentyficationCounter = static_cast<USHORT>(AutoIdentyficationCounter + 1);
  Halfwords[IPFragmentOffsOffset / 2] = 0;  // no flags, fragment offset 0
  D[IPTTLOffset] = StandardTTL;
  D[IPProtocolOffset] = Protocol;
  Halfwords[IPHeaderChecksumOffset / 2] = 0;
  PutNetULONG(&D[IPSourceIPAddressOffset], SrcIPAddress);
  PutNetULONG(&D[IPDestinIPAddressOffset], DstIPAddress);
  Halfwords[IPHeaderChecksumOffset / 2] = CalculateIPHeaderChecksum(&D[IPVersOffset]);  // low byte first
  Frame->Length = IPDataOffset;
  Frame->Index = 0;
}

void GetEthHeader(PtrEtherPackedHeaderRecT EtherHeader, const OSFrameRecT* Frame) {
  CopyMACAddress(EtherHeader->DestinMACAddress, &Frame->Data[DestinMACAddressOffset]);
  CopyMACAddress(EtherHeader->SourceMACAddress, &Frame->Data[SourceMACAddressOffset]);
  EtherHeader->LengthOrType = GetUSHORTSwapField(Frame, LengthOrTypeOffset);
}

void SetIPHeaderOrgin(PtrOSFrameRecT Frame) { Frame->Index = EtherPackedHeaderRecTSize; }

void GetIPHeader(PtrIPHeaderRecT IPHeader, PtrOSFrameRecT Frame) {
  const UCHAR* P = &Frame->Data[Frame->Index];
  Frame->Index += IPHeaderSize;
  UCHAR VersHLen = P[0];
  IPHeader->Vers = static_cast<UCHAR>(VersHLen >> 4);
  IPHeader->HLen = static_cast<UCHAR>(VersHLen & 0x0F);
  IPHeader->ServiceType = P[1];
  IPHeader->TotalLength = NetUSHORT(P + 2);
  IPHeader->Identification = NetUSHORT(P + 4);
  IPHeader->Flags = static_cast<UCHAR>(P[6] >> 5);
  IPHeader->FragmentOffs = static_cast<USHORT>(NetUSHORT(P + 6) & 0x1FFF);
  IPHeader->TTL = P[8];
  IPHeader->Protocol = P[9];
  IPHeader->HeaderChecksum = NetUSHORT(P + 10);
  IPHeader->SourceIPAddress = NetULONG(P + 12);
  IPHeader->DestinationIPAddress = NetULONG(P + 16);
}

// ---- Internet checksum ---------------------------------------------------------------------
// Sums are kept in a 32-bit accumulator and folded once at the end.

// The ones' complement sum of the two halves, 0 only for a zero sum. Two
// folds reduce any 32-bit sum: the first leaves at most 0x1FFFE, whose carry
// the second adds into the low half without a further carry.
static USHORT Fold(ULONG Sum) {
  Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return static_cast<USHORT>(Sum + (Sum >> 16));
}

// The same fold in one step: the upper half of Sum + (Sum << 16) is the sum
// of the two halves modulo 2^16, and its carry the part above; adding that
// carry back into the upper half cannot carry again (the halves add up to at
// most 0x1FFFE). The complement of the upper half, shifted down, is the
// result.
static USHORT FoldAndComplement(ULONG Sum) {
  ULONG Halves;
#if defined(__arm__)
  __asm__(
      "adds %[Halves], %[Sum], %[Sum], lsl #16\n\t"
      "addcs %[Halves], %[Halves], #0x10000"
      : [Halves] "=&r"(Halves)
      : [Sum] "r"(Sum)
      : "cc");
#else
  ULONG Shifted = Sum << 16;
  Halves = Sum + Shifted;
  if (Halves < Shifted) Halves += 0x10000;
#endif
  return static_cast<USHORT>(~Halves >> 16);
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a halfword load pairs its bytes first-low");

// Adds Value with the end-around carry: the carry out of bit 31 goes back
// into bit 0, which keeps a 32-bit ones' complement sum exact.
static inline ULONG AddWithCarry(ULONG Sum, ULONG Value) {
  Sum += Value;
  return Sum + (Sum < Value);
}

// Sum plus the words from P up to End, End - P a positive multiple of 16
// bytes, with the end-around carry.
static inline ULONG SumWordGroups(ULONG Sum, const UCHAR* P, const UCHAR* End) {
#if defined(__arm__)
  // Four words per load multiple, added in one carry chain: one instruction
  // a word. cmn clears the carry; teq leaves it alone, so the chain runs on
  // across the groups and the last carry is added after the loop.
  __asm__(
      "cmn %[Sum], #0\n"
      "1:\n\t"
      "ldmia %[P]!, {r4, r5, r6, r7}\n\t"
      "adcs %[Sum], %[Sum], r4\n\t"
      "adcs %[Sum], %[Sum], r5\n\t"
      "adcs %[Sum], %[Sum], r6\n\t"
      "adcs %[Sum], %[Sum], r7\n\t"
      "teq %[P], %[End]\n\t"
      "bne 1b\n\t"
      "adc %[Sum], %[Sum], #0"
      : [Sum] "+r"(Sum), [P] "+r"(P)
      : [End] "r"(End)
      : "r4", "r5", "r6", "r7", "cc", "memory");
#else
  do {
    const AliasULONG* W = reinterpret_cast<const AliasULONG*>(P);
    Sum = AddWithCarry(Sum, W[0]);
    Sum = AddWithCarry(Sum, W[1]);
    Sum = AddWithCarry(Sum, W[2]);
    Sum = AddWithCarry(Sum, W[3]);
    P += 16;
  } while (P != End);
#endif
  return Sum;
}

// Sum plus the Size bytes from P on, P even, with the end-around carry:
// a halfword where P is not word aligned, then eight words per load
// multiple in one add-with-carry chain, one instruction a word, then four,
// two and one word, a halfword and a byte by the low bits of what is left.
// cmn clears the carry; teq and tst with these operands leave it alone, so
// the chain runs on to the last carry, added at the end. Sum stays below
// 2^31 until the chain starts.
static inline ULONG SumEvenBytes(ULONG Sum, const UCHAR* P, ULONG Size) {
#if defined(__arm__)
  __asm__(
      "tst %[P], #2\n\t"
      "beq 0f\n\t"
      "cmp %[Size], #2\n\t"
      "ldrcsh r4, [%[P]], #2\n\t"
      "addcs %[Sum], %[Sum], r4\n\t"
      "subcs %[Size], %[Size], #2\n"
      "0:\n\t"
      "bic r12, %[Size], #31\n\t"
      "add r12, %[P], r12\n\t"
      "cmn %[Sum], #0\n\t"
      "teq %[P], r12\n\t"
      "beq 2f\n"
      "1:\n\t"
      "ldmia %[P]!, {r4, r5, r6, r7, r8, r9, r10, r11}\n\t"
      "adcs %[Sum], %[Sum], r4\n\t"
      "adcs %[Sum], %[Sum], r5\n\t"
      "adcs %[Sum], %[Sum], r6\n\t"
      "adcs %[Sum], %[Sum], r7\n\t"
      "adcs %[Sum], %[Sum], r8\n\t"
      "adcs %[Sum], %[Sum], r9\n\t"
      "adcs %[Sum], %[Sum], r10\n\t"
      "adcs %[Sum], %[Sum], r11\n\t"
      "teq %[P], r12\n\t"
      "bne 1b\n"
      "2:\n\t"
      "tst %[Size], #16\n\t"
      "beq 3f\n\t"
      "ldmia %[P]!, {r4, r5, r6, r7}\n\t"
      "adcs %[Sum], %[Sum], r4\n\t"
      "adcs %[Sum], %[Sum], r5\n\t"
      "adcs %[Sum], %[Sum], r6\n\t"
      "adcs %[Sum], %[Sum], r7\n"
      "3:\n\t"
      "tst %[Size], #8\n\t"
      "ldmne %[P]!, {r4, r5}\n\t"
      "adcnes %[Sum], %[Sum], r4\n\t"
      "adcnes %[Sum], %[Sum], r5\n\t"
      "tst %[Size], #4\n\t"
      "ldrne r4, [%[P]], #4\n\t"
      "adcnes %[Sum], %[Sum], r4\n\t"
      "tst %[Size], #2\n\t"
      "ldrneh r4, [%[P]], #2\n\t"
      "adcnes %[Sum], %[Sum], r4\n\t"
      "tst %[Size], #1\n\t"
      "beq 4f\n\t"
      "ldrb r4, [%[P]]\n\t"
      "adcs %[Sum], %[Sum], r4\n"
      "4:\n\t"
      "adc %[Sum], %[Sum], #0"
      : [Sum] "+r"(Sum), [P] "+r"(P), [Size] "+r"(Size)
      :
      : "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "cc", "memory");
#else
  if ((reinterpret_cast<uintptr_t>(P) & 2) != 0 && Size >= 2) {
    Sum += *reinterpret_cast<const AliasUSHORT*>(P);
    P += 2;
    Size -= 2;
  }
  for (; Size >= 4; Size -= 4, P += 4) Sum = AddWithCarry(Sum, *reinterpret_cast<const AliasULONG*>(P));
  if ((Size & 2) != 0) {
    Sum = AddWithCarry(Sum, *reinterpret_cast<const AliasUSHORT*>(P));
    P += 2;
  }
  if ((Size & 1) != 0) Sum = AddWithCarry(Sum, P[0]);
#endif
  return Sum;
}

// Pairs bytes first-low: the standard checksum with its bytes exchanged.
// An even buffer (every header and payload of a frame) is summed a word at
// a time after at most one halfword: a word adds both of its halfwords at
// once, since 2^16 is 1 modulo 0xFFFF, with the end-around carry. That is
// a procedure of its own, which callers that know their buffer even call
// directly.
static __attribute__((noinline)) USHORT CalculateEvenDataChecksum(ULONG StartCheckSum, const UCHAR* P, ULONG Size) {
  return FoldAndComplement(SumEvenBytes(StartCheckSum, P, Size));
}

// GCC would otherwise clone the procedure for its callers' constant start
// sum; clang makes no such clones.
#if defined(__clang__)
#define ONE_COPY __attribute__((noinline))
#else
#define ONE_COPY __attribute__((noinline, noclone))
#endif

// An odd buffer is its first byte and the even rest behind it, whose
// first-low pairs are this buffer's pairs with their bytes exchanged: the
// rest's sum times 256, modulo 0xFFFF. The sum stays below 2^25 (a start
// sum below 2^24).
static ONE_COPY USHORT CalculateDataChecksum(ULONG StartCheckSum, const void* StartBuffer, ULONG BufferSize) {
  const UCHAR* P = static_cast<const UCHAR*>(StartBuffer);
  if ((reinterpret_cast<uintptr_t>(P) & 1) == 0) return CalculateEvenDataChecksum(StartCheckSum, P, BufferSize);
  if (BufferSize == 0) return FoldAndComplement(StartCheckSum);
  ULONG Rest = static_cast<USHORT>(~CalculateEvenDataChecksum(0, P + 1, BufferSize - 1));
  return FoldAndComplement(StartCheckSum + P[0] + (Rest << 8));
}

// Pairs bytes first-high: the standard checksum as a number. The pairs are
// summed first-low from the exchanged start sum, which spares a byte
// exchange per pair; exchanging the result gives the same checksum, since
// the one's complement sum commutes with exchanging the bytes of every word.
static USHORT CalculateChecksumWithPseudoHeader(ULONG PseudoHeaderCheckSum, const void* StartBuffer,
                                                USHORT BufferSize) {
  return SwapBytes(CalculateDataChecksum(SwapBytes(Fold(PseudoHeaderCheckSum)), StartBuffer, BufferSize));
}

// Unfolded sum of the pseudo-header words: addresses, protocol, length.
static ULONG CalcPseudoHeaderCheckSum(ULONG SourceIPAddress, ULONG DestinationIPAddress, UCHAR Protocol,
                                      USHORT BufferSize) {
  return (SourceIPAddress & 0xFFFF) + (SourceIPAddress >> 16) + (DestinationIPAddress & 0xFFFF) +
         (DestinationIPAddress >> 16) + Protocol + BufferSize;
}

USHORT CalculateChecksum(const void* StartBuffer, USHORT BufferSize) {
  return CalculateDataChecksum(0, StartBuffer, BufferSize);
}

// Two bytes past a word boundary, the header is a halfword, one group of
// four words and a halfword.
USHORT CalculateIPHeaderChecksum(const void* IPHeader) {
  const UCHAR* P = static_cast<const UCHAR*>(IPHeader);
  if ((reinterpret_cast<uintptr_t>(P) & 3) != 2) return CalculateDataChecksum(0, P, IPHeaderSize);
  ULONG Sum = *reinterpret_cast<const AliasUSHORT*>(P) + *reinterpret_cast<const AliasUSHORT*>(P + 18);
  return FoldAndComplement(SumWordGroups(Sum, P + 2, P + 18));
}

// The pseudo-header's protocol and length, exchanged as the first-low sum
// of the rest needs them: a number times 256 is its bytes exchanged modulo
// 0xFFFF, which is all a ones' complement sum sees.
USHORT CalculateSegmentChecksum(const UCHAR* Segment, ULONG Protocol, ULONG Length) {
  return CalculateEvenDataChecksum((Protocol + Length) << 8, Segment - 8, Length + 8);
}

// ~(~Checksum + ~OldWord + NewWord) with the end-around carry.
USHORT UpdateChecksum(USHORT Checksum, USHORT OldWord, USHORT NewWord) {
  ULONG Sum = static_cast<USHORT>(~Checksum) + static_cast<ULONG>(static_cast<USHORT>(~OldWord)) + NewWord;
  return FoldAndComplement(Sum);
}

USHORT CalculateUDPChecksum(ULONG SourceIPAddress, ULONG DestinationIPAddress, const void* StartBuffer,
                            USHORT BufferSize) {
  ULONG Pseudo = CalcPseudoHeaderCheckSum(SourceIPAddress, DestinationIPAddress, Prot_UDP, BufferSize);
  return CalculateChecksumWithPseudoHeader(Pseudo, StartBuffer, BufferSize);
}

USHORT CalculateTCPChecksum(ULONG SourceIPAddress, ULONG DestinationIPAddress, const void* StartBuffer,
                            USHORT BufferSize) {
  ULONG Pseudo = CalcPseudoHeaderCheckSum(SourceIPAddress, DestinationIPAddress, Prot_TCP, BufferSize);
  return CalculateChecksumWithPseudoHeader(Pseudo, StartBuffer, BufferSize);
}

USHORT SwapBytes(USHORT Data) { return static_cast<USHORT>((Data >> 8) | (Data << 8)); }
