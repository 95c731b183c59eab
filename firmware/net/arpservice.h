// ARP for Ethernet and IPv4: the neighbour cache held in the IP layer
// instance, answering requests for the own address, learning from replies,
// asking for unknown next hops and ageing the cache.
#pragma once

#include "util/types.h"
#include "net/ipservice.h"

constexpr USHORT StandardLifeTime = 1280;   // IP time events an entry lives after its last use
constexpr ULONG ARPRequestHoldTicks = 209;  // 209 ticks of 4.8 ms, just over a second between requests
constexpr USHORT ARPRequestMemorySize = 8;  // next hops asked for within the last second

// The Ethernet broadcast address, FF:FF:FF:FF:FF:FF: the destination of every
// ARP request and of IP broadcasts. Even, as every MAC address the frames
// are built from.
alignas(2) extern const UCHAR Broadcast[EthMACAddressSize];

constexpr USHORT ARP_request = 1;
constexpr USHORT ARP_response = 2;
constexpr USHORT RARP_request = 3;
constexpr USHORT RARP_response = 4;

constexpr USHORT ARPHeaderRecTSize = 28;  // bytes of an ARP packet on the wire
constexpr USHORT EthHardwType = 1;
constexpr USHORT IP_HLen_PLen = 0x0604;  // hardware length 6, protocol length 4

// Offsets within the ARP packet, which starts right after the Ethernet header.
constexpr USHORT HardwareTypeOffset = 0;
constexpr USHORT ProtocolTypeOffset = 2;
constexpr USHORT AddressLengthOffset = 4;
constexpr USHORT OperationOffset = 6;
constexpr USHORT SenderMACAddressOffset = 8;
constexpr USHORT SenderIPAddressOffset = 14;
constexpr USHORT TargetMACAddressOffset = 18;
constexpr USHORT TargerIPAddressOffset = 24;

// Shortest frame that holds a whole ARP packet.
constexpr ULONG ARPFrameSize = EtherPackedHeaderRecTSize + ARPHeaderRecTSize;
static_assert(ARPFrameSize == 42, "Ethernet header and ARP packet");

// One received ARP packet, unpacked into host order.
typedef struct _ARPHeaderRec {
  USHORT HardwareType;
  USHORT ProtocolType;
  USHORT AddressLength;  // hardware length in the high byte, protocol length in the low byte
  USHORT Operation;
  UCHAR SenderMACAddress[EthMACAddressSize];
  ULONG SenderIPAddress;
  UCHAR TargetMACAddress[EthMACAddressSize];
  ULONG TargetIPAddress;
} ARPHeaderRecT;
typedef ARPHeaderRecT* PtrARPHeaderRecT;

// Valid cache entry for IPAddress, its lifetime renewed; NIL if none.
PtrARPTableElementRecT LocateMACForIP(PtrIPLayerInstanceRecT IPLayerInstance, ULONG IPAddress);
// Broadcasts one ARP request for DestIPAddress (nothing if no frame is free).
void PrepareARPRequest(PtrIPLayerInstanceRecT IPLayerInstance, ULONG DestIPAddress);
// TRUE if no request for IPAddress went out within ARPRequestHoldTicks; the
// request then counts as sent now. FALSE also when ARPRequestMemorySize
// other next hops were asked for within that time, and for address 0.
UCHAR ARPRequestAllowed(ULONG IPAddress);
// Forgets every request time (IP layer set-up).
void ClearARPRequestTimes(void);
// Receiver of ARP frames (the instance's ARPProcessService).
void ProcessARPPacked(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame);
// Ages every valid entry by one IP time event (the instance's DiagARPTableService).
void DiagARPTable(PtrIPLayerInstanceRecT IPLayerInstance);
void DelARPTableElement(PtrIPLayerInstanceRecT IPLayerInstance, ULONG IPAddress);
void DelARPTable(PtrIPLayerInstanceRecT IPLayerInstance);
