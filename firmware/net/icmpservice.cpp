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

// Echo reply to a request, built in the request's own frame: the Ethernet
// and IPv4 headers are written anew for the way back, type and code become
// 0, and identifier, sequence number and data stay where they arrived. The
// reply so carries exactly the request's TotalLength, from received bytes
// only. A request without a whole 8-byte echo header, or whose checksum
// does not verify (damaged data must not come back looking good), gets none.
static void SendICMPEcho(PtrIPLayerInstanceRecT IPLayerInstance, IPHeaderRecT* IPHeader, PtrOSFrameRecT Frame) {
  if (IPHeader->TotalLength < IPHeaderSize + ICMPEchoHeaderSize) return;
  USHORT ICMPSize = IPHeader->TotalLength - IPHeaderSize;
  if (CalculateChecksum(&Frame->Data[ICMP_TypeCodeOffset], ICMPSize) != 0) return;

  EMACInstanceRecT* EMAC = IPLayerInstance->InterfaceInstance;
  EtherPackedHeaderRecT Request;
  GetEthHeader(&Request, Frame);
  StartICMPFrame(Frame, Request.SourceMACAddress, EMAC->InterfaceMACAddress, IPLayerInstance->MyLocalIPAddress,
                 IPHeader->SourceIPAddress, ICMPSize - ICMPHeaderSize);
  Frame->Length = EtherPackedHeaderRecTSize + IPHeader->TotalLength;  // Ethernet padding left out
  PutUSHORTSwapField(Frame, ICMP_TypeCodeOffset, ICMP_EchoReply);
  PutUSHORTNoSwapField(Frame, ICMP_CheckSumOffset, 0);
  PutUSHORTNoSwapField(Frame, ICMP_CheckSumOffset, CalculateChecksum(&Frame->Data[ICMP_TypeCodeOffset], ICMPSize));
  EMAC->InterfaceSendFrame(Frame);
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
  ULONG NextHop;
  if (!ChooseNextHop(IPLayerInstance, IPAddress, NextHop)) return;  // no route
  USHORT TextSize = StrLen(Data);
  if (TextSize > MaxPingTextSize) return;  // does not fit one frame
  USHORT ICMPDataSize = TextSize + 4;      // identifier and sequence number

  EMACInstanceRecT* EMAC = IPLayerInstance->InterfaceInstance;
  PtrOSFrameRecT Frame = EMAC->InterfaceAllocFrameMemory(AnyFrameSize);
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
