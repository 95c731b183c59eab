// UDP: layer instance, socket table shared by all instances, and datagram
// receive and send. Received data is handed to the handlers in place.
#include "net/udpservice.h"

#include "frames/frameutil.h"
#include "net/arpservice.h"

// Sockets are pointers into this fixed table, so nothing is allocated dynamically and a slot's
// address is the socket's identity. A slot keeps its old contents after release; only the matching
// entry in UDPSocketSwitch tells whether they count.
static UDPSocketDescriptionRecT UDPSocketArray[SocketArraySize];
static UCHAR UDPSocketSwitch[SocketArraySize];  // 1 while the socket is handed out
static UDPLayerInstanceRecT LocalUDPLayerInstance;

static void ProcessUDPPacked(PtrIPLayerInstanceRecT IPLayerInstance, IPHeaderRecT* IPHeader, PtrOSFrameRecT Frame);

// The default handler after set-up: the datagram vanishes.
static void KillUDPData(ULONG, USHORT, ULONG, USHORT, void*, USHORT) {}

// Tells the IP layer's receive filter which ports a handler serves: every
// one when a default handler other than the one that lets datagrams vanish
// is set, else those of the listening sockets with a handler. A port that
// shares its byte with a served one (the same number mod 256) still reaches
// ProcessUDPPacked, which sorts it out.
static void UpdatePortsServed(PtrUDPLayerInstanceRecT UDPLayerInstance) {
  UCHAR* Served = UDPLayerInstance->IPLayerInstance->UDPPortsServed;
  AnyUDPRecvEventServProcT Default = UDPLayerInstance->DefaultListenService;
  UCHAR Every = Default != NIL && Default != KillUDPData ? TRUE : FALSE;
  for (ULONG i = 0; i < UDPPortsServedSize; i++) Served[i] = Every;
  for (PtrUDPSocketDescriptionRecT s = UDPLayerInstance->ListenSocketTopEntry; s != NIL; s = s->NextSocketLink)
    if (s->ListenService != NIL) Served[UDPPortSlot(s->ListenPortNo)] = TRUE;
}

// ---- instance ----------------------------------------------------------------------------

void UDPInitInstance(PtrUDPLayerInstanceRecT UDPLayerInstance, PtrIPLayerInstanceRecT IPLayerInstance) {
  UDPLayerInstance->IPLayerInstance = IPLayerInstance;
  UDPLayerInstance->DefaultListenService = KillUDPData;
  UDPLayerInstance->ListenSocketTopEntry = NIL;
  UDPLayerInstance->LastLocalPort = AutoIncrementUDPPortNoLoBound;
  IPLayerInstance->UDPProcessService = ProcessUDPPacked;
  IPLayerInstance->UDPInstanceEntry = UDPLayerInstance;
  // The table is shared: every socket of every instance becomes free.
  for (ULONG i = 0; i < SocketArraySize; i++) UDPSocketSwitch[i] = 0;
  UpdatePortsServed(UDPLayerInstance);
}

// There is a single static record behind this call, so calling it again sets up the same instance
// anew, drops its listen list and ties it to the IP instance given last.
PtrUDPLayerInstanceRecT StandardAddUDPInstance(PtrIPLayerInstanceRecT IPLayerInstance) {
  UDPInitInstance(&LocalUDPLayerInstance, IPLayerInstance);
  return &LocalUDPLayerInstance;
}

PtrUDPLayerInstanceRecT GetUDPInstance(PtrUDPSocketDescriptionRecT UDPSocket) {
  return UDPSocket->UDPLayerInstanceLink;
}

PtrIPLayerInstanceRecT GetIPInstanceFromUDPInstance(PtrUDPLayerInstanceRecT UDPLayerInstance) {
  return UDPLayerInstance->IPLayerInstance;
}

// ---- ports and sockets -----------------------------------------------------------------------

// TRUE if no busy socket of any instance holds PortNo.
static USHORT CheckUnique(PtrUDPLayerInstanceRecT, USHORT PortNo) {
  for (ULONG i = 0; i < SocketArraySize; i++)
    if (UDPSocketSwitch[i] != 0 && UDPSocketArray[i].ListenPortNo == PortNo) return FALSE;
  return TRUE;
}

// Next free automatic port, rising through 2048..4095 and wrapping. Ends
// within nine draws: at most eight numbers are held.
static USHORT AllocUDPPortN(PtrUDPLayerInstanceRecT UDPLayerInstance) {
  for (;;) {
    USHORT PortNo = UDPLayerInstance->LastLocalPort;
    USHORT Next = PortNo + 1;
    // The counter moves on even if the candidate turns out to be taken, so the next pass tries
    // another number. After 4095, Next is 4096, above the upper bound, and the counter returns to
    // 2048.
    UDPLayerInstance->LastLocalPort = Next > AutoIncrementUDPPortNoUpBound ? AutoIncrementUDPPortNoLoBound : Next;
    if (CheckUnique(UDPLayerInstance, PortNo) == TRUE) return PortNo;
  }
}

