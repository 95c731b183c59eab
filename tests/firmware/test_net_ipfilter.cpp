// The IPv4 receive filter: header checks, the destinations the board
// accepts per protocol, invalid sources, and the station check on the
// Ethernet destination.
#include <algorithm>
#include <string>
#include <vector>

#include "net_fixture.h"

namespace nettest {
namespace {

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
    for (UCHAR& served : ip->UDPPortsServed) served = TRUE;  // every port: the filter's own checks are under test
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
  // Differing from the board's address in one byte of each of its three
  // halfwords, and one bit short of the broadcast address.
  const Bytes differs_first = Hex("09 14 16 22 28 2d");
  const Bytes differs_middle = Hex("08 14 16 23 28 2d");
  const Bytes almost_broadcast = Hex("ff ff ff ff ff fe");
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
      {"first byte another, own address", differs_first, kBoardIP, false},
      {"fourth byte another, own address", differs_middle, kBoardIP, false},
      {"all but one bit broadcast, broadcast", almost_broadcast, 0xFFFFFFFF, false},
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

// A group bit in the source (Ethernet, or an ARP packet's sender) is no
// single station's: such a frame is dropped before anything is copied, by
// the filter's verdict, and nothing answers it; the same from a station is
// served.
TEST_F(IpFilterTest, DropsFramesFromAGroupSource) {
  const Bytes multicast_mac = Hex("01 00 5e 00 00 01");
  const Bytes odd_unicast = Hex("03 00 00 00 00 01");  // the group bit is the first octet's lowest
  struct Case {
    const char* what;
    Bytes frame;
    FrameVerdict verdict;
  } cases[] = {
      {"datagram from the broadcast address", IpFrame(kBoardMAC, kBroadcastMAC, IpFields{}, UdpDatagram({}, Text("x"))),
       Frame_GroupSource},
      {"datagram from a multicast group", IpFrame(kBoardMAC, multicast_mac, IpFields{}, UdpDatagram({}, Text("x"))),
       Frame_GroupSource},
      {"datagram from a station", IpFrame(kBoardMAC, kHostMAC, IpFields{}, UdpDatagram({}, Text("x"))), Frame_Keep},
      {"ARP request from the broadcast address",
       ArpFrame(kBroadcastMAC, kBroadcastMAC, 1, kBroadcastMAC, kHostIP, Bytes(6, 0), kBoardIP), Frame_GroupSource},
      {"ARP request from a station for a group sender",
       ArpFrame(kBroadcastMAC, kHostMAC, 1, odd_unicast, kHostIP, Bytes(6, 0), kBoardIP), Frame_GroupSource},
      {"ARP request from a station", ArpFrame(kBroadcastMAC, kHostMAC, 1, kHostMAC, kHostIP, Bytes(6, 0), kBoardIP),
       Frame_Keep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    delivered.clear();
    Fake.verdicts.clear();
    Receive(c.frame);
    ASSERT_EQ(Fake.verdicts.size(), 1u);
    EXPECT_EQ(Fake.verdicts[0], c.verdict);
    const bool answered_arp = !Fake.sent.empty();
    EXPECT_EQ(delivered.size() + (answered_arp ? 1 : 0), c.verdict == Frame_Keep ? 1u : 0u);
    Fake.sent.clear();
    EXPECT_EQ(BusyFrames(), 0);
  }
}

// Frames handed over outside the driver's poll (as more of a burst the
// driver drains would be) wait in the receive queue and come without the
// filter's findings: the dispatch judges each again, with the same rules
// and the same parse, one frame a pass and in order.
TEST_F(IpFilterTest, QueuedFramesAreJudgedAgainAtDispatch) {
  auto hand_over = [](const Bytes& bytes) {
    PtrOSFrameRecT f = TestEMAC.InterfaceAllocFrameMemory(bytes.size());
    ASSERT_NE(f, nullptr);
    std::copy(bytes.begin(), bytes.end(), f->Data);
    f->Length = bytes.size();
    f->Index = 0;
    TestEMAC.InterfaceProcessFrame(f);
  };
  IpFields good;
  good.id = 0x1111;
  IpFields bad_checksum = good;
  bad_checksum.checksum = 0x1234;
  IpFields second = good;
  second.id = 0x2222;
  const Bytes other_station = Hex("08 14 16 22 28 2e");
  hand_over(IpFrame(kBoardMAC, kHostMAC, good, UdpDatagram({}, Text("a"))));
  hand_over(IpFrame(kBoardMAC, kHostMAC, bad_checksum, UdpDatagram({}, Text("b"))));
  hand_over(IpFrame(other_station, kHostMAC, good, UdpDatagram({}, Text("c"))));
  hand_over(IpFrame(kBoardMAC, kHostMAC, second, UdpDatagram({}, Text("d"))));
  EXPECT_EQ(BusyFrames(), 4);
  Poll(4);
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[0].header.Identification, 0x1111);
  EXPECT_EQ(delivered[1].header.Identification, 0x2222);
  for (const Delivery& d : delivered) {
    EXPECT_EQ(d.index, 34u);
    EXPECT_EQ(d.header.TotalLength, 29);
    EXPECT_EQ(d.header.SourceIPAddress, kHostIP);
  }
  EXPECT_EQ(BusyFrames(), 0);
}

// A kept datagram whose frame found no pool frame is never handed on (the
// driver counts it lost in a receive reset's drain, or it waits in the
// ring), so its findings are never taken. A frame of another type kept
// after it is handed on with findings of none: it goes to its own service,
// not to the datagram's with the datagram's header.
TEST_F(IpFilterTest, AFrameOfAnotherTypeNeverTakesALostDatagramsFindings) {
  ip->OthFrameProcessSerevice = [](PtrIPLayerInstanceRecT, PtrOSFrameRecT) { delivered.push_back({'O', 0, {}}); };
  const Bytes datagram = IpFrame(kBoardMAC, kHostMAC, IpFields{}, UdpDatagram({}, Text("lost")));
  const Bytes arp = ArpFrame(kBroadcastMAC, kHostMAC, 1, kHostMAC, kHostIP, Bytes(6, 0), kBoardIP);
  Bytes other = arp;
  other[12] = 0x88;  // another Ethernet type, kept for the receiver installed above
  other[13] = 0xB5;
  for (bool is_arp : {true, false}) {
    ASSERT_EQ(TestEMAC.InterfaceJudgeFrame(datagram.data(), datagram.size()), Frame_Keep);
    Fake.pending.push_back(is_arp ? arp : other);
    Poll(1);
    EXPECT_EQ(Fake.verdicts.back(), Frame_Keep);
    const bool arp_answered = Fake.sent.size() == 1 && Fake.sent[0][12] == 0x08 && Fake.sent[0][13] == 0x06;
    EXPECT_TRUE(is_arp ? arp_answered && delivered.empty() : delivered.size() == 1 && delivered[0].service == 'O')
        << (is_arp ? "ARP" : "other type") << ": " << delivered.size() << " delivered, "
        << (delivered.empty() ? ' ' : delivered[0].service);
    Fake.sent.clear();
    delivered.clear();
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
      // Without payload: as ICMP, since UDP without its header is the filter's to drop (below).
      {"total length 20 (no payload)", with([](IpFields& f) {
         f.total_length = 20;
         f.protocol = 1;
       }),
       0, true},
      {"total length up to the last received byte", with([](IpFields& f) { f.total_length = 46; }), 0, true},
      {"total length one past the received bytes", with([](IpFields& f) { f.total_length = 47; }), 0, false},
      {"total length 0xFFFF", with([](IpFields& f) { f.total_length = 0xFFFF; }), 0, false},
      {"frame cut inside the IPv4 header", IpFields{}, 33, false},
      {"frame ends with the IPv4 header, total length 20", with([](IpFields& f) {
         f.total_length = 20;
         f.protocol = 1;
       }),
       34, true},
      {"UDP with total length 27: no whole UDP header", with([](IpFields& f) { f.total_length = 27; }), 0, false},
      {"UDP with total length 28", with([](IpFields& f) { f.total_length = 28; }), 0, true},
      {"don't-fragment flag", with([](IpFields& f) { f.flags_frag = 0x4000; }), 0, true},
      {"more-fragments flag", with([](IpFields& f) { f.flags_frag = 0x2000; }), 0, false},
      {"last fragment (offset 5)", with([](IpFields& f) { f.flags_frag = 0x0005; }), 0, false},
      {"reserved flag", with([](IpFields& f) { f.flags_frag = 0x8000; }), 0, true},
      {"TTL 0 and another source", with([](IpFields& f) {
         f.ttl = 0;
         f.src = 0x01020304;
       }),
       0, true},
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
