// ARP: answering, learning, ignoring, replacement and ageing of the cache.
#include <cstring>
#include <functional>

#include "frames/frameutil.h"
#include "net/arpservice.h"
#include "net_fixture.h"

namespace nettest {
namespace {

using ArpTest = NetTest;

// A request for the board from 192.168.0.10. The Ethernet source differs
// from the sender address in the ARP body on purpose.
const Bytes kRequestForBoard = Hex(
    "ff ff ff ff ff ff 02 00 00 00 00 99 08 06"
    "00 01 08 00 06 04 00 01"
    "00 11 22 33 44 55 c0 a8 00 0a"
    "00 00 00 00 00 00 c0 a8 00 37"
    "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");  // Ethernet padding

const Bytes kReplyToHost = Hex(
    "00 11 22 33 44 55 08 14 16 22 28 2d 08 06"
    "00 01 08 00 06 04 00 02"
    "08 14 16 22 28 2d c0 a8 00 37"
    "00 11 22 33 44 55 c0 a8 00 0a");

int ValidEntries(PtrIPLayerInstanceRecT ip) {
  int n = 0;
  for (const auto& e : ip->ARPTable) n += e.ValidElement != 0;
  return n;
}

Bytes MacOf(int host) { return {0x02, 0x00, 0x00, 0x00, 0x01, static_cast<uint8_t>(host)}; }
uint32_t IpOf(int host) { return 0xC0A80100u + host; }

TEST_F(ArpTest, AnswersARequestForItsOwnAddressWithoutLearningTheRequester) {
  Receive(kRequestForBoard);
  auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(ToHex(sent[0]), ToHex(kReplyToHost));
  EXPECT_EQ(ValidEntries(ip), 0);
}

TEST_F(ArpTest, ExactlyOneWholePacketIsEnough) {
  Receive(Prefix(kRequestForBoard, 42));
  EXPECT_EQ(TakeSent().size(), 1u);
  // One byte short of the target address: not a packet.
  Receive(Prefix(kRequestForBoard, 41));
  EXPECT_TRUE(TakeSent().empty());
  Receive(Prefix(kRequestForBoard, 14));
  EXPECT_TRUE(TakeSent().empty());
}

TEST_F(ArpTest, IgnoresWhatIsNotARequestForItOrAnEthernetIPv4Reply) {
  struct Case {
    const char* what;
    Bytes frame;
  } cases[] = {
      {"request for another address", ArpFrame(kBroadcastMAC, kHostMAC, 1, kHostMAC, kHostIP, Bytes(6, 0), 0xC0A80038)},
      {"request with hardware type 6",
       ArpFrame(kBroadcastMAC, kHostMAC, 1, kHostMAC, kHostIP, Bytes(6, 0), kBoardIP, 6)},
      {"reply with hardware type 6", ArpFrame(kBoardMAC, kHostMAC, 2, kHostMAC, kHostIP, kBoardMAC, kBoardIP, 6)},
      {"reply for IPv6", ArpFrame(kBoardMAC, kHostMAC, 2, kHostMAC, kHostIP, kBoardMAC, kBoardIP, 1, 0x86DD)},
      {"reply with lengths 6/16",
       ArpFrame(kBoardMAC, kHostMAC, 2, kHostMAC, kHostIP, kBoardMAC, kBoardIP, 1, 0x0800, 0x0610)},
      {"RARP request", ArpFrame(kBroadcastMAC, kHostMAC, 3, kHostMAC, kHostIP, kHostMAC, kBoardIP)},
      {"RARP reply", ArpFrame(kBoardMAC, kHostMAC, 4, kHostMAC, kHostIP, kBoardMAC, kBoardIP)},
      {"operation 0", ArpFrame(kBoardMAC, kHostMAC, 0, kHostMAC, kHostIP, kBoardMAC, kBoardIP)},
      {"reply cut before the target address", Prefix(ArpReplyFrom(kHostMAC, kHostIP), 41)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Receive(c.frame);
    EXPECT_TRUE(TakeSent().empty());
    EXPECT_EQ(ValidEntries(ip), 0);
  }
}

TEST_F(ArpTest, LearnsEveryReplyAskedForOrNot) {
  // Unsolicited, and addressed to someone else.
  Receive(ArpFrame(kBroadcastMAC, kHostMAC, 2, kHostMAC, kHostIP, kGatewayMAC, 0xC0A80099));
  EXPECT_TRUE(TakeSent().empty());
  const ARPTableElementRecT& e = ip->ARPTable[0];
  EXPECT_EQ(e.ValidElement, 1);
  EXPECT_EQ(e.LifeTime, StandardLifeTime);
  EXPECT_EQ(e.IPAddress, kHostIP);
  EXPECT_EQ(Bytes(e.MACAddress, e.MACAddress + 6), kHostMAC);
  EXPECT_EQ(LocateMACForIP(ip, kHostIP), &ip->ARPTable[0]);
  EXPECT_EQ(LocateMACForIP(ip, kGatewayIP), nullptr);
}

// Merge: every ARP packet from a known address moves its entry to the MAC
// address the packet announces and renews it; requests add no new entries.
TEST_F(ArpTest, KnownAddressFollowsTheMacItAnnounces) {
  const Bytes moved = Hex("00 11 22 33 44 99");
  struct Case {
    const char* what;
    Bytes frame;
    bool moves;
  } cases[] = {
      {"reply from the known address, other MAC", ArpReplyFrom(moved, kHostIP), true},
      {"gratuitous request", ArpFrame(kBroadcastMAC, moved, 1, moved, kHostIP, Bytes(6, 0), kHostIP), true},
      {"gratuitous reply", ArpFrame(kBroadcastMAC, moved, 2, moved, kHostIP, kBroadcastMAC, kHostIP), true},
      {"request for the board", ArpFrame(kBroadcastMAC, moved, 1, moved, kHostIP, Bytes(6, 0), kBoardIP), true},
      {"request for another host", ArpFrame(kBroadcastMAC, moved, 1, moved, kHostIP, Bytes(6, 0), kGatewayIP), true},
      {"reply from another address", ArpReplyFrom(moved, kGatewayIP), false},
      {"RARP reply", ArpFrame(kBoardMAC, moved, 4, moved, kHostIP, kBoardMAC, kBoardIP), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DelARPTable(ip);
    Learn(kHostMAC, kHostIP);
    TimeEvents(3);
    Receive(c.frame);
    TakeSent();
    PtrARPTableElementRecT e = nullptr;
    for (ARPTableElementRecT& entry : ip->ARPTable)
      if (entry.ValidElement != 0 && entry.IPAddress == kHostIP) e = &entry;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Bytes(e->MACAddress, e->MACAddress + 6), c.moves ? moved : kHostMAC);
    EXPECT_EQ(e->LifeTime, c.moves ? StandardLifeTime : StandardLifeTime - 3);
  }
}

TEST_F(ArpTest, GratuitousRequestForAnUnknownAddressTeachesNothing) {
  const Bytes mac = Hex("00 11 22 33 44 99");
  Receive(ArpFrame(kBroadcastMAC, mac, 1, mac, kHostIP, Bytes(6, 0), kHostIP));
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_EQ(ValidEntries(ip), 0);
}

TEST_F(ArpTest, FullTableReplacesTheEntryWithTheSmallestLifetime) {
  for (int h = 0; h < 8; h++) Learn(MacOf(h), IpOf(h));
  ASSERT_EQ(ValidEntries(ip), 8);

  // Equal lifetimes: entry 0 goes.
  Learn(MacOf(8), IpOf(8));
  EXPECT_EQ(ip->ARPTable[0].IPAddress, IpOf(8));
  EXPECT_EQ(LocateMACForIP(ip, IpOf(0)), nullptr);

  // Age everyone, then renew all but entries 3 and 5: the lower of the two goes.
  TimeEvents(5);
  for (int i = 0; i < 8; i++)
    if (i != 3 && i != 5) LocateMACForIP(ip, ip->ARPTable[i].IPAddress);
  Learn(MacOf(9), IpOf(9));
  EXPECT_EQ(ip->ARPTable[3].IPAddress, IpOf(9));
  EXPECT_EQ(Bytes(ip->ARPTable[3].MACAddress, ip->ARPTable[3].MACAddress + 6), MacOf(9));
  EXPECT_EQ(ip->ARPTable[3].LifeTime, StandardLifeTime);
  Learn(MacOf(10), IpOf(10));
  EXPECT_EQ(ip->ARPTable[5].IPAddress, IpOf(10));
  EXPECT_EQ(ValidEntries(ip), 8);
}

// ARP from other addresses, of any kind and however much of it, never
// pushes out the entry of a next hop in use: the gateway, the next hop
// toward the application's peer, one a parked frame waits for. The other
// entries still turn over, and an entry no longer in use goes like any other.
TEST_F(ArpTest, TrafficFromOtherAddressesKeepsTheNextHopsInUse) {
  const ULONG parked_hop = 0xC0A80014;
  const Bytes parked_mac = Hex("02 00 00 00 00 14");
  // Straight to the ARP receiver: no poll pass, so the parked frame stays.
  auto offer = [&](const Bytes& frame) {
    PtrOSFrameRecT f = TestEMAC.InterfaceAllocFrameMemory(8);
    ASSERT_NE(f, nullptr);
    std::memcpy(f->Data, frame.data(), frame.size());
    f->Length = static_cast<ULONG>(frame.size());
    ProcessARPPacked(ip, f);
    TestEMAC.InterfaceDeallocFrameMemory(f);
  };
  auto mac = [](int n) { return Bytes{0x02, 0x01, 0x00, 0x00, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}; };
  auto address = [](int n) { return 0xC0A80000u | static_cast<uint32_t>(n % 200 + 30) | ((n / 200 + 1) << 8); };
  struct Case {
    const char* what;
    std::function<Bytes(int)> frame;
  } cases[] = {
      {"replies to the board", [&](int n) { return ArpReplyFrom(mac(n), address(n)); }},
      {"gratuitous replies",
       [&](int n) { return ArpFrame(kBroadcastMAC, mac(n), 2, mac(n), address(n), kBroadcastMAC, address(n)); }},
      {"replies to another host",
       [&](int n) { return ArpFrame(kBroadcastMAC, mac(n), 2, mac(n), address(n), kHostMAC, 0xC0A80063); }},
      {"gratuitous requests",
       [&](int n) { return ArpFrame(kBroadcastMAC, mac(n), 1, mac(n), address(n), Bytes(6, 0), address(n)); }},
      {"requests for the board",
       [&](int n) { return ArpFrame(kBroadcastMAC, mac(n), 1, mac(n), address(n), Bytes(6, 0), kBoardIP); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DelARPTable(ip);
    ip->PeerIPAddress = kHostIP;
    offer(ArpReplyFrom(kGatewayMAC, kGatewayIP));
    offer(ArpReplyFrom(kHostMAC, kHostIP));
    offer(ArpReplyFrom(parked_mac, parked_hop));
    PtrOSFrameRecT copy = TestEMAC.InterfaceAllocFrameMemory(8);
    StartEthFrame(copy, nullptr, TestEMAC.InterfaceMACAddress, FRAME_IP);
    ip->AddToSendQueueService(ip, copy, parked_hop);
    TestEMAC.InterfaceDeallocFrameMemory(copy);
    // Older than anything the flood brings: without the rule they go first.
    DiagARPTable(ip);
    for (int n = 0; n < 4000; n++) offer(c.frame(n));
    TakeSent();
    for (auto [hop, hop_mac] : {std::pair{kGatewayIP, kGatewayMAC}, {kHostIP, kHostMAC}, {parked_hop, parked_mac}}) {
      PtrARPTableElementRecT e = LocateMACForIP(ip, hop);
      ASSERT_NE(e, nullptr) << wire::IpText(hop) << " was pushed out";
      EXPECT_EQ(Bytes(e->MACAddress, e->MACAddress + 6), hop_mac);
    }
    const bool learns = std::string(c.what).find("replies") != std::string::npos;
    EXPECT_EQ(ValidEntries(ip), learns ? 8 : 3);
    if (learns) {
      EXPECT_NE(LocateMACForIP(ip, address(3999)), nullptr) << "the latest reply is learned";
    }

    // In use no longer: the parked frame expires, the peer moves on.
    TimeEvents(SendQMaxLifeTime + 1);
    ip->PeerIPAddress = 0;
    for (int n = 0; n < 8; n++) offer(c.frame(n));
    EXPECT_EQ(LocateMACForIP(ip, kHostIP) == nullptr, learns);
    EXPECT_EQ(LocateMACForIP(ip, parked_hop) == nullptr, learns);
    EXPECT_NE(LocateMACForIP(ip, kGatewayIP), nullptr);
    TakeSent();
  }
}

// The next hop toward a peer behind the gateway is the gateway; with no
// gateway set only the peer's own subnet counts.
TEST_F(ArpTest, PeerOnAnotherNetworkKeepsOnlyTheGateway) {
  ip->MyDefaultGWIPAddress = IpOf(5);
  ip->PeerIPAddress = kRemoteIP;
  EXPECT_EQ(ip->NextHopInUseService(ip, IpOf(5)), TRUE);
  EXPECT_EQ(ip->NextHopInUseService(ip, kRemoteIP), FALSE);
  ip->MyDefaultGWIPAddress = 0;
  EXPECT_EQ(ip->NextHopInUseService(ip, IpOf(5)), FALSE);
  EXPECT_EQ(ip->NextHopInUseService(ip, 0), FALSE) << "a gateway of 0 is none";
  ip->PeerIPAddress = IpOf(2);  // another subnet than the board's: no route, nothing kept
  EXPECT_EQ(ip->NextHopInUseService(ip, IpOf(2)), FALSE);
  ip->PeerIPAddress = kHostIP;
  EXPECT_EQ(ip->NextHopInUseService(ip, kHostIP), TRUE);
  ip->MyDefaultGWIPAddress = kGatewayIP;
}

TEST_F(ArpTest, EntryLivesForItsLifetimeAfterTheLastUse) {
  Learn(kHostMAC, kHostIP);
  TimeEvents(1000);
  ASSERT_NE(LocateMACForIP(ip, kHostIP), nullptr);  // renewed to 1280
  TimeEvents(1280);
  EXPECT_EQ(ip->ARPTable[0].ValidElement, 1);
  EXPECT_EQ(ip->ARPTable[0].LifeTime, 0);
  TimeEvents(1);
  EXPECT_EQ(ValidEntries(ip), 0);
  EXPECT_EQ(LocateMACForIP(ip, kHostIP), nullptr);
}

TEST_F(ArpTest, RequestIsBroadcastWithAnEmptyTargetMac) {
  PrepareARPRequest(ip, kHostIP);
  auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(ToHex(sent[0]), ToHex(Hex("ff ff ff ff ff ff 08 14 16 22 28 2d 08 06"
                                      "00 01 08 00 06 04 00 01"
                                      "08 14 16 22 28 2d c0 a8 00 37"
                                      "00 00 00 00 00 00 c0 a8 00 0a")));
}

TEST_F(ArpTest, Deletion) {
  DelARPTable(ip);
  DelARPTableElement(ip, kHostIP);
  EXPECT_EQ(ValidEntries(ip), 0);

  Learn(kHostMAC, kHostIP);
  Learn(kGatewayMAC, kGatewayIP);
  DelARPTableElement(ip, kRemoteIP);  // unknown: nothing changes
  EXPECT_EQ(ValidEntries(ip), 2);
  DelARPTableElement(ip, kHostIP);
  EXPECT_EQ(LocateMACForIP(ip, kHostIP), nullptr);
  EXPECT_NE(LocateMACForIP(ip, kGatewayIP), nullptr);
  DelARPTable(ip);
  EXPECT_EQ(ValidEntries(ip), 0);
}

}  // namespace
}  // namespace nettest
