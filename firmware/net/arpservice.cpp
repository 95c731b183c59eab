// ARP: the neighbour cache in the IP layer instance and the protocol
// exchanges. Replies and requests go straight to the interface.
#include "net/arpservice.h"

#include "frames/frameutil.h"
#include "util/systime.h"

const UCHAR Broadcast[EthMACAddressSize] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
static const UCHAR NoMACAddress[EthMACAddressSize] = {0, 0, 0, 0, 0, 0};

constexpr USHORT ARPOffset = EtherPackedHeaderRecTSize;  // the packet follows the Ethernet header

// When a request for a next hop last went out, in ticks of the system time.
// Address 0 (never a next hop) marks a free entry.
typedef struct _ARPRequestTimeRec {
  ULONG IPAddress;
  ULONG Time;
} ARPRequestTimeRecT;

static ARPRequestTimeRecT ARPRequestTimes[ARPRequestMemorySize];

static PtrARPTableElementRecT FindARPTabElement(PtrIPLayerInstanceRecT IPLayerInstance, ULONG IPAddress) {
  for (USHORT i = 0; i < ARPTableSize; i++) {
    PtrARPTableElementRecT Entry = &IPLayerInstance->ARPTable[i];
    if (Entry->ValidElement != 0 && Entry->IPAddress == IPAddress) return Entry;
  }
  return NIL;
}

PtrARPTableElementRecT LocateMACForIP(PtrIPLayerInstanceRecT IPLayerInstance, ULONG IPAddress) {
  PtrARPTableElementRecT Entry = FindARPTabElement(IPLayerInstance, IPAddress);
  if (Entry != NIL) Entry->LifeTime = StandardLifeTime;  // a lookup is a use
  return Entry;
}

static void SetARPTabElement(PtrARPTableElementRecT Entry, const UCHAR* MACAddress, ULONG IPAddress) {
  for (USHORT i = 0; i < EthMACAddressSize; i++) Entry->MACAddress[i] = MACAddress[i];
  Entry->ValidElement = 1;
  Entry->LifeTime = StandardLifeTime;
  Entry->IPAddress = IPAddress;
}

// A known address takes the given MAC address and is renewed. Returns
// FALSE if the address is unknown.
static UCHAR UpdateARPTabElement(PtrIPLayerInstanceRecT IPLayerInstance, const UCHAR* MACAddress, ULONG IPAddress) {
  PtrARPTableElementRecT Entry = FindARPTabElement(IPLayerInstance, IPAddress);
  if (Entry == NIL) return FALSE;
  SetARPTabElement(Entry, MACAddress, IPAddress);
  return TRUE;
}

// Inserts a pair whose address is not in the table. A full table gives up
// the entry with the smallest lifetime (the lowest index on ties) among
// those whose address is not a next hop in use: ARP from other addresses,
// at any rate, never pushes out the gateway, the client's next hop or one a
// parked frame waits for. When every entry is in use the pair is not learned.
static void AddARPTabElement(PtrIPLayerInstanceRecT IPLayerInstance, const UCHAR* MACAddress, ULONG IPAddress) {
  ARPTableElementRecT* Table = IPLayerInstance->ARPTable;
  PtrARPTableElementRecT Entry = NIL;
  for (USHORT i = 0; i < ARPTableSize; i++) {
    if (Table[i].ValidElement == 0) {
      Entry = &Table[i];
      break;
    }
  }
  if (Entry == NIL) {
    for (USHORT i = 0; i < ARPTableSize; i++) {
      // Asked only of an entry that would become the candidate.
      if (Entry != NIL && Table[i].LifeTime >= Entry->LifeTime) continue;
      if (IPLayerInstance->NextHopInUseService(IPLayerInstance, Table[i].IPAddress) == TRUE) continue;
      Entry = &Table[i];
    }
    if (Entry == NIL) return;
  }
  SetARPTabElement(Entry, MACAddress, IPAddress);
}

// Appends an Ethernet/IPv4 ARP packet from the own addresses.
static void AddARPPacket(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame, USHORT Operation,
                         const UCHAR* TargetMACAddress, ULONG TargetIPAddress) {
  AddUSHORTSwapField(Frame, EthHardwType);
  AddUSHORTSwapField(Frame, FRAME_IP);
  AddUSHORTSwapField(Frame, IP_HLen_PLen);
  AddUSHORTSwapField(Frame, Operation);
  AddByteArrayField(Frame, IPLayerInstance->InterfaceInstance->InterfaceMACAddress, EthMACAddressSize);
  AddULONGSwapField(Frame, IPLayerInstance->MyLocalIPAddress);
  AddByteArrayField(Frame, TargetMACAddress, EthMACAddressSize);
  AddULONGSwapField(Frame, TargetIPAddress);
}

static void SendARPResponse(PtrIPLayerInstanceRecT IPLayerInstance, const ARPHeaderRecT* ARPPacked) {
  EMACInstanceRecT* EMAC = IPLayerInstance->InterfaceInstance;
  PtrOSFrameRecT Frame = EMAC->InterfaceAllocFrameMemory(AnyFrameSize);
  if (Frame == NIL) return;
  // Addressed to the sender named in the ARP body, not the Ethernet source.
  StartEthFrame(Frame, ARPPacked->SenderMACAddress, EMAC->InterfaceMACAddress, FRAME_ARP);
  AddARPPacket(IPLayerInstance, Frame, ARP_response, ARPPacked->SenderMACAddress, ARPPacked->SenderIPAddress);
  EMAC->InterfaceSendFrame(Frame);
  EMAC->InterfaceDeallocFrameMemory(Frame);
}

