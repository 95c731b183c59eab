// IP layer: instance and service table, receive queue and dispatch, routed
// send path with the send queue, and the Timer0 tick that drives time.
#include "net/ipservice.h"

#include <stddef.h>

#include "frames/frameutil.h"
#include "frames/ipmemservice.h"
#include "net/arpservice.h"
#include "net/icmpservice.h"
#include "startup/LPC23xx.h"
#include "startup/irqvectors.h"
#include "startup/system.h"
#include "util/systime.h"

namespace {

// Received frames waiting for the poll pass; one slot always stays empty.
typedef struct _CyclicFrameQueueRec {
  USHORT WriteIndex;
  USHORT ReadIndex;
  PtrOSFrameRecT FrameBuffer[StaticQueueSize];
} CyclicFrameQueueRecT;

constexpr USHORT IPTimerPeriodTicks = 100;  // 100 ticks of 4.8 ms: one IP time event
constexpr ULONG Timer0MatchValue = 57599;   // 57600 counts of 12 MHz: 4.8 ms
constexpr UCHAR IPFlagMoreFragments = 1;
constexpr UCHAR IPStandardHLen = IPHeaderSize / 4;  // in 32-bit words
constexpr ULONG LoopbackNet = 0x7F000000u;          // 127.0.0.0/8
constexpr ULONG LoopbackMask = 0xFF000000u;
constexpr ULONG MulticastAndAbove = 0xE0000000u;  // class D (multicast), class E, limited broadcast

}  // namespace

static_assert(SendQMaxParked == PoolSize / 2, "parked frames leave half the pool for receiving and answering");

static IPLayerInstanceRecT LocalIPLayerInstance;
static CyclicFrameQueueRecT CyclicQueue;
static SendQueueElementRecT SendQueue[SendQueueSize];
static volatile USHORT IPTimerCallCounter;
static volatile USHORT TimeEventSignal;

static void AddFrameToQueue(PtrOSFrameRecT Frame);
static void IPLayerPool(PtrIPLayerInstanceRecT IPLayerInstance);
static void ProcessIPPacked(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame);
static void ProcessEthFrame(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame);
static void SendIPPacked(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame, ULONG IPAddress);
static void AddPackedToSendQueue(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame, ULONG IPAddress);
static void IPTimeService(PtrIPLayerInstanceRecT IPLayerInstance);
static UCHAR NextHopInUse(PtrIPLayerInstanceRecT IPLayerInstance, ULONG IPAddress);
static void InitTimerService(void);

// ---- instance ---------------------------------------------------------------------------

PtrIPLayerInstanceRecT InitIPLayerInstance(EMACInstanceRecT* EMACInstance, ULONG IPAddress, ULONG NetMask) {
  PtrIPLayerInstanceRecT Instance = &LocalIPLayerInstance;
  InitTimerService();
  InitIPLayerMemoryService();
  for (USHORT i = 0; i < SendQueueSize; i++) SendQueue[i].Frame = NIL;
  for (USHORT i = 0; i < ARPTableSize; i++) Instance->ARPTable[i].ValidElement = 0;
  ClearARPRequestTimes();
  Instance->MyLocalIPAddress = IPAddress;
  Instance->MyLocalNetMask = NetMask;
  Instance->MyDefaultGWIPAddress = 0;
  AutoIdentyficationCounter = 1;
  Instance->UDPInstanceEntry = NIL;
  Instance->TCPInstanceEntry = NIL;

  Instance->OthFrameProcessSerevice = ProcessEthFrame;
  Instance->ARPProcessService = ProcessARPPacked;
  Instance->ICMPProcessService = ProcessICMPPacked;
  Instance->ICMPEchoProcessService = NIL;
  Instance->UDPProcessService = NIL;
  Instance->TCPProcessService = NIL;
  Instance->IPProcessService = ProcessIPPacked;
  Instance->TCPTimerPoolService = NIL;
  Instance->DiagARPTableService = DiagARPTable;
  Instance->IPLayerPoolService = IPLayerPool;
  Instance->StandardTimeService = IPTimeService;
  Instance->ExtraTimeService = NIL;
  Instance->SendIPPackedService = SendIPPacked;
  Instance->AddToSendQueueService = AddPackedToSendQueue;
  Instance->NextHopInUseService = NextHopInUse;
  Instance->PeerIPAddress = 0;
  Instance->InterfaceInstance = EMACInstance;

  EMACInstance->InterfaceProcessFrame = AddFrameToQueue;
  EMACInstance->InterfaceAllocFrameMemory = FrameMemoryAllocate;
  EMACInstance->InterfaceDeallocFrameMemory = FrameMemoryDeallocate;
  return Instance;
}

