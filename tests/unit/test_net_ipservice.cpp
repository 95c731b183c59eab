// IP layer set-up, Timer0 tick and time events, receive queue, dispatch by
// Ethernet type and the IPv4 receive filter.
#include <string>
#include <vector>

#include "frames/ipmemservice.h"
#include "net/arpservice.h"
#include "net_fixture.h"
#include "startup/LPC23xx.h"
#include "support/testbus.h"
#include "util/systime.h"

namespace nettest {
namespace {

using IpLayerTest = NetTest;

TEST_F(IpLayerTest, InitWiresTheInterfaceRecordAndFillsTheServiceTable) {
  EXPECT_EQ(GetEMACInstance(ip), &TestEMAC);
  EXPECT_EQ(TestEMAC.InterfaceAllocFrameMemory, &FrameMemoryAllocate);
  EXPECT_EQ(TestEMAC.InterfaceDeallocFrameMemory, &FrameMemoryDeallocate);
  EXPECT_NE(TestEMAC.InterfaceProcessFrame, nullptr);
  // Poll and send services and the address stay the driver's.
  EXPECT_EQ(TestEMAC.CheckEthInterface, &FakeCheckEthInterface);
  EXPECT_EQ(TestEMAC.InterfaceSendFrame, &FakeSendFrame);
  EXPECT_EQ(Bytes(TestEMAC.InterfaceMACAddress, TestEMAC.InterfaceMACAddress + 6), kBoardMAC);

  // Optional slots start empty, mandatory ones hold a procedure.
  EXPECT_EQ(ip->ICMPEchoProcessService, nullptr);
  EXPECT_EQ(ip->TCPProcessService, nullptr);
  EXPECT_EQ(ip->TCPTimerPoolService, nullptr);
  EXPECT_EQ(ip->ExtraTimeService, nullptr);
  EXPECT_EQ(ip->TCPInstanceEntry, nullptr);
  EXPECT_EQ(ip->ARPProcessService, &ProcessARPPacked);
  EXPECT_EQ(ip->DiagARPTableService, &DiagARPTable);
  for (auto slot : {ip->OthFrameProcessSerevice, ip->IPProcessService}) EXPECT_NE(slot, nullptr);
  for (auto slot : {ip->IPLayerPoolService, ip->StandardTimeService}) EXPECT_NE(slot, nullptr);
  EXPECT_NE(ip->ICMPProcessService, nullptr);
  EXPECT_NE(ip->SendIPPackedService, nullptr);
  EXPECT_NE(ip->AddToSendQueueService, nullptr);
  // The UDP layer hooked itself in.
  EXPECT_EQ(ip->UDPInstanceEntry, udp);
  EXPECT_NE(ip->UDPProcessService, nullptr);

  // A second set-up starts over: no gateway, no UDP layer, empty cache.
  Learn(kHostMAC, kHostIP);
  ASSERT_NE(LocateMACForIP(ip, kHostIP), nullptr);
  EXPECT_EQ(InitIPLayerInstance(&TestEMAC, kBoardIP, kMask), ip);
  EXPECT_EQ(ip->MyLocalIPAddress, kBoardIP);
  EXPECT_EQ(ip->MyLocalNetMask, kMask);
  EXPECT_EQ(ip->MyDefaultGWIPAddress, 0u);
  EXPECT_EQ(ip->UDPInstanceEntry, nullptr);
  EXPECT_EQ(ip->UDPProcessService, nullptr);
  for (const auto& e : ip->ARPTable) EXPECT_EQ(e.ValidElement, 0);
}

TEST_F(IpLayerTest, SetIPAdressesChangesOnlyTheAddresses) {
  Learn(kHostMAC, kHostIP);
  SetIPAdresses(ip, 0x0A000037, 0xFF000000, 0x0A0000FE);
  EXPECT_EQ(ip->MyLocalIPAddress, 0x0A000037u);
  EXPECT_EQ(ip->MyLocalNetMask, 0xFF000000u);
  EXPECT_EQ(ip->MyDefaultGWIPAddress, 0x0A0000FEu);
  EXPECT_NE(LocateMACForIP(ip, kHostIP), nullptr);
}

TEST_F(IpLayerTest, InitProgramsTimer0AndItsVector) {
  testbus::Reset();
  InitIPLayerInstance(&TestEMAC, kBoardIP, kMask);
  udp = StandardAddUDPInstance(ip);
  const std::vector<testbus::Access> expected = {
      {true, T0MR0.Address, 57599},
      {true, T0MCR.Address, 3},
      {true, T0TCR.Address, 1},
      {true, VICVectAddr4.Address, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&IPTimerIQRHandler))},
      {true, VICVectPriority4.Address, 15},
      {true, VICIntEnable.Address, 0x10},
  };
  EXPECT_EQ(testbus::Writes(), expected);
  EXPECT_EQ(testbus::Vector(VICVectAddr4.Address), reinterpret_cast<uintptr_t>(&IPTimerIQRHandler));
}

