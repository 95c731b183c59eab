// ICMP echo: replies go straight back to the request's Ethernet source;
// pings go through the IP send path, which resolves the next hop.
#include "net/icmpservice.h"

#include "frames/frameutil.h"

// Bytes before the terminating zero; stops counting at 0xFFFF.
static USHORT StrLen(const UCHAR* Str) {
  USHORT Count = 0;
  while (Count != 0xFFFF && Str[Count] != 0) Count++;
  return Count;
}

// Ethernet and IPv4 header of an outgoing ICMP message, with the total
// length and the header checksum in place.
static void StartICMPFrame(PtrOSFrameRecT Frame, const UCHAR* DestMACAddress, const UCHAR* SrcMACAddress,
                           ULONG SrcIPAddress, ULONG DstIPAddress, USHORT ICMPDataSize) {
  StartEthFrame(Frame, DestMACAddress, SrcMACAddress, FRAME_IP);
  CreateIPHeader(Frame, Prot_ICMP, SrcIPAddress, DstIPAddress);
  PutUSHORTSwapField(Frame, IPTotalLengthOffset, ICMPDataSize + IPHeaderSize + ICMPHeaderSize);
  PutUSHORTNoSwapField(Frame, IPHeaderChecksumOffset, CalculateChecksum(&Frame->Data[IPVersOffset], IPHeaderSize));
}

// Echo reply to a request. The reply carries the request's identifier,
// sequence number and data, at most 36 bytes of them, all from within the
// request's TotalLength.
static void SendICMPEcho(PtrIPLayerInstanceRecT IPLayerInstance, IPHeaderRecT* IPHeader, PtrOSFrameRecT Frame) {
  constexpr USHORT EchoHeadersSize = IPHeaderSize + ICMPHeaderSize;
  USHORT ICMPDataSize;
  if (IPHeader->TotalLength > MAX_ICMP_EchoDataSize)
    ICMPDataSize = MAX_ICMP_EchoDataSize - EchoHeadersSize;
  else if (IPHeader->TotalLength > EchoHeadersSize)
    ICMPDataSize = IPHeader->TotalLength - EchoHeadersSize;
  else
    return;  // no identifier and sequence number

  EMACInstanceRecT* EMAC = IPLayerInstance->InterfaceInstance;
  PtrOSFrameRecT Reply = EMAC->InterfaceAllocFrameMemory(8);
  if (Reply == NIL) return;

  EtherPackedHeaderRecT Request;
  GetEthHeader(&Request, Frame);
  StartICMPFrame(Reply, Request.SourceMACAddress, EMAC->InterfaceMACAddress, IPLayerInstance->MyLocalIPAddress,
                 IPHeader->SourceIPAddress, ICMPDataSize);
  AddUSHORTSwapField(Reply, ICMP_EchoReply);
  AddUSHORTSwapField(Reply, 0);
  AddByteArrayField(Reply, &Frame->Data[ICMP_DataOffset], ICMPDataSize);
  PutUSHORTNoSwapField(Reply, ICMP_CheckSumOffset,
                       CalculateChecksum(&Reply->Data[ICMP_TypeCodeOffset], ICMPDataSize + ICMPHeaderSize));
  EMAC->InterfaceSendFrame(Reply);
  EMAC->InterfaceDeallocFrameMemory(Reply);
}

void ProcessICMPPacked(PtrIPLayerInstanceRecT IPLayerInstance, IPHeaderRecT* IPHeader, PtrOSFrameRecT Frame) {
  // Type and code must lie within the datagram.
  if (IPHeader->TotalLength < IPHeaderSize + 2) return;
  USHORT TypeCode = GetUSHORTSwapField(Frame, ICMP_TypeCodeOffset);
  if (TypeCode == ICMP_EchoReq) {
    SendICMPEcho(IPLayerInstance, IPHeader, Frame);
  } else if (TypeCode == ICMP_EchoReply) {
    if (IPLayerInstance->ICMPEchoProcessService != NIL)
      IPLayerInstance->ICMPEchoProcessService(IPLayerInstance, IPHeader, Frame);
  }
}

void SetICMPEchoService(PtrIPLayerInstanceRecT IPLayerInstance, ProcessProtPServiceProcT EchoService) {
  IPLayerInstance->ICMPEchoProcessService = EchoService;
}

void SendPingTo(PtrIPLayerInstanceRecT IPLayerInstance, ULONG IPAddress, const UCHAR* Data) {
  ULONG Mask = IPLayerInstance->MyLocalNetMask;
  ULONG NextHop = IPAddress;
  if ((IPLayerInstance->MyLocalIPAddress & Mask) != (IPAddress & Mask)) {
    NextHop = IPLayerInstance->MyDefaultGWIPAddress;
    if (NextHop == 0) return;  // no route
  }
  USHORT TextSize = StrLen(Data);
  if (TextSize > MaxPingTextSize) return;  // does not fit one frame
  USHORT ICMPDataSize = TextSize + 4;      // identifier and sequence number

  EMACInstanceRecT* EMAC = IPLayerInstance->InterfaceInstance;
  PtrOSFrameRecT Frame = EMAC->InterfaceAllocFrameMemory(8);
  if (Frame == NIL) return;
  StartICMPFrame(Frame, NIL, EMAC->InterfaceMACAddress, IPLayerInstance->MyLocalIPAddress, IPAddress, ICMPDataSize);
  AddUSHORTSwapField(Frame, ICMP_EchoReq);
  AddUSHORTSwapField(Frame, 0);
  AddUSHORTSwapField(Frame, ICMPPingIdentifier);
  AddUSHORTSwapField(Frame, ICMPPingSequenceNo);
  AddByteArrayField(Frame, Data, TextSize);
  PutUSHORTNoSwapField(Frame, ICMP_CheckSumOffset,
                       CalculateChecksum(&Frame->Data[ICMP_TypeCodeOffset], ICMPDataSize + ICMPHeaderSize));
  IPLayerInstance->SendIPPackedService(IPLayerInstance, Frame, NextHop);
  EMAC->InterfaceDeallocFrameMemory(Frame);
}