PtrUDPSocketDescriptionRecT AllocateUDPSocket(PtrUDPLayerInstanceRecT UDPLayerInstance) {
  for (ULONG i = 0; i < SocketArraySize; i++) {
    if (UDPSocketSwitch[i] != 0) continue;
    PtrUDPSocketDescriptionRecT Socket = &UDPSocketArray[i];
    UDPSocketSwitch[i] = 1;  // busy first: its old port counts as taken in the draw
    Socket->NextSocketLink = NIL;
    Socket->UDPLayerInstanceLink = UDPLayerInstance;
    Socket->ListenService = NIL;
    Socket->ListenPortNo = AllocUDPPortN(UDPLayerInstance);
    return Socket;
  }
  return NIL;
}

PtrUDPSocketDescriptionRecT CreateUDPSocket(PtrUDPLayerInstanceRecT UDPLayerInstance) {
  return AllocateUDPSocket(UDPLayerInstance);
}

void DeallocateUDPSocket(PtrUDPSocketDescriptionRecT UDPSocket) {
  PtrUDPLayerInstanceRecT Instance = UDPSocket->UDPLayerInstanceLink;
  PtrUDPSocketDescriptionRecT Top = Instance->ListenSocketTopEntry;
  if (Top != NIL) {
    if (Top == UDPSocket) {
      Instance->ListenSocketTopEntry = UDPSocket->NextSocketLink;
    } else {
      for (PtrUDPSocketDescriptionRecT s = Top; s->NextSocketLink != NIL; s = s->NextSocketLink) {
        if (s->NextSocketLink == UDPSocket) {
          s->NextSocketLink = UDPSocket->NextSocketLink;
          break;
        }
      }
    }
  }
  for (ULONG i = 0; i < SocketArraySize; i++) {
    if (&UDPSocketArray[i] == UDPSocket) {
      UDPSocketSwitch[i] = 0;
      break;
    }
  }
  UpdatePortsServed(Instance);
}

USHORT BindUDPSocket(PtrUDPSocketDescriptionRecT UDPSocket, USHORT PortNo) {
  if (PortNo == UDPSocket->ListenPortNo) return UDP_BindPortOK;
  if (CheckUnique(UDPSocket->UDPLayerInstanceLink, PortNo) == TRUE) {
    UDPSocket->ListenPortNo = PortNo;
    UpdatePortsServed(UDPSocket->UDPLayerInstanceLink);
    return UDP_BindPortOK;
  }
  return UDP_BindPortDupl;
}

void SetUDPListen(PtrUDPSocketDescriptionRecT UDPSocket, SocketUDPRecvEventServProcT UDPDataConsumer) {
  UDPSocket->ListenService = UDPDataConsumer;
  PtrUDPLayerInstanceRecT Instance = UDPSocket->UDPLayerInstanceLink;
  // Linking a socket twice would close the list into a loop.
  bool Listed = false;
  for (PtrUDPSocketDescriptionRecT s = Instance->ListenSocketTopEntry; s != NIL; s = s->NextSocketLink)
    if (s == UDPSocket) Listed = true;
  if (!Listed) {
    UDPSocket->NextSocketLink = Instance->ListenSocketTopEntry;
    Instance->ListenSocketTopEntry = UDPSocket;
  }
  UpdatePortsServed(Instance);
}

void SetDefaultUDPListen(PtrUDPLayerInstanceRecT UDPLayerInstance, AnyUDPRecvEventServProcT DefaultUDPDataConsumer) {
  UDPLayerInstance->DefaultListenService = DefaultUDPDataConsumer;
  UpdatePortsServed(UDPLayerInstance);
}

// Matches on the port alone, not on the destination address. Unique ports mean that at most one
// entry fits.
static PtrUDPSocketDescriptionRecT LocateUDPListen(PtrUDPLayerInstanceRecT UDPLayerInstance, USHORT UDPPortNo) {
  for (PtrUDPSocketDescriptionRecT s = UDPLayerInstance->ListenSocketTopEntry; s != NIL; s = s->NextSocketLink)
    if (s->ListenPortNo == UDPPortNo) return s;
  return NIL;
}

// ---- datagrams ---------------------------------------------------------------------------------

// A port field as a number, for passing on as USHORT without a truncation:
// an or of the two bytes, which the compiler knows fits 16 bits (a sum it
// does not). The high byte is read as volatile, or the compiler would make
// the pair one halfword load and a byte swap, four instructions longer.
static inline USHORT PortField(const UCHAR* P) {
  return static_cast<USHORT>((*static_cast<const volatile UCHAR*>(P) << 8) | P[1]);
}

