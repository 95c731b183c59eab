// IP layer: the instance record with its service table, the receive queue and
// dispatch, the routed send path with its send queue, and the IP timer.
#pragma once

#include "util/types.h"
#include "drivers/emacdriver.h"
#include "frames/ipmemservice.h"

// ---- constants ---------------------------------------------------------------
constexpr UCHAR Prot_ICMP = 1;
constexpr UCHAR Prot_TCP = 6;
constexpr UCHAR Prot_UDP = 17;
constexpr UCHAR IPV4 = 4;
constexpr UCHAR StandardServiceType = 0;
constexpr UCHAR StandardTTL = 64;
constexpr USHORT ARPTableSize = 8;
constexpr USHORT IPHeaderSize = 20;

// Frame offsets of the IPv4 header fields (14-byte Ethernet header first).
constexpr USHORT IPVersOffset = 14;
constexpr USHORT IPServiceTypeOffset = 15;
constexpr USHORT IPTotalLengthOffset = 16;
constexpr USHORT IPIdentificationOffset = 18;
constexpr USHORT IPFragmentOffsOffset = 20;
constexpr USHORT IPTTLOffset = 22;
constexpr USHORT IPProtocolOffset = 23;
constexpr USHORT IPHeaderChecksumOffset = 24;
constexpr USHORT IPSourceIPAddressOffset = 26;
constexpr USHORT IPDestinIPAddressOffset = 30;
constexpr USHORT IPDataOffset = 34;

constexpr USHORT StaticQueueSize = PoolSize + 1;  // receive queue slots: every pool frame fits
constexpr USHORT SendQueueSize = 16;              // parked-frame slots
constexpr USHORT SendQMaxLifeTime = 24;           // IP time events a parked frame lives
// Parked frames at most: half the frame pool; at the cap the oldest gives way.
constexpr USHORT SendQMaxParked = PoolSize / 2;
constexpr ULONG LimitedBroadcast = 0xFFFFFFFFu;
// UDPPortsServed: a byte for each UDP port number mod 256.
constexpr USHORT UDPPortsServedSize = 256;
constexpr ULONG UDPPortSlot(USHORT PortNo) { return PortNo & 0xFF; }

// ---- parsed IPv4 header (plain numbers, host order) ------------------------------
typedef struct _IPHeaderRec {
  UCHAR Vers;
  UCHAR HLen;
  UCHAR ServiceType;
  UCHAR Flags;
  UCHAR TTL;
  UCHAR Protocol;
  USHORT TotalLength;
  USHORT Identification;
  USHORT FragmentOffs;
  USHORT HeaderChecksum;
  ULONG SourceIPAddress;
  ULONG DestinationIPAddress;
} IPHeaderRecT;
typedef IPHeaderRecT* PtrIPHeaderRecT;

// ---- ARP cache entry -----------------------------------------------------------
typedef struct _ARPTableElementRec {
  USHORT ValidElement;
  USHORT LifeTime;
  UCHAR MACAddress[EthMACAddressSize];
  ULONG IPAddress;
} ARPTableElementRecT;
typedef ARPTableElementRecT* PtrARPTableElementRecT;

// ---- service procedure types ------------------------------------------------------
struct _IPLayerInstanceRec;
typedef struct _IPLayerInstanceRec* PtrIPLayerInstanceRecT;

typedef void (*VoidIPLayerServiceProcT)(PtrIPLayerInstanceRecT IPLayerInstance);
typedef void (*ProcessPackedServiceProcT)(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame);
typedef void (*ProcessProtPServiceProcT)(PtrIPLayerInstanceRecT IPLayerInstance, IPHeaderRecT* IPHeader,
                                         PtrOSFrameRecT Frame);
typedef void (*IPPackedServiceProcT)(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame, ULONG IPAddress);
typedef void (*TCPTimerPoolServiceProcT)(void* TCPInstanceEntry);
typedef UCHAR (*IPAddressTestServiceProcT)(PtrIPLayerInstanceRecT IPLayerInstance, ULONG IPAddress);

