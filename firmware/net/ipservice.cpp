// IP layer: instance and service table, receive queue and dispatch, routed
// send path with the send queue, and the Timer0 tick that drives time.
#include "net/ipservice.h"

#include <stddef.h>

#include "frames/frameutil.h"
#include "frames/ipmemservice.h"
#include "net/arpservice.h"
#include "net/icmpservice.h"
#include "net/udpservice.h"
#include "startup/LPC23xx.h"
#include "startup/irqvectors.h"
#include "startup/system.h"
#include "util/systime.h"

namespace {

// Received frames waiting for the poll pass; one slot always stays empty,
// and the rest hold the whole pool, so a frame handed over is never refused.
typedef struct _CyclicFrameQueueRec {
  USHORT WriteIndex;
  USHORT ReadIndex;
  PtrOSFrameRecT FrameBuffer[StaticQueueSize];
} CyclicFrameQueueRecT;

constexpr USHORT IPTimerPeriodTicks = 100;           // 100 ticks of 4.8 ms: one IP time event
constexpr ULONG Timer0MatchValue = 57599;            // 57600 counts of 12 MHz: 4.8 ms
constexpr USHORT IPMoreFragmentsAndOffset = 0x3FFF;  // the MF flag and the fragment offset
constexpr UCHAR IPStandardHLen = IPHeaderSize / 4;   // in 32-bit words
constexpr ULONG LoopbackNet = 0x7F000000u;           // 127.0.0.0/8
constexpr ULONG LoopbackMask = 0xFF000000u;
constexpr ULONG MulticastAndAbove = 0xE0000000u;  // class D (multicast), class E, limited broadcast

}  // namespace

static_assert(SendQMaxParked == PoolSize / 2, "parked frames leave half the pool for receiving and answering");

static IPLayerInstanceRecT LocalIPLayerInstance;
static CyclicFrameQueueRecT CyclicQueue;

// The IPv4 header of the frame the receive filter kept last, as it parsed
// it, with the service of its protocol: the verdict's findings. The driver
// hands on only the frame it judged last, so the frame handed on next is
// that one; when it is dispatched at once, it goes straight to that
// service. Any other frame is judged again at dispatch (ProcessIPPacked).
typedef struct _JudgedHeaderRec {
  IPHeaderRecT Header;
  ProcessProtPServiceProcT Service;  // of the header's protocol
  UCHAR Pending;                     // TRUE: Header is of the frame kept last, not handed on yet
} JudgedHeaderRecT;
static JudgedHeaderRecT JudgedHeader;
// TRUE while the driver's poll runs and its frame may be dispatched at once.
static UCHAR PollFrameWanted;
static SendQueueElementRecT SendQueue[SendQueueSize];
static volatile USHORT IPTimerCallCounter;
static volatile USHORT TimeEventSignal;

static void AddFrameToQueue(PtrOSFrameRecT Frame);
static FrameVerdict JudgeIPFrame(const UCHAR* Head, ULONG Length);
static void ProcessEthFrame(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame);
static void IPLayerPool(PtrIPLayerInstanceRecT IPLayerInstance);
static void ProcessIPPacked(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame);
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
  for (ULONG i = 0; i < SendQueueSize; i++) SendQueue[i].Frame = NIL;
  for (ULONG i = 0; i < ARPTableSize; i++) Instance->ARPTable[i].ValidElement = 0;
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
  for (ULONG i = 0; i < UDPPortsServedSize; i++) Instance->UDPPortsServed[i] = TRUE;
  Instance->InterfaceInstance = EMACInstance;

  EMACInstance->InterfaceProcessFrame = AddFrameToQueue;
  EMACInstance->InterfaceAllocFrameMemory = FrameMemoryAllocate;
  EMACInstance->InterfaceDeallocFrameMemory = FrameMemoryDeallocate;
  EMACInstance->InterfaceJudgeFrame = JudgeIPFrame;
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

static inline USHORT NextQueueIndex(USHORT Index) { return Index + 1 == StaticQueueSize ? 0 : Index + 1; }

