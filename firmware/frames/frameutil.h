// Frame field access in network byte order, the Ethernet II and IPv4 header
// builders and parsers, and the Internet checksum.
#pragma once

#include "util/types.h"
#include "drivers/emacdriver.h"
#include "net/ipservice.h"

// Identification of the next IP datagram; set to 1 by the IP layer set-up.
extern USHORT AutoIdentyficationCounter;

// ---- absolute offset: Length and Index unchanged ------------------------------
void GetByteArrayField(void* DestinationAddress, const OSFrameRecT* Frame, USHORT FieldOffset, USHORT FieldSize);
UCHAR GetUCHARField(const OSFrameRecT* Frame, USHORT FieldOffset);
USHORT GetUSHORTSwapField(const OSFrameRecT* Frame, USHORT FieldOffset);
ULONG GetULONGSwapField(const OSFrameRecT* Frame, USHORT FieldOffset);
void PutByteArrayField(PtrOSFrameRecT Frame, USHORT FieldOffset, const void* SourceAddress, USHORT FieldSize);
void PutUSHORTSwapField(PtrOSFrameRecT Frame, USHORT FieldOffset, USHORT Value);
void PutUSHORTNoSwapField(PtrOSFrameRecT Frame, USHORT FieldOffset, USHORT Value);  // low byte first

// ---- append at Length ----------------------------------------------------------------
void AddByteArrayField(PtrOSFrameRecT Frame, const void* SourceAddress, USHORT FieldSize);
void AddDuplByteField(PtrOSFrameRecT Frame, UCHAR Data, USHORT FieldSize);
void AddByteField(PtrOSFrameRecT Frame, UCHAR Data);
void AddUSHORTSwapField(PtrOSFrameRecT Frame, USHORT Value);
void AddULONGSwapField(PtrOSFrameRecT Frame, ULONG Value);

// ---- read at Index ---------------------------------------------------------------------
void SkipByteArrayField(PtrOSFrameRecT Frame, USHORT FieldSize);
void ReadByteArrayField(void* DestinationAddress, PtrOSFrameRecT Frame, USHORT FieldSize);
// The fixed-width reads are defined here and always inlined: the parsers of
// every received header call them one after the other, and a few byte loads
// cost less than a call, as do the cursor updates the compiler merges.
__attribute__((always_inline)) inline UCHAR ReadUCHARField(PtrOSFrameRecT Frame) { return Frame->Data[Frame->Index++]; }

// Two bytes in network order as a sum with the first times 256: written as
// a shift and an or, the compiler sees a byte swap of a halfword, which the
// ARM7TDMI (no rev instruction) spends four more instructions on.
__attribute__((always_inline)) inline USHORT NetUSHORT(const UCHAR* P) {
  ULONG Value = P[0] * 256u + P[1];
  if (Value > 0xFFFFu) __builtin_unreachable();  // tells the compiler: passed on as USHORT, it needs no truncation
  return static_cast<USHORT>(Value);
}

// Value into two or four bytes in network order.
__attribute__((always_inline)) inline void PutNetUSHORT(UCHAR* P, ULONG Value) {
  P[0] = static_cast<UCHAR>(Value >> 8);
  P[1] = static_cast<UCHAR>(Value);
}
__attribute__((always_inline)) inline void PutNetULONG(UCHAR* P, ULONG Value) {
  P[0] = static_cast<UCHAR>(Value >> 24);
  P[1] = static_cast<UCHAR>(Value >> 16);
  P[2] = static_cast<UCHAR>(Value >> 8);
  P[3] = static_cast<UCHAR>(Value);
}

// Four bytes in network order as a number.
__attribute__((always_inline)) inline ULONG NetULONG(const UCHAR* P) {
  return (static_cast<ULONG>(P[0]) << 24) | (static_cast<ULONG>(P[1]) << 16) | (static_cast<ULONG>(P[2]) << 8) | P[3];
}

__attribute__((always_inline)) inline USHORT ReadUSHORTSwapField(PtrOSFrameRecT Frame) {
  const UCHAR* P = &Frame->Data[Frame->Index];
  Frame->Index += 2;
  return NetUSHORT(P);
}

__attribute__((always_inline)) inline ULONG ReadULONGSwapField(PtrOSFrameRecT Frame) {
  const UCHAR* P = &Frame->Data[Frame->Index];
  Frame->Index += 4;
  return NetULONG(P);
}

// ---- headers ----------------------------------------------------------------------------
// Empties the frame and appends the Ethernet header; a NIL destination
// leaves six zero bytes for the send path to fill in.
void StartEthFrame(PtrOSFrameRecT Frame, const UCHAR* DestMACAddress, const UCHAR* SrcMACAddress, USHORT LenghtOrType);
// Appends a 20-byte IPv4 header with total length and checksum 0 and the
// next identification.
void CreateIPHeader(PtrOSFrameRecT Frame, UCHAR Protocol, ULONG SrcIPAddress, ULONG DstIPAddress);
// Copies a MAC address a halfword at a time: both addresses even (every
// MAC address of a frame, a record or the board's tables is).
void CopyMACAddress(UCHAR* Dest, const UCHAR* Src);
// Writes the Ethernet header (a NIL destination leaves six zero bytes for
// the send path to fill in) and a 20-byte IPv4 header for DataSize bytes of
// Protocol with the next identification and its checksum, as StartEthFrame
// and CreateIPHeader with the total length and checksum filled in; Length
// stands behind the header, Index at 0. The MAC addresses are even.
void StartIPFrame(PtrOSFrameRecT Frame, const UCHAR* DestMACAddress, const UCHAR* SrcMACAddress, UCHAR Protocol,
                  ULONG SrcIPAddress, ULONG DstIPAddress, USHORT DataSize);
