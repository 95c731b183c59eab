// Frame field access, Ethernet II / IPv4 header codecs, Internet checksum.
// Multi-byte "Swap" fields travel most significant byte first.
#include "frames/frameutil.h"

USHORT AutoIdentyficationCounter = 1;

// ---- absolute offset ------------------------------------------------------------

void GetByteArrayField(void* DestinationAddress, const OSFrameRecT* Frame, USHORT FieldOffset, USHORT FieldSize) {
  UCHAR* Dest = static_cast<UCHAR*>(DestinationAddress);
  const UCHAR* Src = &Frame->Data[FieldOffset];
  for (USHORT i = 0; i < FieldSize; i++) Dest[i] = Src[i];
}

UCHAR GetUCHARField(const OSFrameRecT* Frame, USHORT FieldOffset) { return Frame->Data[FieldOffset]; }

USHORT GetUSHORTSwapField(const OSFrameRecT* Frame, USHORT FieldOffset) {
  const UCHAR* P = &Frame->Data[FieldOffset];
  return static_cast<USHORT>((P[0] << 8) | P[1]);
}

ULONG GetULONGSwapField(const OSFrameRecT* Frame, USHORT FieldOffset) {
  const UCHAR* P = &Frame->Data[FieldOffset];
  return (static_cast<ULONG>(P[0]) << 24) | (static_cast<ULONG>(P[1]) << 16) | (static_cast<ULONG>(P[2]) << 8) |
         P[3];
}

void PutByteArrayField(PtrOSFrameRecT Frame, USHORT FieldOffset, const void* SourceAddress, USHORT FieldSize) {
  const UCHAR* Src = static_cast<const UCHAR*>(SourceAddress);
  UCHAR* Dest = &Frame->Data[FieldOffset];
  for (USHORT i = 0; i < FieldSize; i++) Dest[i] = Src[i];
}

void PutUSHORTSwapField(PtrOSFrameRecT Frame, USHORT FieldOffset, USHORT Value) {
  Frame->Data[FieldOffset] = static_cast<UCHAR>(Value >> 8);
  Frame->Data[FieldOffset + 1] = static_cast<UCHAR>(Value);
}

void PutUSHORTNoSwapField(PtrOSFrameRecT Frame, USHORT FieldOffset, USHORT Value) {
  Frame->Data[FieldOffset] = static_cast<UCHAR>(Value);
  Frame->Data[FieldOffset + 1] = static_cast<UCHAR>(Value >> 8);
}

// ---- append at Length ---------------------------------------------------------------

void AddByteArrayField(PtrOSFrameRecT Frame, const void* SourceAddress, USHORT FieldSize) {
  const UCHAR* Src = static_cast<const UCHAR*>(SourceAddress);
  UCHAR* Dest = &Frame->Data[Frame->Length];
  for (USHORT i = 0; i < FieldSize; i++) Dest[i] = Src[i];
  Frame->Length += FieldSize;
}

void AddDuplByteField(PtrOSFrameRecT Frame, UCHAR Data, USHORT FieldSize) {
  UCHAR* Dest = &Frame->Data[Frame->Length];
  for (USHORT i = 0; i < FieldSize; i++) Dest[i] = Data;
  Frame->Length += FieldSize;
}

void AddByteField(PtrOSFrameRecT Frame, UCHAR Data) { Frame->Data[Frame->Length++] = Data; }

void AddUSHORTSwapField(PtrOSFrameRecT Frame, USHORT Value) {
  UCHAR* Dest = &Frame->Data[Frame->Length];
  Dest[0] = static_cast<UCHAR>(Value >> 8);
  Dest[1] = static_cast<UCHAR>(Value);
  Frame->Length += 2;
}

void AddULONGSwapField(PtrOSFrameRecT Frame, ULONG Value) {
  UCHAR* Dest = &Frame->Data[Frame->Length];
  Dest[0] = static_cast<UCHAR>(Value >> 24);
  Dest[1] = static_cast<UCHAR>(Value >> 16);
  Dest[2] = static_cast<UCHAR>(Value >> 8);
  Dest[3] = static_cast<UCHAR>(Value);
  Frame->Length += 4;
}

// ---- read at Index -------------------------------------------------------------------

void SkipByteArrayField(PtrOSFrameRecT Frame, USHORT FieldSize) { Frame->Index += FieldSize; }

void ReadByteArrayField(void* DestinationAddress, PtrOSFrameRecT Frame, USHORT FieldSize) {
  UCHAR* Dest = static_cast<UCHAR*>(DestinationAddress);
  const UCHAR* Src = &Frame->Data[Frame->Index];
  for (USHORT i = 0; i < FieldSize; i++) Dest[i] = Src[i];
  Frame->Index += FieldSize;
}