// Records the order in which the time services run.
std::vector<int> time_calls;
void* tcp_entry_seen = nullptr;
void RecordTCPTimer(void* entry) {
  tcp_entry_seen = entry;
  time_calls.push_back(1);
}
void RecordExtraTime(PtrIPLayerInstanceRecT) { time_calls.push_back(2); }

TEST_F(IpLayerTest, EveryHundredthTickRaisesOneTimeEvent) {
  time_calls.clear();
  int tcp_marker = 0;
  ip->TCPInstanceEntry = &tcp_marker;
  ip->TCPTimerPoolService = RecordTCPTimer;
  ip->ExtraTimeService = RecordExtraTime;
  ULONG counter = GetSysTimeInstance()->GeneralTimerConter;

  // Each tick advances the software timer and ends the interrupt.
  testbus::ClearLog();
  IPTimerIQRHandler();
  const std::vector<testbus::Access> eoi = {{true, T0IR.Address, 1}, {true, VICVectAddr.Address, 0}};
  EXPECT_EQ(testbus::Writes(), eoi);
  EXPECT_EQ(GetSysTimeInstance()->GeneralTimerConter, counter + 1);

  Tick(98);  // 99 ticks: no event yet
  Poll();
  EXPECT_TRUE(time_calls.empty());
  Tick(1);   // the 100th
  Poll();
  EXPECT_EQ(time_calls, (std::vector<int>{1, 2}));  // TCP timer inside the standard service, then the extra one
  EXPECT_EQ(tcp_entry_seen, &tcp_marker);
  Poll();
  EXPECT_EQ(time_calls.size(), 2u) << "the signal is cleared by the pass that handles it";

  // Two events before one pass merge into one.
  time_calls.clear();
  Tick(200);
  Poll(3);
  EXPECT_EQ(time_calls, (std::vector<int>{1, 2}));
  EXPECT_EQ(GetSysTimeInstance()->GeneralTimerConter, counter + 300);
}

TEST_F(IpLayerTest, TimeEventWithEmptyOptionalSlots) {
  // TCP timer and extra time service NIL: the standard service still ages.
  Learn(kHostMAC, kHostIP);
  TimeEvents(1);
  EXPECT_EQ(ip->ARPTable[0].LifeTime, StandardLifeTime - 1);
}

// Stand-ins for the dispatch slots, to see where a frame goes.
struct Dispatch {
  char service = 0;
  ULONG index = 0;
  UCHAR marker = 0;
};
std::vector<Dispatch> dispatched;
void RecordOther(PtrIPLayerInstanceRecT, PtrOSFrameRecT f) {
  dispatched.push_back({'O', f->Index, f->Length > 14 ? f->Data[14] : UCHAR(0)});
}
void RecordIP(PtrIPLayerInstanceRecT, PtrOSFrameRecT f) { dispatched.push_back({'I', f->Index, 0}); }
void RecordARP(PtrIPLayerInstanceRecT, PtrOSFrameRecT f) { dispatched.push_back({'A', f->Index, 0}); }

class DispatchTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    dispatched.clear();
    ip->OthFrameProcessSerevice = RecordOther;
    ip->IPProcessService = RecordIP;
    ip->ARPProcessService = RecordARP;
  }
  static Bytes FrameOfType(uint16_t type, size_t size = 60) {
    Bytes f = Cat({kBoardMAC, kHostMAC, Be16(type)});
    f.resize(size, 0x5A);
    return f;
  }
};