void SetIPAdresses(PtrIPLayerInstanceRecT IPLayerInstance, ULONG IPAddress, ULONG NetMask, ULONG GateWayIP) {
  IPLayerInstance->MyLocalIPAddress = IPAddress;
  IPLayerInstance->MyLocalNetMask = NetMask;
  IPLayerInstance->MyDefaultGWIPAddress = GateWayIP;
}

EMACInstanceRecT* GetEMACInstance(PtrIPLayerInstanceRecT IPLayerInstance) { return IPLayerInstance->InterfaceInstance; }

const SendQueueElementRecT* IPSendQueueView(void) { return SendQueue; }

// ---- receive queue and dispatch ----------------------------------------------------------

static void AddFrameToQueue(PtrOSFrameRecT Frame) {
  USHORT NextIndex = (CyclicQueue.WriteIndex + 1) % StaticQueueSize;
  if (NextIndex == CyclicQueue.ReadIndex) {
    FrameMemoryDeallocate(Frame);  // queue full: drop
    return;
  }
  CyclicQueue.FrameBuffer[CyclicQueue.WriteIndex] = Frame;
  CyclicQueue.WriteIndex = NextIndex;
}

static PtrOSFrameRecT ExcludeFromQueue(void) {
  if (CyclicQueue.ReadIndex == CyclicQueue.WriteIndex) return NIL;
  PtrOSFrameRecT Frame = CyclicQueue.FrameBuffer[CyclicQueue.ReadIndex];
  CyclicQueue.ReadIndex = (CyclicQueue.ReadIndex + 1) % StaticQueueSize;
  return Frame;
}

// Sends the parked frame in the lowest slot whose next hop is now known.
static void RetrySendQueue(PtrIPLayerInstanceRecT IPLayerInstance) {
  for (USHORT i = 0; i < SendQueueSize; i++) {
    SendQueueElementRecT* Element = &SendQueue[i];
    if (Element->Frame == NIL) continue;
    PtrARPTableElementRecT Entry = LocateMACForIP(IPLayerInstance, Element->DestIPAddress);
    if (Entry == NIL) continue;
    EMACInstanceRecT* EMAC = GetEMACInstance(IPLayerInstance);
    PtrOSFrameRecT Frame = Element->Frame;
    PutByteArrayField(Frame, DestinMACAddressOffset, Entry->MACAddress, EthMACAddressSize);
    EMAC->InterfaceSendFrame(Frame);
    Element->Frame = NIL;
    EMAC->InterfaceDeallocFrameMemory(Frame);
    return;
  }
}

// TRUE for a frame sent to the board's MAC address or to the broadcast
// address. The controller accepts every unicast frame, so frames for other
// stations (a switch floods unknown destinations) are sorted out here. Both
// addresses are compared as three halfwords.
static_assert(DestinMACAddressOffset % 2 == 0 && EthMACAddressSize == 6, "the destination is three whole halfwords");
static_assert(alignof(EMACInstanceRecT) >= 2 && offsetof(EMACInstanceRecT, InterfaceMACAddress) % 2 == 0,
              "the interface's MAC address is three whole halfwords");

static UCHAR FrameForThisStation(const EMACInstanceRecT* EMAC, const OSFrameRecT* Frame) {
  typedef USHORT __attribute__((may_alias)) AliasUSHORT;
  const AliasUSHORT* Dest = reinterpret_cast<const AliasUSHORT*>(&Frame->Data[DestinMACAddressOffset]);
  const AliasUSHORT* Own = reinterpret_cast<const AliasUSHORT*>(EMAC->InterfaceMACAddress);
  ULONG D0 = Dest[0], D1 = Dest[1], D2 = Dest[2];
  if (D0 == Own[0] && D1 == Own[1] && D2 == Own[2]) return TRUE;
  return (D0 & D1 & D2) == 0xFFFF ? TRUE : FALSE;
}

static void IPLayerPool(PtrIPLayerInstanceRecT IPLayerInstance) {
  EMACInstanceRecT* EMAC = GetEMACInstance(IPLayerInstance);
  EMAC->CheckEthInterface();

  PtrOSFrameRecT Frame = ExcludeFromQueue();
  if (Frame != NIL) {
    // A frame too short for its Ethernet header, or sent to another
    // station, is released undispatched.
    if (Frame->Length >= EtherPackedHeaderRecTSize && FrameForThisStation(EMAC, Frame) == TRUE) {
      EtherPackedHeaderRecT EtherPackedHeader;
      GetEthHeader(&EtherPackedHeader, Frame);
      SetIPHeaderOrgin(Frame);
      USHORT Type = EtherPackedHeader.LengthOrType;
      if (Type == FRAME_IP)
        IPLayerInstance->IPProcessService(IPLayerInstance, Frame);
      else if (Type == FRAME_ARP)
        IPLayerInstance->ARPProcessService(IPLayerInstance, Frame);
      else
        IPLayerInstance->OthFrameProcessSerevice(IPLayerInstance,
                                                 Frame);  // any other type, and 802.3 lengths below 1518
    }
    EMAC->InterfaceDeallocFrameMemory(Frame);
  }

  RetrySendQueue(IPLayerInstance);

  if (TimeEventSignal != 0) {
    TimeEventSignal = 0;
    IPLayerInstance->StandardTimeService(IPLayerInstance);
    if (IPLayerInstance->ExtraTimeService != NIL) IPLayerInstance->ExtraTimeService(IPLayerInstance);
  }
}

