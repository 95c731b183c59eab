// ARP: the neighbour cache in the IP layer instance and the protocol
// exchanges. Replies and requests go straight to the interface.
#include "net/arpservice.h"

#include "frames/frameutil.h"

static const UCHAR Broadcast[EthMACAddressSize] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
static const UCHAR NoMACAddress[EthMACAddressSize] = {0, 0, 0, 0, 0, 0};

constexpr USHORT ARPOffset = EtherPackedHeaderRecTSize;  // the packet follows the Ethernet header

PtrARPTableElementRecT LocateMACForIP(PtrIPLayerInstanceRecT IPLayerInstance, ULONG IPAddress) {
  for (USHORT i = 0; i < ARPTableSize; i++) {
    PtrARPTableElementRecT Entry = &IPLayerInstance->ARPTable[i];
    if (Entry->ValidElement != 0 && Entry->IPAddress == IPAddress) {
      Entry->LifeTime = StandardLifeTime;  // a lookup is a use
      return Entry;
    }
  }
  return NIL;
}

// Inserts a pair unless the address is known already (the known MAC address
// stays). A full table gives up the entry with the smallest lifetime.
static void AddARPTabElement(PtrIPLayerInstanceRecT IPLayerInstance, const UCHAR* MACAddress, ULONG IPAddress) {
  ARPTableElementRecT* Table = IPLayerInstance->ARPTable;
  for (USHORT i = 0; i < ARPTableSize; i++)
    if (Table[i].ValidElement != 0 && Table[i].IPAddress == IPAddress) return;

  PtrARPTableElementRecT Entry = NIL;
  for (USHORT i = 0; i < ARPTableSize; i++) {
    if (Table[i].ValidElement == 0) {
      Entry = &Table[i];
      break;
    }
  }
  if (Entry == NIL) {
    Entry = &Table[0];
    for (USHORT i = 1; i < ARPTableSize; i++)
      if (Table[i].LifeTime < Entry->LifeTime) Entry = &Table[i];
    Entry->ValidElement = 0;
  }
  for (USHORT i = 0; i < EthMACAddressSize; i++) Entry->MACAddress[i] = MACAddress[i];
  Entry->ValidElement = 1;
  Entry->LifeTime = StandardLifeTime;
  Entry->IPAddress = IPAddress;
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
  PtrOSFrameRecT Frame = EMAC->InterfaceAllocFrameMemory(8);
  if (Frame == NIL) return;
  // Addressed to the sender named in the ARP body, not the Ethernet source.
  StartEthFrame(Frame, ARPPacked->SenderMACAddress, EMAC->InterfaceMACAddress, FRAME_ARP);
  AddARPPacket(IPLayerInstance, Frame, ARP_response, ARPPacked->SenderMACAddress, ARPPacked->SenderIPAddress);
  EMAC->InterfaceSendFrame(Frame);
  EMAC->InterfaceDeallocFrameMemory(Frame);
}

static void RecvARPResponse(PtrIPLayerInstanceRecT IPLayerInstance, const ARPHeaderRecT* ARPPacked) {
  AddARPTabElement(IPLayerInstance, ARPPacked->SenderMACAddress, ARPPacked->SenderIPAddress);
}

void PrepareARPRequest(PtrIPLayerInstanceRecT IPLayerInstance, ULONG DestIPAddress) {
  EMACInstanceRecT* EMAC = IPLayerInstance->InterfaceInstance;
  PtrOSFrameRecT Frame = EMAC->InterfaceAllocFrameMemory(8);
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

  switch (ARPPacked.Operation) {
    case ARP_request:
      // The requester is not learned.
      if (ARPPacked.TargetIPAddress == IPLayerInstance->MyLocalIPAddress)
        SendARPResponse(IPLayerInstance, &ARPPacked);
      break;
    case ARP_response:
      // Every reply is learned, asked for or not.
      RecvARPResponse(IPLayerInstance, &ARPPacked);
      break;
    default:  // RARP and unknown operations
      break;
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