TEST_F(DispatchTest, ByEthernetType) {
  struct Case {
    uint16_t type;
    char service;
  } cases[] = {
      {0x0000, 'O'}, {0x002E, 'O'}, {0x05DC, 'O'}, {0x05ED, 'O'},  // IEEE 802.3 lengths, below 1518
      {0x05EE, 'O'}, {0x0600, 'O'}, {0x86DD, 'O'}, {0x0805, 'O'}, {0x0807, 'O'}, {0xFFFF, 'O'},
      {0x0800, 'I'}, {0x0806, 'A'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    dispatched.clear();
    Receive(FrameOfType(c.type));
    ASSERT_EQ(dispatched.size(), 1u);
    EXPECT_EQ(dispatched[0].service, c.service);
    EXPECT_EQ(dispatched[0].index, 14u) << "services get the cursor behind the Ethernet header";
    EXPECT_EQ(BusyFrames(), 0) << "released after the service returned";
  }
}

TEST_F(DispatchTest, FrameShorterThanEthernetHeaderIsReleasedUndispatched) {
  for (size_t size : {0, 1, 12, 13}) {
    SCOPED_TRACE(size);
    Receive(Prefix(FrameOfType(0x0800), size));
    EXPECT_TRUE(dispatched.empty());
    EXPECT_EQ(BusyFrames(), 0);
  }
  Receive(FrameOfType(0x0800, 14));  // the header alone is dispatched
  ASSERT_EQ(dispatched.size(), 1u);
  EXPECT_EQ(dispatched[0].service, 'I');
}

TEST_F(DispatchTest, ReceiveQueueHoldsSevenInArrivalOrderAcrossTheWrap) {
  // Frames queued from outside the poll, as a driver delivering a burst would.
  UCHAR next = 0;
  std::vector<UCHAR> expected;
  for (int round = 0; round < 2; round++) {
    for (int i = 0; i < 7; i++) {
      PtrOSFrameRecT f = TestEMAC.InterfaceAllocFrameMemory(60);
      ASSERT_NE(f, nullptr);
      Bytes b = FrameOfType(0x0600);
      b[14] = next;
      expected.push_back(next++);
      std::copy(b.begin(), b.end(), f->Data);
      f->Length = b.size();
      TestEMAC.InterfaceProcessFrame(f);
    }
    if (round == 0) {
      // The eighth does not fit: it goes straight back to the pool.
      PtrOSFrameRecT f = TestEMAC.InterfaceAllocFrameMemory(60);
      ASSERT_NE(f, nullptr);
      TestEMAC.InterfaceProcessFrame(f);
      EXPECT_EQ(BusyFrames(), 7);
    }
    Poll(8);  // one frame per pass; the eighth pass finds the queue empty
    EXPECT_EQ(BusyFrames(), 0);
  }
  std::vector<UCHAR> order;
  for (const Dispatch& d : dispatched) order.push_back(d.marker);
  EXPECT_EQ(order, expected);
}

// ---- IPv4 receive filter ------------------------------------------------------------

struct Delivery {
  char service;
  ULONG index;
  IPHeaderRecT header;
};
std::vector<Delivery> delivered;
void RecordICMP(PtrIPLayerInstanceRecT, IPHeaderRecT* h, PtrOSFrameRecT f) { delivered.push_back({'C', f->Index, *h}); }
void RecordUDP(PtrIPLayerInstanceRecT, IPHeaderRecT* h, PtrOSFrameRecT f) { delivered.push_back({'U', f->Index, *h}); }
void RecordTCP(PtrIPLayerInstanceRecT, IPHeaderRecT* h, PtrOSFrameRecT f) { delivered.push_back({'T', f->Index, *h}); }

// The header checksum IpFrame computes for these fields and payload size.
uint16_t RightHeaderChecksum(IpFields f, size_t payload_size) {
  f.checksum = -1;
  Bytes frame = IpFrame(kBoardMAC, kHostMAC, f, Bytes(payload_size));
  return static_cast<uint16_t>(frame[24] << 8 | frame[25]);
}

class IpFilterTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    delivered.clear();
    ip->ICMPProcessService = RecordICMP;
    ip->UDPProcessService = RecordUDP;
    ip->TCPProcessService = RecordTCP;
  }
};

