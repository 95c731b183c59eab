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

// Echo reply to a request, built in the request's own frame: the Ethernet
// and IPv4 headers are written anew for the way back, type and code become
// 0, and identifier, sequence number and data stay where they arrived. The
// reply so carries exactly the request's TotalLength, from received bytes
// only. A request without a whole 8-byte echo header, or whose checksum
// does not verify (damaged data must not come back looking good), gets none.
// The reply's checksum is the request's, updated for the changed type: the
// data is not summed a second time. Where the update gives 0, the data may
// be all zero, whose sum gives 0xFFFF: then it is summed after all.
static void SendICMPEcho(PtrIPLayerInstanceRecT IPLayerInstance, IPHeaderRecT* IPHeader, PtrOSFrameRecT Frame) {
  if (IPHeader->TotalLength < IPHeaderSize + ICMPEchoHeaderSize) return;
  USHORT ICMPSize = IPHeader->TotalLength - IPHeaderSize;
  UCHAR* ICMPMessage = &Frame->Data[ICMP_TypeCodeOffset];
  if (CalculateChecksum(ICMPMessage, ICMPSize) != 0) return;

  EMACInstanceRecT* EMAC = IPLayerInstance->InterfaceInstance;
  // Back to the request's Ethernet source: copied before the own address
  // takes its place.
  StartIPFrame(Frame, &Frame->Data[SourceMACAddressOffset], EMAC->InterfaceMACAddress, Prot_ICMP,
               IPLayerInstance->MyLocalIPAddress, IPHeader->SourceIPAddress, ICMPSize);
  Frame->Length = EtherPackedHeaderRecTSize + IPHeader->TotalLength;  // Ethernet padding left out
  USHORT Checksum = UpdateChecksum(GetUSHORTSwapField(Frame, ICMP_CheckSumOffset), ICMP_EchoReq, ICMP_EchoReply);
  PutUSHORTSwapField(Frame, ICMP_TypeCodeOffset, ICMP_EchoReply);
  if (Checksum == 0) {
    PutUSHORTNoSwapField(Frame, ICMP_CheckSumOffset, 0);
    Checksum = SwapBytes(CalculateChecksum(ICMPMessage, ICMPSize));
  }
  PutUSHORTSwapField(Frame, ICMP_CheckSumOffset, Checksum);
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
  StartIPFrame(Frame, NIL, EMAC->InterfaceMACAddress, Prot_ICMP, IPLayerInstance->MyLocalIPAddress, IPAddress,
               ICMPDataSize + ICMPHeaderSize);
  UCHAR* ICMPMessage = &Frame->Data[ICMP_TypeCodeOffset];
  PutNetUSHORT(ICMPMessage, ICMP_EchoReq);
  PutNetUSHORT(ICMPMessage + 2, 0);
  PutNetUSHORT(ICMPMessage + 4, ICMPPingIdentifier);
  PutNetUSHORT(ICMPMessage + 6, ICMPPingSequenceNo);
  PutByteArrayField(Frame, ICMP_TypeCodeOffset + ICMPEchoHeaderSize, Data, TextSize);
  Frame->Length = ICMP_TypeCodeOffset + ICMPEchoHeaderSize + TextSize;
  PutUSHORTNoSwapField(Frame, ICMP_CheckSumOffset,
                       CalculateChecksum(&Frame->Data[ICMP_TypeCodeOffset], ICMPDataSize + ICMPHeaderSize));
  IPLayerInstance->SendIPPackedService(IPLayerInstance, Frame, NextHop);
  EMAC->InterfaceDeallocFrameMemory(Frame);
}