static void DispatchFrame(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame);

// The interface's InterfaceProcessFrame. The poll's frame is dispatched at
// once when no older frame waits: the same frame the pass would take from
// the queue, in the same pass, without the detour. Any other frame (more of
// a driver's burst, frames handed over outside the poll) is queued.
static void AddFrameToQueue(PtrOSFrameRecT Frame) {
  JudgedHeaderRecT* Judged = &JudgedHeader;
  UCHAR Parsed = Judged->Pending;
  Judged->Pending = FALSE;
  if (PollFrameWanted != FALSE && CyclicQueue.ReadIndex == CyclicQueue.WriteIndex) {
    PtrIPLayerInstanceRecT IPLayerInstance = &LocalIPLayerInstance;
    PollFrameWanted = FALSE;
    // The filter's findings replace the type and protocol dispatch, unless
    // another IPv4 receiver is installed.
    if (Parsed != FALSE && IPLayerInstance->IPProcessService == ProcessIPPacked) {
      Frame->Index = IPDataOffset;
      Judged->Service(IPLayerInstance, &Judged->Header, Frame);
      GetEMACInstance(IPLayerInstance)->InterfaceDeallocFrameMemory(Frame);
      return;
    }
    DispatchFrame(IPLayerInstance, Frame);
    return;
  }
  USHORT NextIndex = NextQueueIndex(CyclicQueue.WriteIndex);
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
  CyclicQueue.ReadIndex = NextQueueIndex(CyclicQueue.ReadIndex);
  return Frame;
}

// Sends the parked frame in the lowest slot whose next hop is now known.
static void RetrySendQueue(PtrIPLayerInstanceRecT IPLayerInstance) {
  for (ULONG i = 0; i < SendQueueSize; i++) {
    SendQueueElementRecT* Element = &SendQueue[i];
    if (Element->Frame == NIL) continue;
    PtrARPTableElementRecT Entry = LocateMACForIP(IPLayerInstance, Element->DestIPAddress);
    if (Entry == NIL) continue;
    EMACInstanceRecT* EMAC = GetEMACInstance(IPLayerInstance);
    PtrOSFrameRecT Frame = Element->Frame;
    CopyMACAddress(&Frame->Data[DestinMACAddressOffset], Entry->MACAddress);
    EMAC->InterfaceSendFrame(Frame);
    Element->Frame = NIL;
    EMAC->InterfaceDeallocFrameMemory(Frame);
    return;
  }
}

// Hands one received frame to its service by Ethernet type and returns it
// to the pool. The receive filter (JudgeIPFrame) let through only frames
// for this station, IPv4 and ARP; the length check keeps the reads within
// the frame whoever handed it over.
static void DispatchFrame(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame) {
  if (Frame->Length >= EtherPackedHeaderRecTSize) {
    SetIPHeaderOrgin(Frame);
    USHORT Type = GetUSHORTSwapField(Frame, LengthOrTypeOffset);
    if (Type == FRAME_IP)
      IPLayerInstance->IPProcessService(IPLayerInstance, Frame);
    else if (Type == FRAME_ARP)
      IPLayerInstance->ARPProcessService(IPLayerInstance, Frame);
    else
      IPLayerInstance->OthFrameProcessSerevice(IPLayerInstance,
                                               Frame);  // any other type, and 802.3 lengths below 1518
  }
  GetEMACInstance(IPLayerInstance)->InterfaceDeallocFrameMemory(Frame);
}