TEST_F(IpFilterTest, AcceptsByProtocolAndDestination) {
  struct Case {
    const char* what;
    uint8_t protocol;
    uint32_t dst;
    char service;  // 0: ignored
  } cases[] = {
      {"ICMP to own address", 1, kBoardIP, 'C'},
      {"ICMP to subnet broadcast", 1, 0xC0A800FF, 0},
      {"ICMP to limited broadcast", 1, 0xFFFFFFFF, 0},
      {"ICMP to another host", 1, 0xC0A80038, 0},
      {"UDP to own address", 17, kBoardIP, 'U'},
      {"UDP to limited broadcast", 17, 0xFFFFFFFF, 'U'},
      {"UDP to subnet broadcast", 17, 0xC0A800FF, 'U'},
      {"UDP to another network's broadcast", 17, 0x0A0000FF, 0},
      {"UDP to an address with all ones in the host part only", 17, 0xC0A801FF, 0},
      {"UDP to a multicast group", 17, 0xE00000FF, 0},
      {"UDP to another host", 17, 0xC0A80038, 0},
      {"UDP to network address", 17, 0xC0A80000, 0},
      {"TCP to own address", 6, kBoardIP, 'T'},
      {"TCP to subnet broadcast", 6, 0xC0A800FF, 0},
      {"IGMP to own address", 2, kBoardIP, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    delivered.clear();
    IpFields f;
    f.protocol = c.protocol;
    f.dst = c.dst;
    f.id = 0x4321;
    Receive(IpFrame(kBoardMAC, kHostMAC, f, Bytes(12, 0x11)));
    if (c.service == 0) {
      EXPECT_TRUE(delivered.empty());
      continue;
    }
    ASSERT_EQ(delivered.size(), 1u);
    const Delivery& d = delivered[0];
    EXPECT_EQ(d.service, c.service);
    EXPECT_EQ(d.index, 34u) << "transport services get the cursor behind the IPv4 header";
    EXPECT_EQ(d.header.Protocol, c.protocol);
    EXPECT_EQ(d.header.DestinationIPAddress, c.dst);
    EXPECT_EQ(d.header.SourceIPAddress, kHostIP);
    EXPECT_EQ(d.header.TotalLength, 32);
    EXPECT_EQ(d.header.Identification, 0x4321);
  }
}

// Sources no single host sends from are dropped before any service sees
// them, whatever the protocol: an answer would go to many hosts or none.
TEST_F(IpFilterTest, DropsInvalidSourceAddresses) {
  struct Case {
    const char* what;
    uint32_t src;
    bool accepted;
  } cases[] = {
      {"host on the subnet", kHostIP, true},
      {"host on another network", kRemoteIP, true},
      {"the network's address (host part 0)", 0xC0A80000, true},
      {"another network's all-ones host part", 0x0A0000FF, true},
      {"0.0.0.0", 0x00000000, false},
      {"255.255.255.255", 0xFFFFFFFF, false},
      {"own subnet's broadcast", 0xC0A800FF, false},
      {"multicast 224.0.0.1", 0xE0000001, false},
      {"multicast 239.255.255.250", 0xEFFFFFFA, false},
      {"class E 240.0.0.1", 0xF0000001, false},
      {"loopback 127.0.0.1", 0x7F000001, false},
      {"loopback 127.255.0.9", 0x7FFF0009, false},
      {"the board's own address", kBoardIP, false},
  };
  for (const Case& c : cases) {
    for (uint8_t protocol : {1, 6, 17}) {
      SCOPED_TRACE(std::string(c.what) + ", protocol " + std::to_string(protocol));
      delivered.clear();
      IpFields f;
      f.protocol = protocol;
      f.src = c.src;
      Receive(IpFrame(kBoardMAC, kHostMAC, f, Bytes(12, 0x11)));
      EXPECT_EQ(delivered.size(), c.accepted ? 1u : 0u);
    }
  }
}

// The station check: frames for another station's MAC address are not
// dispatched (the controller lets every unicast frame in), and a frame sent
// to the Ethernet broadcast carries only broadcast datagrams.
TEST_F(IpFilterTest, DropsFramesNotMeantForThisStation) {
  const Bytes other_station = Hex("08 14 16 22 28 2e");
  const Bytes multicast_mac = Hex("01 00 5e 00 00 01");
  struct Case {
    const char* what;
    Bytes eth_dst;
    uint32_t ip_dst;
    bool accepted;
  } cases[] = {
      {"own MAC, own address", kBoardMAC, kBoardIP, true},
      {"own MAC, subnet broadcast", kBoardMAC, 0xC0A800FF, true},
      {"broadcast MAC, limited broadcast", kBroadcastMAC, 0xFFFFFFFF, true},
      {"broadcast MAC, subnet broadcast", kBroadcastMAC, 0xC0A800FF, true},
      {"broadcast MAC, own unicast address", kBroadcastMAC, kBoardIP, false},
      {"another station's MAC, own address", other_station, kBoardIP, false},
      {"another station's MAC, broadcast", other_station, 0xFFFFFFFF, false},
      {"multicast MAC, own address", multicast_mac, kBoardIP, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    delivered.clear();
    IpFields f;
    f.dst = c.ip_dst;
    Receive(IpFrame(c.eth_dst, kHostMAC, f, UdpDatagram(UdpFields{kHostIP, c.ip_dst}, Text("x"))));
    EXPECT_EQ(delivered.size(), c.accepted ? 1u : 0u);
    EXPECT_EQ(BusyFrames(), 0);
  }
}

TEST_F(IpFilterTest, EmptyOptionalSlotsDropSilently) {
  ip->TCPProcessService = nullptr;
  ip->UDPProcessService = nullptr;
  for (uint8_t protocol : {6, 17}) {
    IpFields f;
    f.protocol = protocol;
    Receive(IpFrame(kBoardMAC, kHostMAC, f, Bytes(12, 0)));
  }
  EXPECT_TRUE(delivered.empty());
  EXPECT_TRUE(Fake.sent.empty());
}

TEST_F(IpFilterTest, ChecksHeaderLengthChecksumAndFragments) {
  const Bytes payload(12, 0x22);  // total length 32
  struct Case {
    const char* what;
    IpFields ip;
    size_t frame_size;  // 0: as built (46 bytes, padded to 60)
    bool accepted;
  };
  auto with = [](auto change) {
    IpFields f;
    change(f);
    return f;
  };
  const Case cases[] = {
      {"plain datagram padded to the Ethernet minimum", IpFields{}, 0, true},
      {"version 6", with([](IpFields& f) { f.ver_ihl = 0x65; }), 0, false},
      {"24-byte header", with([](IpFields& f) { f.ver_ihl = 0x46; }), 0, false},
      {"16-byte header", with([](IpFields& f) { f.ver_ihl = 0x44; }), 0, false},
      {"header checksum off by one", with([](IpFields& f) { f.checksum = RightHeaderChecksum(f, 12) + 1; }), 0, false},
      {"header checksum 0", with([](IpFields& f) { f.checksum = 0; }), 0, false},
      {"total length 19", with([](IpFields& f) { f.total_length = 19; }), 0, false},
      {"total length 20 (no payload)", with([](IpFields& f) { f.total_length = 20; }), 0, true},
      {"total length up to the last received byte", with([](IpFields& f) { f.total_length = 46; }), 0, true},
      {"total length one past the received bytes", with([](IpFields& f) { f.total_length = 47; }), 0, false},
      {"total length 0xFFFF", with([](IpFields& f) { f.total_length = 0xFFFF; }), 0, false},
      {"frame cut inside the IPv4 header", IpFields{}, 33, false},
      {"frame ends with the IPv4 header, total length 20",
       with([](IpFields& f) { f.total_length = 20; }), 34, true},
      {"don't-fragment flag", with([](IpFields& f) { f.flags_frag = 0x4000; }), 0, true},
      {"more-fragments flag", with([](IpFields& f) { f.flags_frag = 0x2000; }), 0, false},
      {"last fragment (offset 5)", with([](IpFields& f) { f.flags_frag = 0x0005; }), 0, false},
      {"reserved flag", with([](IpFields& f) { f.flags_frag = 0x8000; }), 0, true},
      {"TTL 0 and another source", with([](IpFields& f) { f.ttl = 0; f.src = 0x01020304; }), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    delivered.clear();
    Bytes frame = IpFrame(kBoardMAC, kHostMAC, c.ip, payload, 60, 0xEE);
    if (c.frame_size) frame.resize(c.frame_size);
    Receive(frame);
    EXPECT_EQ(delivered.size(), c.accepted ? 1u : 0u);
    EXPECT_EQ(BusyFrames(), 0);
  }
}

}  // namespace
}  // namespace nettest