UCHAR ReadUCHARField(PtrOSFrameRecT Frame) { return Frame->Data[Frame->Index++]; }

USHORT ReadUSHORTSwapField(PtrOSFrameRecT Frame) {
  const UCHAR* P = &Frame->Data[Frame->Index];
  Frame->Index += 2;
  return static_cast<USHORT>((P[0] << 8) | P[1]);
}

ULONG ReadULONGSwapField(PtrOSFrameRecT Frame) {
  const UCHAR* P = &Frame->Data[Frame->Index];
  Frame->Index += 4;
  return (static_cast<ULONG>(P[0]) << 24) | (static_cast<ULONG>(P[1]) << 16) | (static_cast<ULONG>(P[2]) << 8) |
         P[3];
}

// ---- headers ---------------------------------------------------------------------------

void StartEthFrame(PtrOSFrameRecT Frame, const UCHAR* DestMACAddress, const UCHAR* SrcMACAddress,
                   USHORT LenghtOrType) {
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

void GetEthHeader(PtrEtherPackedHeaderRecT EtherHeader, const OSFrameRecT* Frame) {
  GetByteArrayField(EtherHeader->DestinMACAddress, Frame, DestinMACAddressOffset, EthMACAddressSize);
  GetByteArrayField(EtherHeader->SourceMACAddress, Frame, SourceMACAddressOffset, EthMACAddressSize);
  EtherHeader->LengthOrType = GetUSHORTSwapField(Frame, LengthOrTypeOffset);
}

void SetIPHeaderOrgin(PtrOSFrameRecT Frame) { Frame->Index = EtherPackedHeaderRecTSize; }

void GetIPHeader(PtrIPHeaderRecT IPHeader, PtrOSFrameRecT Frame) {
  UCHAR VersHLen = ReadUCHARField(Frame);
  IPHeader->Vers = static_cast<UCHAR>(VersHLen >> 4);
  IPHeader->HLen = static_cast<UCHAR>(VersHLen & 0x0F);
  IPHeader->ServiceType = ReadUCHARField(Frame);
  IPHeader->TotalLength = ReadUSHORTSwapField(Frame);
  IPHeader->Identification = ReadUSHORTSwapField(Frame);
  USHORT FlagsFragment = ReadUSHORTSwapField(Frame);
  IPHeader->Flags = static_cast<UCHAR>(FlagsFragment >> 13);
  IPHeader->FragmentOffs = static_cast<USHORT>(FlagsFragment & 0x1FFF);
  IPHeader->TTL = ReadUCHARField(Frame);
  IPHeader->Protocol = ReadUCHARField(Frame);
  IPHeader->HeaderChecksum = ReadUSHORTSwapField(Frame);
  IPHeader->SourceIPAddress = ReadULONGSwapField(Frame);
  IPHeader->DestinationIPAddress = ReadULONGSwapField(Frame);
}

// ---- Internet checksum ---------------------------------------------------------------------
// One pass, two bytes per step into a 32-bit accumulator, folded once at the
// end: 32767 pairs of at most 0xFFFF plus a start sum below 2^19 cannot
// overflow 32 bits.

static USHORT FoldAndComplement(ULONG Sum) {
  while (Sum > 0xFFFF) Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return static_cast<USHORT>(~Sum);
}

// Pairs bytes first-low: the standard checksum with its bytes exchanged.
// Inlined into both of its callers: the loop is the per-byte cost of every
// received and sent frame.
__attribute__((always_inline)) static inline USHORT CalculateDataChecksum(ULONG StartCheckSum, const void* StartBuffer,
                                                                         USHORT BufferSize) {
  const UCHAR* P = static_cast<const UCHAR*>(StartBuffer);
  ULONG Sum = StartCheckSum;
  const UCHAR* PairsEnd = P + (BufferSize & ~1u);
  while (P != PairsEnd) {
    ULONG Low = *P++;
    ULONG High = *P++;
    Sum += Low + (High << 8);
  }
  if (BufferSize & 1) Sum += P[0];
  return FoldAndComplement(Sum);
}

// Pairs bytes first-high: the standard checksum as a number. The pairs are
// summed first-low from the exchanged start sum, which spares a byte
// exchange per pair; exchanging the result gives the same checksum, since
// the one's complement sum commutes with exchanging the bytes of every word.
static USHORT CalculateChecksumWithPseudoHeader(ULONG PseudoHeaderCheckSum, const void* StartBuffer,
                                                USHORT BufferSize) {
  ULONG Start = PseudoHeaderCheckSum;
  while (Start > 0xFFFF) Start = (Start & 0xFFFF) + (Start >> 16);
  return SwapBytes(CalculateDataChecksum(SwapBytes(static_cast<USHORT>(Start)), StartBuffer, BufferSize));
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