UCHAR ARPRequestAllowed(ULONG IPAddress) {
  ULONG Now = GetSysTimeInstance()->GeneralTimerConter;
  ARPRequestTimeRecT* Free = NIL;
  for (USHORT i = 0; i < ARPRequestMemorySize; i++) {
    ARPRequestTimeRecT* Request = &ARPRequestTimes[i];
    if (Now - Request->Time >= ARPRequestHoldTicks) Request->IPAddress = 0;  // wrap-safe age
    if (Request->IPAddress == IPAddress) return FALSE;
    if (Request->IPAddress == 0 && Free == NIL) Free = Request;
  }
  if (Free == NIL) return FALSE;
  Free->IPAddress = IPAddress;
  Free->Time = Now;
  return TRUE;
}

void ClearARPRequestTimes(void) {
  for (USHORT i = 0; i < ARPRequestMemorySize; i++) ARPRequestTimes[i].IPAddress = 0;
}

void PrepareARPRequest(PtrIPLayerInstanceRecT IPLayerInstance, ULONG DestIPAddress) {
  EMACInstanceRecT* EMAC = IPLayerInstance->InterfaceInstance;
  PtrOSFrameRecT Frame = EMAC->InterfaceAllocFrameMemory(AnyFrameSize);
  if (Frame == NIL) return;
  StartEthFrame(Frame, Broadcast, EMAC->InterfaceMACAddress, FRAME_ARP);
  AddARPPacket(IPLayerInstance, Frame, ARP_request, NoMACAddress, DestIPAddress);
  EMAC->InterfaceSendFrame(Frame);
  EMAC->InterfaceDeallocFrameMemory(Frame);
}

void ProcessARPPacked(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame) {
  if (Frame->Length < ARPFrameSize) return;  // not a whole packet
  ARPHeaderRecT ARPPacked;
  ARPPacked.HardwareType = GetUSHORTSwapField(Frame, ARPOffset + HardwareTypeOffset);
  ARPPacked.ProtocolType = GetUSHORTSwapField(Frame, ARPOffset + ProtocolTypeOffset);
  ARPPacked.AddressLength = GetUSHORTSwapField(Frame, ARPOffset + AddressLengthOffset);
  ARPPacked.Operation = GetUSHORTSwapField(Frame, ARPOffset + OperationOffset);
  GetByteArrayField(ARPPacked.SenderMACAddress, Frame, ARPOffset + SenderMACAddressOffset, EthMACAddressSize);
  ARPPacked.SenderIPAddress = GetULONGSwapField(Frame, ARPOffset + SenderIPAddressOffset);
  GetByteArrayField(ARPPacked.TargetMACAddress, Frame, ARPOffset + TargetMACAddressOffset, EthMACAddressSize);
  ARPPacked.TargetIPAddress = GetULONGSwapField(Frame, ARPOffset + TargerIPAddressOffset);

  if (ARPPacked.HardwareType != EthHardwType || ARPPacked.ProtocolType != FRAME_IP ||
      ARPPacked.AddressLength != IP_HLen_PLen)
    return;

  if (ARPPacked.Operation != ARP_request && ARPPacked.Operation != ARP_response) return;  // RARP and unknown

  // Merge (RFC 826): a known sender takes the MAC address it now announces,
  // request or reply, so a host that changed its card, or an address that
  // moved to another host (a gratuitous request or reply), is reached.
  UCHAR Merged = UpdateARPTabElement(IPLayerInstance, ARPPacked.SenderMACAddress, ARPPacked.SenderIPAddress);
  if (ARPPacked.Operation == ARP_request) {
    // A requester that is not known is not learned.
    if (ARPPacked.TargetIPAddress == IPLayerInstance->MyLocalIPAddress) SendARPResponse(IPLayerInstance, &ARPPacked);
  } else if (Merged == FALSE) {
    // Every reply is learned, asked for or not.
    AddARPTabElement(IPLayerInstance, ARPPacked.SenderMACAddress, ARPPacked.SenderIPAddress);
  }
}

void DiagARPTable(PtrIPLayerInstanceRecT IPLayerInstance) {
  for (USHORT i = 0; i < ARPTableSize; i++) {
    PtrARPTableElementRecT Entry = &IPLayerInstance->ARPTable[i];
    if (Entry->ValidElement == 0) continue;
    USHORT Left = Entry->LifeTime;
    Entry->LifeTime = Left - 1;
    if (Left == 0) Entry->ValidElement = 0;
  }
}

void DelARPTableElement(PtrIPLayerInstanceRecT IPLayerInstance, ULONG IPAddress) {
  for (USHORT i = 0; i < ARPTableSize; i++) {
    PtrARPTableElementRecT Entry = &IPLayerInstance->ARPTable[i];
    if (Entry->ValidElement != 0 && Entry->IPAddress == IPAddress) {
      Entry->ValidElement = 0;
      return;
    }
  }
}

void DelARPTable(PtrIPLayerInstanceRecT IPLayerInstance) {
  for (USHORT i = 0; i < ARPTableSize; i++) IPLayerInstance->ARPTable[i].ValidElement = 0;
}