// Checks one received datagram and hands its data to the socket listening
// on its port or to the default handler. The frame's cursor stands on the
// UDP header behind the 20-byte IPv4 header; the IP layer has checked
// TotalLength against the bytes received. A checksum is verified over the
// datagram as it arrived, its own field included: the sum is then zero.
static void ProcessUDPPacked(PtrIPLayerInstanceRecT IPLayerInstance, IPHeaderRecT* IPHeader, PtrOSFrameRecT Frame) {
  PtrUDPLayerInstanceRecT UDPLayerInstance = static_cast<PtrUDPLayerInstanceRecT>(IPLayerInstance->UDPInstanceEntry);
  UCHAR* UDPHeader = &Frame->Data[Frame->Index];
  ULONG UDPLength = UDPHeader[4] * 256u + UDPHeader[5];
  // No data, or longer than the datagram that carries it (this covers a
  // payload without a whole header).
  if (UDPLength <= UDPHeaderSize || UDPLength + IPHeaderSize > IPHeader->TotalLength) return;
  // 0: the sender computed none.
  if (*reinterpret_cast<const AliasUSHORT*>(UDPHeader + 6) != 0 &&
      CalculateSegmentChecksum(UDPHeader, Prot_UDP, UDPLength) != 0)
    return;

  USHORT SourcePortNo = PortField(UDPHeader);
  USHORT DestPortNo = PortField(UDPHeader + 2);
  UCHAR* UDPData = UDPHeader + UDPHeaderSize;
  USHORT UDPDataSize = static_cast<USHORT>(UDPLength - UDPHeaderSize);
  PtrUDPSocketDescriptionRecT Socket = LocateUDPListen(UDPLayerInstance, DestPortNo);
  if (Socket != NIL) {
    if (Socket->ListenService != NIL)
      Socket->ListenService(Socket, IPHeader->SourceIPAddress, SourcePortNo, IPHeader->DestinationIPAddress, DestPortNo,
                            UDPData, UDPDataSize);
  } else if (UDPLayerInstance->DefaultListenService != NIL) {
    UDPLayerInstance->DefaultListenService(IPHeader->SourceIPAddress, SourcePortNo, IPHeader->DestinationIPAddress,
                                           DestPortNo, UDPData, UDPDataSize);
  }
}

USHORT UDPSendData(PtrUDPSocketDescriptionRecT Socket, ULONG DestIPAddress, USHORT DestPortNo,
                   const void* DataBufferPtr, USHORT DataSize) {
  if (Socket == NIL || DataSize == 0) return UDP_SendFailed;
  if (DataSize > MaxUDPSegmentSize) return UDP_SendSegmentToBig;

  PtrIPLayerInstanceRecT IPLayerInstance = Socket->UDPLayerInstanceLink->IPLayerInstance;
  EMACInstanceRecT* EMAC = IPLayerInstance->InterfaceInstance;
  ULONG MyIPAddress = IPLayerInstance->MyLocalIPAddress;
  ULONG Mask = IPLayerInstance->MyLocalNetMask;

  UCHAR IsBroadcast = FALSE;
  ULONG NextHop = DestIPAddress;
  if (DestIPAddress == LimitedBroadcast) {
    IsBroadcast = TRUE;
  } else if (OnOwnSubnet(IPLayerInstance, DestIPAddress)) {    // its own next hop
    if ((DestIPAddress & ~Mask) == ~Mask) IsBroadcast = TRUE;  // subnet broadcast
  } else if (!ChooseNextHop(IPLayerInstance, DestIPAddress, NextHop)) {
    return UDP_SendRouteFailed;
  }

  PtrOSFrameRecT Frame = EMAC->InterfaceAllocFrameMemory(AnyFrameSize);
  if (Frame == NIL) return UDP_SendFailed;

  USHORT UDPLength = DataSize + UDPHeaderSize;
  StartIPFrame(Frame, NIL, EMAC->InterfaceMACAddress, Prot_UDP, MyIPAddress, DestIPAddress, UDPLength);
  UCHAR* UDPHeader = &Frame->Data[IPDataOffset];
  PutNetUSHORT(UDPHeader, Socket->ListenPortNo);
  PutNetUSHORT(UDPHeader + 2, DestPortNo);
  PutNetUSHORT(UDPHeader + 4, UDPLength);
  UDPHeader[6] = UDPHeader[7] = 0;  // the checksum, summed as 0
  PutByteArrayField(Frame, UDPDataOffset, DataBufferPtr, DataSize);
  Frame->Length = UDPDataOffset + DataSize;
  USHORT Checksum = CalculateSegmentChecksum(UDPHeader, Prot_UDP, UDPLength);
  if (Checksum == 0) Checksum = 0xFFFF;  // 0 would mean "no checksum"
  PutUSHORTNoSwapField(Frame, UDPChecksumOffset, Checksum);

  if (IsBroadcast == TRUE) {
    CopyMACAddress(&Frame->Data[DestinMACAddressOffset], Broadcast);
    EMAC->InterfaceSendFrame(Frame);
  } else {
    IPLayerInstance->SendIPPackedService(IPLayerInstance, Frame, NextHop);
  }
  EMAC->InterfaceDeallocFrameMemory(Frame);
  return UDP_SendOK;
}