// TRUE for a source address no single host sends from: 0.0.0.0, loopback,
// multicast, class E and the limited broadcast, the own subnet's broadcast
// and the board's own address. Answering such a datagram would reach many
// hosts, none, or the board itself.
static UCHAR InvalidSourceAddress(PtrIPLayerInstanceRecT IPLayerInstance, ULONG Address) {
  ULONG SubnetBroadcast = IPLayerInstance->MyLocalIPAddress | ~IPLayerInstance->MyLocalNetMask;
  return Address == 0 || (Address & LoopbackMask) == LoopbackNet || Address >= MulticastAndAbove ||
         Address == SubnetBroadcast || Address == IPLayerInstance->MyLocalIPAddress;
}

// Accepts plain IPv4 datagrams (20-byte header, checksum right, not a
// fragment, TotalLength within the received bytes) for the own address, the
// own subnet's broadcast or 255.255.255.255 from a valid source, and hands
// them on by protocol: UDP whatever the destination, ICMP and TCP only for
// the own address. The payload is TotalLength - 20 bytes from frame offset 34.
static void ProcessIPPacked(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame) {
  if (Frame->Length < IPDataOffset) return;
  IPHeaderRecT IPHeader;
  GetIPHeader(&IPHeader, Frame);
  if (IPHeader.Vers != IPV4 || IPHeader.HLen != IPStandardHLen) return;
  // Ethernet padding after the datagram is allowed; a datagram longer than
  // what arrived is not.
  if (IPHeader.TotalLength < IPHeaderSize || IPHeader.TotalLength > Frame->Length - EtherPackedHeaderRecTSize) return;
  if ((IPHeader.Flags & IPFlagMoreFragments) != 0 || IPHeader.FragmentOffs != 0) return;  // no reassembly
  if (CalculateChecksum(&Frame->Data[IPVersOffset], IPHeaderSize) != 0) return;

  ULONG Destination = IPHeader.DestinationIPAddress;
  UCHAR ToOwnAddress = Destination == IPLayerInstance->MyLocalIPAddress;
  if (ToOwnAddress == FALSE) {
    if (Destination != LimitedBroadcast &&
        Destination != (IPLayerInstance->MyLocalIPAddress | ~IPLayerInstance->MyLocalNetMask))
      return;  // another host's, another network's broadcast, multicast
  } else if (Frame->Data[DestinMACAddressOffset] == 0xFF) {
    // The own unicast address in a frame sent to the Ethernet broadcast
    // (the station check let through only that or the board's address).
    return;
  }
  if (InvalidSourceAddress(IPLayerInstance, IPHeader.SourceIPAddress) == TRUE) return;

  switch (IPHeader.Protocol) {
    case Prot_ICMP:
      if (ToOwnAddress == TRUE) IPLayerInstance->ICMPProcessService(IPLayerInstance, &IPHeader, Frame);
      break;
    case Prot_TCP:
      if (ToOwnAddress == TRUE && IPLayerInstance->TCPProcessService != NIL)
        IPLayerInstance->TCPProcessService(IPLayerInstance, &IPHeader, Frame);
      break;
    case Prot_UDP:
      if (IPLayerInstance->UDPProcessService != NIL)
        IPLayerInstance->UDPProcessService(IPLayerInstance, &IPHeader, Frame);
      break;
    default: break;
  }
}

// Receiver of frames that are neither IPv4 nor ARP: they are dropped.
static void ProcessEthFrame(PtrIPLayerInstanceRecT, PtrOSFrameRecT) {}

// ---- send path -----------------------------------------------------------------------------

static void SendIPPacked(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame, ULONG IPAddress) {
  EMACInstanceRecT* EMAC = GetEMACInstance(IPLayerInstance);
  ULONG TargetAddress;
  if (!ChooseNextHop(IPLayerInstance, IPAddress, TargetAddress)) return;  // no route
  PtrARPTableElementRecT Entry = LocateMACForIP(IPLayerInstance, TargetAddress);
  if (Entry != NIL) {
    PutByteArrayField(Frame, DestinMACAddressOffset, Entry->MACAddress, EthMACAddressSize);
    EMAC->InterfaceSendFrame(Frame);
  } else {
    if (ARPRequestAllowed(TargetAddress) == TRUE) PrepareARPRequest(IPLayerInstance, TargetAddress);
    IPLayerInstance->AddToSendQueueService(IPLayerInstance, Frame, TargetAddress);
  }
}