// One frame a pass: the poll's, when it found the queue empty, else the
// oldest queued one.
static void IPLayerPool(PtrIPLayerInstanceRecT IPLayerInstance) {
  PollFrameWanted = TRUE;
  GetEMACInstance(IPLayerInstance)->CheckEthInterface();
  if (PollFrameWanted != FALSE) {
    PollFrameWanted = FALSE;
    PtrOSFrameRecT Frame = ExcludeFromQueue();
    if (Frame != NIL) DispatchFrame(IPLayerInstance, Frame);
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

// ---- receive filter -------------------------------------------------------------------------

// Two bytes in network order as a number (a sum: see NetUSHORT).
static inline ULONG HeadUSHORT(const UCHAR* Head, USHORT Offset) { return Head[Offset] * 256u + Head[Offset + 1]; }

// A halfword field as it lies in the frame, for comparing with a constant
// put in the same order (InFrameOrder): one load, no byte swap.
static inline ULONG HeadField(const UCHAR* Head, USHORT Offset) {
  return *reinterpret_cast<const AliasUSHORT*>(&Head[Offset]);
}
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "InFrameOrder swaps for a little-endian core");
constexpr ULONG InFrameOrder(ULONG Value) { return ((Value >> 8) & 0xFF) | ((Value & 0xFF) << 8); }

static_assert(DestinMACAddressOffset % 4 == 0 && EthMACAddressSize == 6, "the destination is a word and a halfword");
static_assert(LengthOrTypeOffset % 2 == 0 && IPFragmentOffsOffset % 2 == 0, "halfword fields on halfword boundaries");
static_assert(alignof(EMACInstanceRecT) >= 4 && offsetof(EMACInstanceRecT, InterfaceMACAddress) % 4 == 0,
              "the interface's MAC address is a whole word and a halfword");
static_assert(IPProtocolOffset == IPTTLOffset + 1 && IPTTLOffset % 2 == 0 &&
                  offsetof(IPHeaderRecT, Protocol) == offsetof(IPHeaderRecT, TTL) + 1 &&
                  offsetof(IPHeaderRecT, TTL) % 2 == 0,
              "TTL and Protocol are one halfword in the frame and in the record");
static_assert(UDPDestPortOffset + 2 <= JudgedHeadBytes && ARPFrameSize <= JudgedHeadBytes,
              "the filter reads only the frame's head");

// A kept IPv4 frame's header, as GetIPHeader parses it, for the dispatch
// (JudgedHeader; the filter has put its protocol's service there). The
// addresses and the length come as the filter read them; the rest is read
// here, off the filter's own path. Returns the filter's verdict.
static __attribute__((noinline)) FrameVerdict KeepIPv4Header(const UCHAR* Head, ULONG Source, ULONG Destination,
                                                             ULONG TotalLength) {
  JudgedHeaderRecT* Judged = &JudgedHeader;
  IPHeaderRecT* Header = &Judged->Header;
  Header->Vers = IPV4;
  Header->HLen = IPStandardHLen;
  Header->ServiceType = Head[IPServiceTypeOffset];
  Header->Flags = static_cast<UCHAR>(Head[IPFragmentOffsOffset] >> 5);
  // TTL and Protocol lie side by side in both, on halfword boundaries.
  *reinterpret_cast<AliasUSHORT*>(&Header->TTL) = static_cast<USHORT>(HeadField(Head, IPTTLOffset));
  Header->TotalLength = static_cast<USHORT>(TotalLength);
  Header->Identification = static_cast<USHORT>(HeadUSHORT(Head, IPIdentificationOffset));
  Header->FragmentOffs = 0;  // no fragment comes this far
  Header->HeaderChecksum = static_cast<USHORT>(HeadUSHORT(Head, IPHeaderChecksumOffset));
  Header->SourceIPAddress = Source;
  Header->DestinationIPAddress = Destination;
  Judged->Pending = TRUE;
  return Frame_Keep;
}

// A kept frame of another type than IPv4: the findings of an IPv4 frame kept
// before it whose frame was never handed on (it found no pool frame) are not
// this frame's. Off the filter's own path, as KeepIPv4Header.
static __attribute__((noinline)) FrameVerdict KeepWithoutFindings(void) {
  JudgedHeader.Pending = FALSE;
  return Frame_Keep;
}

// The receive filter, which the driver applies to every frame in place in
// the controller's buffer before anything is copied; cheapest first, so that
// a flood of frames nobody here serves costs little each. Kept are ARP and
// plain IPv4 datagrams (20-byte header, checksum right, not a fragment,
// TotalLength within the received bytes) from a valid source: UDP to the
// own address, the own subnet's broadcast or 255.255.255.255 on a port
// served here, ICMP and TCP (when served) to the own address. Every frame
// must be sent to the board's MAC address or to the broadcast (the
// controller accepts every unicast frame: a switch floods unknown
// destinations), from a single station's address (a group bit in the source
// would have answers reach many; so would one in an ARP packet's sender
// address). The MAC addresses are compared as a word and a halfword: Head
// is word aligned (a controller buffer, a pool frame), as is the interface
// record.
static FrameVerdict JudgeIPFrame(const UCHAR* Head, ULONG Length) {
  PtrIPLayerInstanceRecT IPLayerInstance = &LocalIPLayerInstance;
  if (Length < EtherPackedHeaderRecTSize) return Frame_Malformed;
  const UCHAR* Own = IPLayerInstance->InterfaceInstance->InterfaceMACAddress;
  ULONG DestLow = *reinterpret_cast<const AliasULONG*>(&Head[DestinMACAddressOffset]);
  ULONG DestHigh = *reinterpret_cast<const AliasUSHORT*>(&Head[DestinMACAddressOffset + 4]);
  UCHAR ToBroadcast = FALSE;
  if (DestLow != *reinterpret_cast<const AliasULONG*>(Own) ||
      DestHigh != *reinterpret_cast<const AliasUSHORT*>(Own + 4)) {
    if ((DestLow & (DestHigh | DestHigh << 16)) != 0xFFFFFFFFu) return Frame_OtherStation;
    ToBroadcast = TRUE;
  }
  if ((Head[SourceMACAddressOffset] & 1) != 0) return Frame_GroupSource;
  ULONG Type = HeadField(Head, LengthOrTypeOffset);
  if (Type != InFrameOrder(FRAME_IP)) {
    if (Type == InFrameOrder(FRAME_ARP)) {
      // The sender's hardware address is where the answer goes and what the
      // neighbour table learns: a group address there is as bad as in the
      // Ethernet source. The ARP service checks the rest.
      if (Length < ARPFrameSize) return Frame_Malformed;
      if ((Head[EtherPackedHeaderRecTSize + SenderMACAddressOffset] & 1) != 0) return Frame_GroupSource;
    } else if (IPLayerInstance->OthFrameProcessSerevice == ProcessEthFrame) {
      // Other types and 802.3 lengths are kept only for a receiver installed
      // in place of the one that drops them.
      return Frame_OtherType;
    }
    return KeepWithoutFindings();
  }

  if (Length < IPDataOffset || Head[IPVersOffset] != ((IPV4 << 4) | IPStandardHLen)) return Frame_Malformed;
  // Ethernet padding after the datagram is allowed; a datagram longer than
  // what arrived is not.
  // The payload's length, and what arrived behind the header: a TotalLength
  // below the header's own wraps to a huge payload, refused with the rest.
  ULONG PayloadLength = HeadUSHORT(Head, IPTotalLengthOffset) - IPHeaderSize;
  if (PayloadLength > Length - IPDataOffset) return Frame_Malformed;
  if ((HeadField(Head, IPFragmentOffsOffset) & InFrameOrder(IPMoreFragmentsAndOffset)) != 0)
    return Frame_Malformed;  // no reassembly

  ULONG Destination = NetULONG(&Head[IPDestinIPAddressOffset]);
  UCHAR ToOwnAddress = Destination == IPLayerInstance->MyLocalIPAddress;
  if (ToOwnAddress == FALSE) {
    if (Destination != LimitedBroadcast &&
        Destination != (IPLayerInstance->MyLocalIPAddress | ~IPLayerInstance->MyLocalNetMask))
      return Frame_OtherAddress;  // another host's, another network's broadcast, multicast
  } else if (ToBroadcast == TRUE) {
    return Frame_OtherAddress;  // the own unicast address in a frame sent to the Ethernet broadcast
  }

  // The protocol's service goes with the findings (read only once Pending
  // says they are a kept frame's).
  ULONG Protocol = Head[IPProtocolOffset];
  JudgedHeaderRecT* Judged = &JudgedHeader;
  if (Protocol == Prot_UDP) {
    if (IPLayerInstance->UDPProcessService == NIL) return Frame_OtherProtocol;
    if (PayloadLength < UDPHeaderSize) return Frame_Malformed;  // no whole UDP header
    USHORT PortLow = Head[UDPDestPortOffset + 1];               // the port number mod 256
    if (IPLayerInstance->UDPPortsServed[PortLow] == FALSE) return Frame_OtherPort;
    Judged->Service = IPLayerInstance->UDPProcessService;
  } else if (Protocol == Prot_ICMP && IPLayerInstance->ICMPProcessService != NIL) {
    Judged->Service = IPLayerInstance->ICMPProcessService;
    if (ToOwnAddress == FALSE) return Frame_OtherAddress;
  } else if (Protocol == Prot_TCP && IPLayerInstance->TCPProcessService != NIL) {
    Judged->Service = IPLayerInstance->TCPProcessService;
    if (ToOwnAddress == FALSE) return Frame_OtherAddress;
  } else {
    return Frame_OtherProtocol;
  }
  ULONG Source = NetULONG(&Head[IPSourceIPAddressOffset]);
  if (InvalidSourceAddress(IPLayerInstance, Source) == TRUE) return Frame_OtherAddress;
  if (!IPHeaderChecksumRight(&Head[IPVersOffset])) return Frame_Malformed;
  return KeepIPv4Header(Head, Source, Destination, PayloadLength + IPHeaderSize);
}

// The instance's IPProcessService: hands IPv4 datagrams on by protocol. A
// frame the driver's poll handed on goes to its service straight from the
// receive filter's findings (AddFrameToQueue); any other (one queued behind
// others, or handed over outside the poll) is judged here by the same
// filter, on the frame as copied: the same checks of the header, its
// checksum, the addresses and the lengths the services rely on, the same
// parse. The payload is TotalLength - 20 bytes from frame offset 34.
static void ProcessIPPacked(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame) {
  JudgedHeaderRecT* Judged = &JudgedHeader;
  Judged->Pending = FALSE;
  FrameVerdict Verdict = JudgeIPFrame(Frame->Data, Frame->Length);
  if (Verdict != Frame_Keep || Judged->Pending == FALSE) return;  // kept but not IPv4: not for here
  Judged->Pending = FALSE;                                        // the findings are this frame's, not the next one's
  SkipByteArrayField(Frame, IPHeaderSize);
  Judged->Service(IPLayerInstance, &Judged->Header, Frame);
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
    CopyMACAddress(&Frame->Data[DestinMACAddressOffset], Entry->MACAddress);
    EMAC->InterfaceSendFrame(Frame);
  } else {
    if (ARPRequestAllowed(TargetAddress) == TRUE) PrepareARPRequest(IPLayerInstance, TargetAddress);
    IPLayerInstance->AddToSendQueueService(IPLayerInstance, Frame, TargetAddress);
  }
}

static void CopyFrame(PtrOSFrameRecT OutFrame, PtrOSFrameRecT InFrame) {
  OutFrame->Length = InFrame->Length;
  OutFrame->Index = InFrame->Index;
  PutByteArrayField(OutFrame, 0, InFrame->Data, static_cast<USHORT>(InFrame->Length));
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
  for (ULONG i = 0; i < SendQueueSize; i++) {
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
  for (ULONG i = 0; i < SendQueueSize; i++)
    if (SendQueue[i].Frame != NIL && SendQueue[i].DestIPAddress == IPAddress) return TRUE;
  return FALSE;
}

// ---- time -----------------------------------------------------------------------------------

// Runs on every IP time event: ages the ARP cache and the send queue.
static void IPTimeService(PtrIPLayerInstanceRecT IPLayerInstance) {
  IPLayerInstance->DiagARPTableService(IPLayerInstance);
  EMACInstanceRecT* EMAC = GetEMACInstance(IPLayerInstance);
  for (ULONG i = 0; i < SendQueueSize; i++) {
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