// Parses bytes 0..13; Length and Index unchanged.
void GetEthHeader(PtrEtherPackedHeaderRecT EtherHeader, const OSFrameRecT* Frame);
// Parses 20 bytes from Index on and leaves Index 20 further.
void GetIPHeader(PtrIPHeaderRecT IPHeader, PtrOSFrameRecT Frame);
// Puts Index on the first byte of the IP header.
void SetIPHeaderOrgin(PtrOSFrameRecT Frame);

// ---- Internet checksum ---------------------------------------------------------------------
// Result to be stored low byte first (PutUSHORTNoSwapField).
USHORT CalculateChecksum(const void* StartBuffer, USHORT BufferSize);
// With the pseudo-header; result to be stored high byte first (PutUSHORTSwapField).
USHORT CalculateUDPChecksum(ULONG SourceIPAddress, ULONG DestinationIPAddress, const void* StartBuffer,
                            USHORT BufferSize);
USHORT CalculateTCPChecksum(ULONG SourceIPAddress, ULONG DestinationIPAddress, const void* StartBuffer,
                            USHORT BufferSize);
// A 20-byte IPv4 header's checksum: 0 for a received header whose checksum
// is right; for a header being built, with its checksum field 0, the value
// to store low byte first. As CalculateChecksum, faster where the header
// starts two bytes past a word boundary, as it does in every frame.
USHORT CalculateIPHeaderChecksum(const void* IPHeader);
// TRUE when the checksum of a received 20-byte IPv4 header is right, as
// CalculateIPHeaderChecksum(IPHeader) == 0; in line, for the receive
// filter. The header lies two bytes past a word boundary (behind the
// Ethernet header of a word-aligned frame): a halfword, four words in one
// carry chain and a halfword (the chain cannot end with a carry left over:
// it starts below 2^17).
__attribute__((always_inline)) inline bool IPHeaderChecksumRight(const UCHAR* IPHeader) {
  const AliasULONG* W = reinterpret_cast<const AliasULONG*>(IPHeader + 2);
  ULONG Sum = *reinterpret_cast<const AliasUSHORT*>(IPHeader) + *reinterpret_cast<const AliasUSHORT*>(IPHeader + 18);
#if defined(__arm__)
  ULONG Halves;  // the upper half: the folded sum (see FoldAndComplement)
  __asm__(
      "adds %[Sum], %[Sum], %[W0]\n\t"
      "adcs %[Sum], %[Sum], %[W1]\n\t"
      "adcs %[Sum], %[Sum], %[W2]\n\t"
      "adcs %[Sum], %[Sum], %[W3]\n\t"
      "adc %[Sum], %[Sum], #0\n\t"
      "adds %[Halves], %[Sum], %[Sum], lsl #16\n\t"
      "addcs %[Halves], %[Halves], #0x10000"
      : [Sum] "+&r"(Sum), [Halves] "=&r"(Halves)
      : [W0] "r"(W[0]), [W1] "r"(W[1]), [W2] "r"(W[2]), [W3] "r"(W[3])
      : "cc");
  // The sum of a header with its checksum is 0xFFFF: never 0, the version is in it.
  return Halves >= 0xFFFF0000u;
#else
  uint64_t Folded = uint64_t{Sum} + W[0] + W[1] + W[2] + W[3];
  while (Folded > 0xFFFF) Folded = (Folded & 0xFFFF) + (Folded >> 16);
  return Folded == 0xFFFF;  // the sum of a header with its checksum is 0xFFFF: never 0, the version is in it
#endif
}
// The checksum of a UDP datagram or TCP segment of Length bytes (at most
// 65527) at Segment behind its 20-byte IPv4 header, with the pseudo-header:
// its addresses are the 8 bytes before Segment, the header's last two
// fields. 0 for a received segment whose checksum is right; for one being
// built, with its checksum field 0, the value to store low byte first.
USHORT CalculateSegmentChecksum(const UCHAR* Segment, ULONG Protocol, ULONG Length);
// A checksum after one 16-bit word it covers changed from OldWord to
// NewWord (RFC 1624, equation 3), all three in the same byte order. For an
// OldWord other than 0xFFFF (the echo request's type and code, 0x0800),
// the same as a new sum over the changed data, except that where the new
// data is all zero a new sum gives 0xFFFF and the update 0x0000: a result
// of 0 asks for a new sum.
USHORT UpdateChecksum(USHORT Checksum, USHORT OldWord, USHORT NewWord);
USHORT SwapBytes(USHORT Data);
