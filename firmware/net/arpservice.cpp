// ARP: the neighbour cache in the IP layer instance and the protocol
// exchanges. Replies and requests go straight to the interface.
#include "net/arpservice.h"

#include "frames/frameutil.h"
#include "util/systime.h"

alignas(2) const UCHAR Broadcast[EthMACAddressSize] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
alignas(2) static const UCHAR NoMACAddress[EthMACAddressSize] = {0, 0, 0, 0, 0, 0};

constexpr USHORT ARPOffset = EtherPackedHeaderRecTSize;  // the packet follows the Ethernet header

// When a request for a next hop last went out, in ticks of the system time.
// Address 0 (never a next hop) marks a free entry.
typedef struct _ARPRequestTimeRec {
  ULONG IPAddress;
  ULONG Time;
} ARPRequestTimeRecT;

static ARPRequestTimeRecT ARPRequestTimes[ARPRequestMemorySize];

static PtrARPTableElementRecT FindARPTabElement(PtrIPLayerInstanceRecT IPLayerInstance, ULONG IPAddress) {
  for (ULONG i = 0; i < ARPTableSize; i++) {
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
  CopyMACAddress(Entry->MACAddress, MACAddress);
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
  for (ULONG i = 0; i < ARPTableSize; i++) {
    if (Table[i].ValidElement == 0) {
      Entry = &Table[i];
      break;
    }
  }
  if (Entry == NIL) {
    for (ULONG i = 0; i < ARPTableSize; i++) {
      // Asked only of an entry that would become the candidate.
      if (Entry != NIL && Table[i].LifeTime >= Entry->LifeTime) continue;
      if (IPLayerInstance->NextHopInUseService(IPLayerInstance, Table[i].IPAddress) == TRUE) continue;
      Entry = &Table[i];
    }
    if (Entry == NIL) return;
  }
  SetARPTabElement(Entry, MACAddress, IPAddress);
}

// Sends an Ethernet/IPv4 ARP frame from the own addresses to
// EthDestination, asking or answering TargetMACAddress and TargetIPAddress
// (every MAC address even), in a pool frame of its own; nothing when no
// frame is free.
static void SendARPFrame(PtrIPLayerInstanceRecT IPLayerInstance, USHORT Operation, const UCHAR* EthDestination,
                         const UCHAR* TargetMACAddress, ULONG TargetIPAddress) {
  EMACInstanceRecT* EMAC = IPLayerInstance->InterfaceInstance;
  PtrOSFrameRecT Frame = EMAC->InterfaceAllocFrameMemory(AnyFrameSize);
  if (Frame == NIL) return;
  const UCHAR* Own = EMAC->InterfaceMACAddress;
  UCHAR* D = Frame->Data;
  UCHAR* P = &D[ARPOffset];
  CopyMACAddress(&D[DestinMACAddressOffset], EthDestination);
  CopyMACAddress(&D[SourceMACAddressOffset], Own);
  PutNetUSHORT(&D[LengthOrTypeOffset], FRAME_ARP);
  PutNetUSHORT(&P[HardwareTypeOffset], EthHardwType);
  PutNetUSHORT(&P[ProtocolTypeOffset], FRAME_IP);
  PutNetUSHORT(&P[AddressLengthOffset], IP_HLen_PLen);
  PutNetUSHORT(&P[OperationOffset], Operation);
  CopyMACAddress(&P[SenderMACAddressOffset], Own);
  PutNetULONG(&P[SenderIPAddressOffset], IPLayerInstance->MyLocalIPAddress);
  CopyMACAddress(&P[TargetMACAddressOffset], TargetMACAddress);
  PutNetULONG(&P[TargerIPAddressOffset], TargetIPAddress);
  Frame->Length = ARPFrameSize;
  Frame->Index = 0;
  EMAC->InterfaceSendFrame(Frame);
  EMAC->InterfaceDeallocFrameMemory(Frame);
}
static_assert((ARPOffset + SenderMACAddressOffset) % 2 == 0 && (ARPOffset + TargetMACAddressOffset) % 2 == 0,
              "the ARP packet's MAC addresses are even in the frame");

UCHAR ARPRequestAllowed(ULONG IPAddress) {
  ULONG Now = GetSysTimeInstance()->GeneralTimerConter;
  ARPRequestTimeRecT* Free = NIL;
  for (ULONG i = 0; i < ARPRequestMemorySize; i++) {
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
  for (ULONG i = 0; i < ARPRequestMemorySize; i++) ARPRequestTimes[i].IPAddress = 0;
}

void PrepareARPRequest(PtrIPLayerInstanceRecT IPLayerInstance, ULONG DestIPAddress) {
  SendARPFrame(IPLayerInstance, ARP_request, Broadcast, NoMACAddress, DestIPAddress);
}

// The packet is read in place: the fixed part (hardware type, protocol
// type, both lengths) as it lies in the frame, the sender's MAC address
// where it is (even in the frame).
void ProcessARPPacked(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame) {
  if (Frame->Length < ARPFrameSize) return;  // not a whole packet
  const UCHAR* P = &Frame->Data[ARPOffset];
  if (NetUSHORT(&P[HardwareTypeOffset]) != EthHardwType || NetUSHORT(&P[ProtocolTypeOffset]) != FRAME_IP ||
      NetUSHORT(&P[AddressLengthOffset]) != IP_HLen_PLen)
    return;
  ULONG Operation = NetUSHORT(&P[OperationOffset]);
  if (Operation != ARP_request && Operation != ARP_response) return;  // RARP and unknown

  const UCHAR* SenderMACAddress = &P[SenderMACAddressOffset];
  ULONG SenderIPAddress = NetULONG(&P[SenderIPAddressOffset]);
  // Merge (RFC 826): a known sender takes the MAC address it now announces,
  // request or reply, so a host that changed its card, or an address that
  // moved to another host (a gratuitous request or reply), is reached.
  UCHAR Merged = UpdateARPTabElement(IPLayerInstance, SenderMACAddress, SenderIPAddress);
  if (Operation == ARP_request) {
    // A requester that is not known is not learned.
    if (NetULONG(&P[TargerIPAddressOffset]) == IPLayerInstance->MyLocalIPAddress)
      // Addressed to the sender named in the ARP body, not the Ethernet source.
      SendARPFrame(IPLayerInstance, ARP_response, SenderMACAddress, SenderMACAddress, SenderIPAddress);
  } else if (Merged == FALSE) {
    // Every reply is learned, asked for or not.
    AddARPTabElement(IPLayerInstance, SenderMACAddress, SenderIPAddress);
  }
}

void DiagARPTable(PtrIPLayerInstanceRecT IPLayerInstance) {
  for (ULONG i = 0; i < ARPTableSize; i++) {
    PtrARPTableElementRecT Entry = &IPLayerInstance->ARPTable[i];
    if (Entry->ValidElement == 0) continue;
    USHORT Left = Entry->LifeTime;
    Entry->LifeTime = Left - 1;
    if (Left == 0) Entry->ValidElement = 0;
  }
}

void DelARPTableElement(PtrIPLayerInstanceRecT IPLayerInstance, ULONG IPAddress) {
  for (ULONG i = 0; i < ARPTableSize; i++) {
    PtrARPTableElementRecT Entry = &IPLayerInstance->ARPTable[i];
    if (Entry->ValidElement != 0 && Entry->IPAddress == IPAddress) {
      Entry->ValidElement = 0;
      return;
    }
  }
}

void DelARPTable(PtrIPLayerInstanceRecT IPLayerInstance) {
  for (ULONG i = 0; i < ARPTableSize; i++) IPLayerInstance->ARPTable[i].ValidElement = 0;
}
