// The firmware's checksum and copy routines compiled for the chip, checked
// against byte-at-a-time references on the ARM core: their load-multiple
// and carry-chain loops exist only there. Leaves in the result area: the
// cases run, the cases failed, the first failed case + 1, and a done mark.
#include "frames/frameutil.h"
#include "startup/LPC23xx.h"
#include "util/wordcopy.h"

namespace {

volatile ULONG* const Results = reinterpret_cast<volatile ULONG*>(0x40000000u);
constexpr ULONG DoneMark = 0xD0D0D0D0u;

ULONG Cases, Failures, FirstFailure;

void Check(bool Ok) {
  Cases++;
  if (!Ok && Failures++ == 0) FirstFailure = Cases;
}

alignas(4) UCHAR Buffer[256];
alignas(4) UCHAR Expected[256];
OSFrameRecT Frame;

void Fill(UCHAR* B, ULONG Size, ULONG Seed) {
  for (ULONG i = 0; i < Size; i++) {
    Seed = Seed * 1103515245u + 12345u;
    B[i] = (Seed >> 16) & 1 ? 0xFF : static_cast<UCHAR>(Seed >> 20);
  }
}

// RFC 1071 over first-low byte pairs, folded at every step.
USHORT ReferenceChecksum(const UCHAR* P, ULONG Size, ULONG Sum) {
  for (ULONG i = 0; i < Size; i += 2) {
    Sum += P[i] | (i + 1 < Size ? P[i + 1] << 8 : 0);
    Sum = (Sum & 0xFFFF) + (Sum >> 16);
  }
  return static_cast<USHORT>(~Sum);
}

void CheckChecksums() {
  Fill(Buffer, sizeof Buffer, 777);
  for (ULONG Offset = 0; Offset < 4; Offset++) {
    for (ULONG Size = 0; Size <= 200; Size++) {
      const UCHAR* P = Buffer + Offset;
      Check(CalculateChecksum(P, static_cast<USHORT>(Size)) == ReferenceChecksum(P, Size, 0));
      // Addresses whose pseudo-header words add up to 0xFFFF (zero).
      USHORT Udp = CalculateUDPChecksum(0xFFFFu - Prot_UDP - Size, 0, P, static_cast<USHORT>(Size));
      Check(Udp == SwapBytes(ReferenceChecksum(P, Size, 0)) || (Udp == 0 && ReferenceChecksum(P, Size, 0) == 0xFFFF));
    }
  }
}

// N bytes from P on, the first the lowest: how the core loads them.
uint64_t LittleEndian(const UCHAR* P, ULONG N) {
  ULONG Value = 0;
  for (ULONG i = N; i-- > 0;) Value = Value << 8 | P[i];
  return Value;
}

// The receive filter's in-line header check and the segment checksum, whose
// folds exist in their ARM form only here. Headers two bytes past a word (as
// behind an Ethernet header): with the checksum set right, then off by one,
// then as filled (0xFF-heavy, so that the sums wrap). Segments behind such a
// header, every length, the pseudo-header's addresses in place before them.
void CheckHeaderAndSegmentSums() {
  UCHAR* Header = Buffer + 2;
  for (ULONG Seed = 1; Seed <= 400; Seed++) {
    Fill(Header, 20, Seed);
    Header[0] = 0x45;
    Check(IPHeaderChecksumRight(Header) == (ReferenceChecksum(Header, 20, 0) == 0));
    Header[10] = Header[11] = 0;
    USHORT Sum = ReferenceChecksum(Header, 20, 0);  // first-low: its low byte first
    Header[10] = static_cast<UCHAR>(Sum);
    Header[11] = static_cast<UCHAR>(Sum >> 8);
    Check(IPHeaderChecksumRight(Header));
    Header[10] ^= 1;
    Check(!IPHeaderChecksumRight(Header));
  }
  // A right header whose 32-bit sum is all ones: only the fold's carry
  // brings its halves to 0xFFFF. Its first 14 bytes and the last two as
  // filled, bytes 14..17 the word that completes the sum.
  for (ULONG Seed = 1; Seed <= 8; Seed++) {
    Fill(Header, 20, Seed * 977);
    Header[0] = 0x45;
    uint64_t Sum = LittleEndian(Header, 2) + LittleEndian(Header + 18, 2);
    for (ULONG At = 2; At < 14; At += 4) Sum += LittleEndian(Header + At, 4);
    while ((Sum >> 32) != 0) Sum = (Sum & 0xFFFFFFFFu) + (Sum >> 32);
    ULONG Rest = ~static_cast<ULONG>(Sum);
    for (ULONG i = 0; i < 4; i++) Header[14 + i] = static_cast<UCHAR>(Rest >> (8 * i));
    Check(ReferenceChecksum(Header, 20, 0) == 0 && IPHeaderChecksumRight(Header));
  }
  Fill(Buffer, sizeof Buffer, 4242);
  const UCHAR* Segment = Buffer + 2 + 8;
  for (ULONG Length = 0; Length <= 200; Length++) {
    ULONG Pseudo = Prot_UDP + Length;
    ULONG Start = ((Pseudo & 0xFF) << 8) | (Pseudo >> 8);  // the number, first-low
    Check(CalculateSegmentChecksum(Segment, Prot_UDP, Length) == ReferenceChecksum(Segment - 8, Length + 8, Start));
  }
}

// Byte arrays within one frame, apart or overlapping either way.
void CheckByteArrayCopies() {
  static const USHORT Sizes[] = {0, 1, 2, 3, 6, 7, 16, 17, 31, 33, 47, 64};
  for (USHORT Src = 40; Src < 44; Src++) {
    for (USHORT Dst = 16; Dst < 72; Dst++) {
      for (USHORT Size : Sizes) {
        Fill(Frame.Data, 144, Src * 131 + Dst);
        for (ULONG i = 0; i < 144; i++) Expected[i] = Frame.Data[i];
        for (ULONG i = 0; i < Size; i++) Expected[Dst + i] = Expected[Src + i];
        PutByteArrayField(&Frame, Dst, &Frame.Data[Src], Size);
        bool Same = true;
        for (ULONG i = 0; i < 144; i++) Same = Same && Frame.Data[i] == Expected[i];
        Check(Same);
      }
    }
  }
}

// A datagram's data into its frame, two bytes past a word boundary, from
// sources of every alignment (the one that lies the same way goes a word at
// a time): every length to 200 and long ones up to a whole frame's.
alignas(4) UCHAR Source[4 + 1494];

void CheckDatagramCopies() {
  static const USHORT Long[] = {255, 256, 257, 511, 512, 1023, 1024, 1025, 1492, 1493, 1494};
  constexpr ULONG Short = 200, Cases = Short + sizeof Long / sizeof Long[0];
  constexpr USHORT DataOffset = 42;
  Fill(Source, sizeof Source, 99);
  for (ULONG Offset = 0; Offset < 4; Offset++) {
    for (ULONG n = 0; n < Cases; n++) {
      ULONG Size = n < Short ? n + 1 : Long[n - Short];
      ULONG End = DataOffset + Size;
      Frame.Data[DataOffset - 1] = 0x5A;
      if (End < sizeof Frame.Data) Frame.Data[End] = 0xA5;
      PutByteArrayField(&Frame, DataOffset, Source + Offset, static_cast<USHORT>(Size));
      bool Same = Frame.Data[DataOffset - 1] == 0x5A && (End == sizeof Frame.Data || Frame.Data[End] == 0xA5);
      for (ULONG i = 0; i < Size; i++) Same = Same && Frame.Data[DataOffset + i] == Source[Offset + i];
      Check(Same);
    }
  }
}

// Word runs, overlapping by any distance up to 8 words either way, and
// through Ethernet RAM.
void CheckWordCopies() {
  AliasULONG* Words = reinterpret_cast<AliasULONG*>(Buffer);
  AliasULONG* Reference = reinterpret_cast<AliasULONG*>(Expected);
  for (ULONG Src = 8; Src < 16; Src++) {
    for (ULONG Dst = Src - 8; Dst <= Src + 8; Dst++) {
      for (ULONG Count = 0; Count <= 40; Count++) {
        for (ULONG i = 0; i < 64; i++) Words[i] = Reference[i] = 0x01010101u * i + Src;
        for (ULONG i = 0; i < Count; i++) Reference[Dst + i] = Reference[Src + i];
        CopyWords(Words + Dst, Words + Src, Count);
        bool Same = true;
        for (ULONG i = 0; i < 64; i++) Same = Same && Words[i] == Reference[i];
        Check(Same);
      }
    }
  }
  for (ULONG Count = 0; Count <= 21; Count++) {
    for (ULONG i = 0; i < 24; i++) Words[i] = 0xA5000000u + Count * 256 + i;
    BusWriteWords(EthernetRAMBase, Words, Count);
    for (ULONG i = 0; i < 24; i++) Reference[i] = 0;
    BusReadWords(Reference, EthernetRAMBase, Count);
    bool Same = true;
    for (ULONG i = 0; i < 24; i++) Same = Same && Reference[i] == (i < Count ? Words[i] : 0);
    Check(Same);
  }
}

}  // namespace

extern "C" void WordOpsMain() {
  Cases = Failures = FirstFailure = 0;  // no start-up clears .bss here
  CheckChecksums();
  CheckHeaderAndSegmentSums();
  CheckByteArrayCopies();
  CheckDatagramCopies();
  CheckWordCopies();
  Results[0] = Cases;
  Results[1] = Failures;
  Results[2] = FirstFailure;
  Results[3] = DoneMark;
}
