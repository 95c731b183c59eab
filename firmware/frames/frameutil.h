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
  return static_cast<USHORT>(P[0] * 256u + P[1]);
}

__attribute__((always_inline)) inline USHORT ReadUSHORTSwapField(PtrOSFrameRecT Frame) {
  const UCHAR* P = &Frame->Data[Frame->Index];
  Frame->Index += 2;
  return NetUSHORT(P);
}

__attribute__((always_inline)) inline ULONG ReadULONGSwapField(PtrOSFrameRecT Frame) {
  const UCHAR* P = &Frame->Data[Frame->Index];
  Frame->Index += 4;
  return (static_cast<ULONG>(P[0]) << 24) | (static_cast<ULONG>(P[1]) << 16) | (static_cast<ULONG>(P[2]) << 8) | P[3];
}

// ---- headers ----------------------------------------------------------------------------
// Empties the frame and appends the Ethernet header; a NIL destination
// leaves six zero bytes for the send path to fill in.
void StartEthFrame(PtrOSFrameRecT Frame, const UCHAR* DestMACAddress, const UCHAR* SrcMACAddress, USHORT LenghtOrType);
// Appends a 20-byte IPv4 header with total length and checksum 0 and the
// next identification.
void CreateIPHeader(PtrOSFrameRecT Frame, UCHAR Protocol, ULONG SrcIPAddress, ULONG DstIPAddress);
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
USHORT SwapBytes(USHORT Data);