// ---- the instance record: 24 fields in this order, and the UDP port check ----------
typedef struct _IPLayerInstanceRec {
  void* UDPInstanceEntry;
  void* TCPInstanceEntry;
  ARPTableElementRecT ARPTable[ARPTableSize];
  ULONG MyLocalIPAddress;
  ULONG MyLocalNetMask;
  ULONG MyDefaultGWIPAddress;
  EMACInstanceRecT* InterfaceInstance;
  ProcessPackedServiceProcT OthFrameProcessSerevice;
  ProcessPackedServiceProcT ARPProcessService;
  ProcessProtPServiceProcT ICMPProcessService;
  ProcessProtPServiceProcT ICMPEchoProcessService;  // optional
  ProcessProtPServiceProcT UDPProcessService;       // optional
  ProcessProtPServiceProcT TCPProcessService;       // optional
  ProcessPackedServiceProcT IPProcessService;
  TCPTimerPoolServiceProcT TCPTimerPoolService;  // optional
  VoidIPLayerServiceProcT DiagARPTableService;
  VoidIPLayerServiceProcT IPLayerPoolService;
  VoidIPLayerServiceProcT StandardTimeService;
  VoidIPLayerServiceProcT ExtraTimeService;  // optional
  IPPackedServiceProcT SendIPPackedService;
  IPPackedServiceProcT AddToSendQueueService;
  // TRUE for a next hop the send path relies on (the gateway, the next hop
  // toward PeerIPAddress, every next hop a parked frame waits for): the ARP
  // cache gives none of them up to make room for another address.
  IPAddressTestServiceProcT NextHopInUseService;
  ULONG PeerIPAddress;  // the address the application sends to (the bridge's client); 0: none
  // TRUE at each UDP port a handler serves (UDPPortSlot: the port number
  // mod 256), at every port when all are (also before UDP is installed):
  // the receive filter drops a datagram whose port's byte is FALSE before
  // it is copied (one byte load: a flood to other ports costs little). UDP
  // keeps it up to date.
  UCHAR UDPPortsServed[UDPPortsServedSize];
} IPLayerInstanceRecT;

// ---- send queue element -----------------------------------------------------------
typedef struct _SendQueueElementRec {
  ULONG DestIPAddress;  // next hop whose MAC address is awaited
  USHORT LifeTime;
  PtrOSFrameRecT Frame;  // NIL: free slot
} SendQueueElementRecT;

// ---- next hop -----------------------------------------------------------------------
// TRUE when Address lies on the own subnet.
inline bool OnOwnSubnet(const IPLayerInstanceRecT* IPLayerInstance, ULONG Address) {
  ULONG Mask = IPLayerInstance->MyLocalNetMask;
  return (IPLayerInstance->MyLocalIPAddress & Mask) == (Address & Mask);
}

// Chooses the next hop toward DestIPAddress: the destination itself on the
// own subnet, else the default gateway. FALSE when the destination is off
// the subnet and no gateway is set: there is no route.
inline bool ChooseNextHop(const IPLayerInstanceRecT* IPLayerInstance, ULONG DestIPAddress, ULONG& NextHop) {
  NextHop = DestIPAddress;
  if (!OnOwnSubnet(IPLayerInstance, DestIPAddress)) {
    NextHop = IPLayerInstance->MyDefaultGWIPAddress;
    if (NextHop == 0) return false;
  }
  return true;
}

// ---- interface ----------------------------------------------------------------------
PtrIPLayerInstanceRecT InitIPLayerInstance(EMACInstanceRecT* EMACInstance, ULONG IPAddress, ULONG NetMask);
void SetIPAdresses(PtrIPLayerInstanceRecT IPLayerInstance, ULONG IPAddress, ULONG NetMask, ULONG GateWayIP);
EMACInstanceRecT* GetEMACInstance(PtrIPLayerInstanceRecT IPLayerInstance);

// Timer0 interrupt handler: 4.8 ms tick, IP time event every 100 ticks.
void IPTimerIQRHandler(void);

// Read-only view of the send queue, for diagnostics and tests.
const SendQueueElementRecT* IPSendQueueView(void);