static void CopyFrame(PtrOSFrameRecT OutFrame, PtrOSFrameRecT InFrame) {
  OutFrame->Length = InFrame->Length;
  OutFrame->Index = InFrame->Index;
  for (ULONG i = 0; i < InFrame->Length; i++) OutFrame->Data[i] = InFrame->Data[i];
}

// Parks a copy of the frame until its next hop is resolved. Parked copies
// never hold more than half the pool, so receiving and answering always
// find frames. At that cap the oldest parked copy (the smallest lifetime,
// the lowest slot on ties) gives way and its record takes the new copy:
// for an address still unresolved the latest packet is the one to keep,
// and a new client's first datagram is not lost to copies for a host that
// never answers.
static void AddPackedToSendQueue(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame, ULONG IPAddress) {
  USHORT Parked = 0;
  SendQueueElementRecT* Free = NIL;
  SendQueueElementRecT* Oldest = NIL;
  for (USHORT i = 0; i < SendQueueSize; i++) {
    SendQueueElementRecT* Element = &SendQueue[i];
    if (Element->Frame != NIL) {
      Parked++;
      if (Oldest == NIL || Element->LifeTime < Oldest->LifeTime) Oldest = Element;
    } else if (Free == NIL) {
      Free = Element;
    }
  }
  SendQueueElementRecT* Slot = Oldest;
  PtrOSFrameRecT Copy;
  if (Parked >= SendQMaxParked) {
    Copy = Oldest->Frame;
  } else {
    if (Free == NIL) return;
    Copy = GetEMACInstance(IPLayerInstance)->InterfaceAllocFrameMemory(AnyFrameSize);
    if (Copy == NIL) return;
    Slot = Free;
  }
  CopyFrame(Copy, Frame);
  Slot->Frame = Copy;
  Slot->LifeTime = SendQMaxLifeTime;
  Slot->DestIPAddress = IPAddress;
}

// The instance's NextHopInUseService. Address 0 is no next hop (a gateway
// of 0 means none is set).
static UCHAR NextHopInUse(PtrIPLayerInstanceRecT IPLayerInstance, ULONG IPAddress) {
  if (IPAddress == 0) return FALSE;
  if (IPAddress == IPLayerInstance->MyDefaultGWIPAddress) return TRUE;
  ULONG PeerHop;
  if (IPLayerInstance->PeerIPAddress != 0 && ChooseNextHop(IPLayerInstance, IPLayerInstance->PeerIPAddress, PeerHop) &&
      PeerHop == IPAddress)
    return TRUE;
  for (USHORT i = 0; i < SendQueueSize; i++)
    if (SendQueue[i].Frame != NIL && SendQueue[i].DestIPAddress == IPAddress) return TRUE;
  return FALSE;
}

// ---- time -----------------------------------------------------------------------------------

// Runs on every IP time event: ages the ARP cache and the send queue.
static void IPTimeService(PtrIPLayerInstanceRecT IPLayerInstance) {
  IPLayerInstance->DiagARPTableService(IPLayerInstance);
  EMACInstanceRecT* EMAC = GetEMACInstance(IPLayerInstance);
  for (USHORT i = 0; i < SendQueueSize; i++) {
    SendQueueElementRecT* Element = &SendQueue[i];
    if (Element->Frame == NIL) continue;
    USHORT Left = Element->LifeTime;
    Element->LifeTime = Left - 1;
    if (Left == 0) {
      PtrOSFrameRecT Frame = Element->Frame;
      Element->Frame = NIL;
      EMAC->InterfaceDeallocFrameMemory(Frame);
    }
  }
  if (IPLayerInstance->TCPTimerPoolService != NIL)
    IPLayerInstance->TCPTimerPoolService(IPLayerInstance->TCPInstanceEntry);
}

static void InitTimerService(void) {
  IPTimerCallCounter = 0;
  TimeEventSignal = 0;
  T0MR0 = Timer0MatchValue;
  T0MCR = TMCR_MR0_INT_RESET;
  T0TCR = TTCR_ENABLE;
  InstallIRQHandler(Timer0_Interrupt, IPTimerIQRHandler);
}

// Timer0 match 0, every 4.8 ms: one software timer tick, and every 100
// ticks the IP time event (a flag; events not consumed in time merge).
IRQ_HANDLER void IPTimerIQRHandler(void) {
  SysTimeEnevtService();
  USHORT Count = IPTimerCallCounter + 1;
  if (Count >= IPTimerPeriodTicks) {
    Count = 0;
    TimeEventSignal = 1;
  }
  IPTimerCallCounter = Count;
  T0IR = TIR_MR0;
  VICVectAddr = 0;
}
