// Routed sending: next-hop choice, parking while ARP resolves, the order in
// which parked frames leave, their expiry, and pool exhaustion on every path
// that takes a frame.
#include <functional>

#include "frames/frameutil.h"
#include "frames/ipmemservice.h"
#include "net/arpservice.h"
#include "net/icmpservice.h"
#include "net_fixture.h"

namespace nettest {
namespace {

Bytes MacOf(ULONG address) { return Cat({{0x02, 0x00}, Be32(address)}); }

class SendPathTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    socket = CreateUDPSocket(udp);
    ASSERT_NE(socket, nullptr);
    ASSERT_EQ(BindUDPSocket(socket, 20001), UDP_BindPortOK);
  }
  USHORT Send(ULONG to, const std::string& data) {
    return UDPSendData(socket, to, 5000, data.data(), static_cast<USHORT>(data.size()));
  }
  static Bytes ArpRequestFor(uint32_t target) {
    return Cat({kBroadcastMAC, kBoardMAC, Hex("08 06 00 01 08 00 06 04 00 01"), kBoardMAC, Be32(kBoardIP), Bytes(6, 0),
                Be32(target)});
  }
  PtrUDPSocketDescriptionRecT socket = nullptr;
};

TEST_F(SendPathTest, ReferenceDatagramMatchesTheWire) {
  // The encoder used below, against a datagram built by another encoder.
  EXPECT_EQ(ToHex(BoardDatagram(kHostMAC, kHostIP, 1, "Hello")),
            ToHex(Hex("00 11 22 33 44 55 08 14 16 22 28 2d 08 00 45 00"
                      "00 21 00 01 00 00 40 11 f9 39 c0 a8 00 37 c0 a8"
                      "00 0a 4e 21 13 88 00 0d f8 c6 48 65 6c 6c 6f")));
}

TEST_F(SendPathTest, NextHopIsTheDestinationOnTheSubnetElseTheGateway) {
  struct Case {
    const char* what;
    ULONG mask;
    ULONG gateway;
    ULONG to;
    std::vector<std::pair<Bytes, ULONG>> known;
    std::vector<Bytes> dst_macs;  // Ethernet destinations of what leaves
    USHORT result;
  };
  const Case cases[] = {
      {"host on the subnet",
       kMask,
       kGatewayIP,
       kHostIP,
       {{kHostMAC, kHostIP}, {kGatewayMAC, kGatewayIP}},
       {kHostMAC},
       UDP_SendOK},
      {"host off the subnet",
       kMask,
       kGatewayIP,
       kRemoteIP,
       {{kHostMAC, kHostIP}, {kGatewayMAC, kGatewayIP}},
       {kGatewayMAC},
       UDP_SendOK},
      {"off the subnet without gateway", kMask, 0, kRemoteIP, {{kGatewayMAC, kGatewayIP}}, {}, UDP_SendRouteFailed},
      {"mask 0: every host is on the subnet", 0, 0, kRemoteIP, {{kHostMAC, kRemoteIP}}, {kHostMAC}, UDP_SendOK},
      {"mask 0 with a gateway",
       0,
       kGatewayIP,
       kRemoteIP,
       {{kHostMAC, kRemoteIP}, {kGatewayMAC, kGatewayIP}},
       {kHostMAC},
       UDP_SendOK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DelARPTable(ip);
    SetIPAdresses(ip, kBoardIP, c.mask, c.gateway);
    for (const auto& k : c.known) Learn(k.first, k.second);
    TakeSent();
    USHORT id = AutoIdentyficationCounter;
    EXPECT_EQ(Send(c.to, "Hello"), c.result);
    auto sent = TakeSent();
    ASSERT_EQ(sent.size(), c.dst_macs.size());
    for (size_t i = 0; i < sent.size(); i++)  // the IPv4 destination is never the next hop
      EXPECT_EQ(ToHex(sent[i]), ToHex(BoardDatagram(c.dst_macs[i], c.to, id, "Hello")));
    EXPECT_EQ(ParkedFrames(), 0);
  }
}

TEST_F(SendPathTest, UnknownNextHopIsAskedForAndTheFrameParkedUntilTheReply) {
  ASSERT_EQ(Send(kRemoteIP, "via gateway"), UDP_SendOK);
  auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(ToHex(sent[0]), ToHex(ArpRequestFor(kGatewayIP)));  // the next hop, not the destination
  const SendQueueElementRecT& slot = IPSendQueueView()[0];
  ASSERT_NE(slot.Frame, nullptr);
  EXPECT_EQ(slot.DestIPAddress, kGatewayIP);
  EXPECT_EQ(slot.LifeTime, SendQMaxLifeTime);
  EXPECT_EQ(BusyFrames(), 1) << "the sender's frame is back, the copy is parked";

  Poll(3);  // no reply yet: nothing more, no new request
  EXPECT_TRUE(TakeSent().empty());

  // The pass that learns the gateway also sends the parked frame.
  Learn(kGatewayMAC, kGatewayIP);
  sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(ToHex(sent[0]), ToHex(BoardDatagram(kGatewayMAC, kRemoteIP, 1, "via gateway")));
  EXPECT_EQ(ParkedFrames(), 0);
}

TEST_F(SendPathTest, SendServiceGivenTheFinalDestinationUsesTheGateway) {
  const Bytes datagram = BoardDatagram(Bytes(6, 0), kRemoteIP, 0x0777, "direct");
  auto send = [&] {
    PtrOSFrameRecT f = TestEMAC.InterfaceAllocFrameMemory(8);
    ASSERT_NE(f, nullptr);
    std::copy(datagram.begin(), datagram.end(), f->Data);
    f->Length = datagram.size();
    ip->SendIPPackedService(ip, f, kRemoteIP);
    TestEMAC.InterfaceDeallocFrameMemory(f);
  };
  send();
  EXPECT_EQ(TakeSent(), std::vector<Bytes>{ArpRequestFor(kGatewayIP)});
  EXPECT_EQ(IPSendQueueView()[0].DestIPAddress, kGatewayIP);
  Learn(kGatewayMAC, kGatewayIP);
  EXPECT_EQ(TakeSent(), std::vector<Bytes>{BoardDatagram(kGatewayMAC, kRemoteIP, 0x0777, "direct")});

  // No gateway: no frame, no request, nothing parked.
  ip->MyDefaultGWIPAddress = 0;
  send();
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_EQ(ParkedFrames(), 0);
}

TEST_F(SendPathTest, ParkedFramesLeaveOnePerPassLowestSlotFirst) {
  // Two for the same host: one request, two copies.
  Send(kHostIP, "first");
  Send(kHostIP, "second");
  auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], ArpRequestFor(kHostIP));
  EXPECT_EQ(ParkedFrames(), 2);

  Learn(kHostMAC, kHostIP);
  sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], BoardDatagram(kHostMAC, kHostIP, 1, "first"));
  Poll();
  sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], BoardDatagram(kHostMAC, kHostIP, 2, "second"));
  EXPECT_EQ(ParkedFrames(), 0);
}

// At most one request per next hop per second (209 ticks of 4.8 ms);
// datagrams in between park without asking again.
TEST_F(SendPathTest, OneARPRequestPerNextHopPerSecond) {
  const ULONG other = 0xC0A80014;
  Send(kHostIP, "a");
  Tick(100);
  Send(kHostIP, "b");
  Send(other, "c");  // another next hop has its own second
  EXPECT_EQ(TakeSent(), (std::vector<Bytes>{ArpRequestFor(kHostIP), ArpRequestFor(other)}));
  Tick(108);  // 208 ticks after the first request
  Send(kHostIP, "d");
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_EQ(ParkedFrames(), 4);
  Tick(1);
  Send(kHostIP, "e");  // takes the place of the oldest ("a"), and the request goes out
  EXPECT_EQ(TakeSent(), std::vector<Bytes>{ArpRequestFor(kHostIP)});
  Learn(kHostMAC, kHostIP);
  Learn(MacOf(other), other);
  Poll(4);
  EXPECT_EQ(TakeSent().size(), 4u);
}

// Within one second requests go out for as many next hops as the board
// remembers; one more waits for the second to pass.
TEST_F(SendPathTest, RequestMemoryFullSendsNoMore) {
  for (ULONG h = 0; h < ARPRequestMemorySize; h++) EXPECT_EQ(ARPRequestAllowed(0xC0A80100 + h), TRUE);
  EXPECT_EQ(ARPRequestAllowed(0xC0A80100 + ARPRequestMemorySize), FALSE);
  EXPECT_EQ(ARPRequestAllowed(0xC0A80100), FALSE);
  Tick(ARPRequestHoldTicks);
  EXPECT_EQ(ARPRequestAllowed(0xC0A80100 + ARPRequestMemorySize), TRUE);
  EXPECT_EQ(ARPRequestAllowed(0xC0A80100), TRUE);
}

// Parked copies never take more than half the pool: with a next hop that
// never answers, the board still has frames to receive and answer with.
TEST_F(SendPathTest, ParkedFramesHoldAtMostHalfThePool) {
  for (int i = 0; i < 7; i++) EXPECT_EQ(Send(kHostIP, "never"), UDP_SendOK);
  EXPECT_EQ(ParkedFrames(), SendQMaxParked);
  EXPECT_EQ(BusyFrames(), SendQMaxParked);
  TakeSent();
  // An ARP request for the board and a ping are still answered, with the
  // receive queue's frames free besides.
  Receive(ArpFrame(kBroadcastMAC, kGatewayMAC, 1, kGatewayMAC, kGatewayIP, Bytes(6, 0), kBoardIP));
  IpFields icmp;
  icmp.protocol = 1;
  Receive(IpFrame(kBoardMAC, kGatewayMAC, icmp, Hex("08 00 f7 fe 00 01 00 00")));
  EXPECT_EQ(TakeSent().size(), 2u);
  TimeEvents(SendQMaxLifeTime + 1);
  EXPECT_EQ(ParkedFrames(), 0);
}

// At the cap the oldest parked copy gives way to the new one: the smallest
// remaining lifetime, the lowest slot among equals. The send reports success
// and the new datagram leaves once its next hop answers.
TEST_F(SendPathTest, AtTheCapTheOldestParkedCopyGivesWay) {
  const ULONG silent = 0xC0A80014;  // never answers
  Send(silent, "s0");               // slot 0
  TimeEvents(1);
  Send(silent, "s1");  // slot 1
  Send(silent, "s2");  // slot 2
  TimeEvents(1);
  Send(silent, "s3");  // slot 3: lifetimes 22, 23, 23, 24
  TakeSent();
  ASSERT_EQ(ParkedFrames(), SendQMaxParked);
  const SendQueueElementRecT* queue = IPSendQueueView();
  EXPECT_EQ(Send(kHostIP, "new A"), UDP_SendOK);
  EXPECT_EQ(queue[0].DestIPAddress, kHostIP) << "the oldest, s0, gave way";
  EXPECT_EQ(queue[0].LifeTime, SendQMaxLifeTime);
  EXPECT_EQ(Send(kHostIP, "new B"), UDP_SendOK);
  EXPECT_EQ(queue[1].DestIPAddress, kHostIP) << "s1 and s2 are as old: the lower slot gave way";
  EXPECT_EQ(queue[2].DestIPAddress, silent);
  EXPECT_EQ(ParkedFrames(), SendQMaxParked);
  EXPECT_EQ(BusyFrames(), SendQMaxParked) << "the new copy took the old one's frame";
  EXPECT_EQ(TakeSent(), std::vector<Bytes>{ArpRequestFor(kHostIP)});

  Learn(kHostMAC, kHostIP);
  Poll();
  EXPECT_EQ(TakeSent(), (std::vector<Bytes>{BoardDatagram(kHostMAC, kHostIP, 5, "new A"),
                                            BoardDatagram(kHostMAC, kHostIP, 6, "new B")}));
  TimeEvents(SendQMaxLifeTime + 1);
  EXPECT_EQ(ParkedFrames(), 0);
}

TEST_F(SendPathTest, ReusedSlotsGoBeforeOlderFramesInHigherSlots) {
  const ULONG x = 0xC0A80014, y = 0xC0A80015;
  Send(x, "A");        // slot 0
  Send(y, "B");        // slot 1
  Learn(MacOf(x), x);  // A leaves, slot 0 is free again
  Send(y, "C");        // slot 0
  TakeSent();
  Learn(MacOf(y), y);
  auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], BoardDatagram(MacOf(y), y, 3, "C"));
  Poll();
  sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], BoardDatagram(MacOf(y), y, 2, "B"));
}

TEST_F(SendPathTest, ParkedFrameExpiresAtTheTwentyFifthTimeEvent) {
  Send(kHostIP, "lost");
  TakeSent();
  TimeEvents(24);
  EXPECT_EQ(ParkedFrames(), 1);
  EXPECT_EQ(IPSendQueueView()[0].LifeTime, 0);
  TimeEvents(1);
  EXPECT_EQ(ParkedFrames(), 0);
  EXPECT_EQ(BusyFrames(), 0);
  Learn(kHostMAC, kHostIP);  // too late: nothing leaves
  EXPECT_TRUE(TakeSent().empty());
}

TEST_F(SendPathTest, MergedTimeEventsAgeTheQueueOnce) {
  Send(kHostIP, "x");
  Tick(250);
  Poll();
  EXPECT_EQ(IPSendQueueView()[0].LifeTime, SendQMaxLifeTime - 1);
  parked_on_purpose = 1;
}

TEST_F(SendPathTest, ARequestTakesTheLastFrameAndGivesItBackForTheCopy) {
  Hold(6);  // with the sender's own frame, one stays free
  ASSERT_EQ(Send(kHostIP, "tight"), UDP_SendOK);
  EXPECT_EQ(TakeSent(), std::vector<Bytes>{ArpRequestFor(kHostIP)});
  EXPECT_EQ(ParkedFrames(), 1);
  parked_on_purpose = 1;
}

// Every path that takes a frame from the pool gives up cleanly without one,
// and does its work with one frame more.
TEST_F(SendPathTest, PoolExhaustedOnEveryAllocatingPath) {
  IpFields icmp;
  icmp.protocol = 1;
  const Bytes echo_request = IpFrame(kBoardMAC, kHostMAC, icmp, Hex("08 00 f7 fe 00 01 00 00"));
  const Bytes arp_request = ArpFrame(kBroadcastMAC, kHostMAC, 1, kHostMAC, kHostIP, Bytes(6, 0), kBoardIP);
  const UCHAR* ping_text = reinterpret_cast<const UCHAR*>("x");
  auto park_copy = [&] {
    PtrOSFrameRecT f = TestEMAC.InterfaceAllocFrameMemory(8);
    ASSERT_NE(f, nullptr);
    StartEthFrame(f, nullptr, TestEMAC.InterfaceMACAddress, FRAME_IP);
    ip->AddToSendQueueService(ip, f, kHostIP);
    TestEMAC.InterfaceDeallocFrameMemory(f);
  };
  struct Case {
    const char* what;
    bool host_known;
    int free_frames;  // left in the pool when the action starts
    std::function<void()> action;
    size_t sent_with_one_more, parked_with_one_more;
    size_t sent_exhausted = 0;
  } cases[] = {
      {"ARP reply", false, 1, [&] { Receive(arp_request); }, 1, 0},
      {"echo reply, built in the request's frame", false, 1, [&] { Receive(echo_request); }, 1, 0, 1},
      {"UDP send", true, 0, [&] { EXPECT_EQ(Send(kHostIP, "x"), held.size() == 8 ? UDP_SendFailed : UDP_SendOK); }, 1,
       0},
      {"UDP broadcast", false, 0, [&] { Send(0xFFFFFFFF, "x"); }, 1, 0},
      {"ping", true, 0, [&] { SendPingTo(ip, kHostIP, ping_text); }, 1, 0},
      {"ARP request", false, 0, [&] { PrepareARPRequest(ip, kHostIP); }, 1, 0},
      {"ARP request and copy for a routed frame", false, 1, [&] { Send(kHostIP, "x"); }, 1, 1},
      {"send-queue copy", false, 1, park_copy, 0, 1},
  };
  for (Case& c : cases) {
    for (int extra : {0, 1}) {
      SCOPED_TRACE(std::string(c.what) + (extra ? ", one frame more" : ", pool exhausted"));
      if (c.host_known) Learn(kHostMAC, kHostIP);
      Hold(PoolSize - c.free_frames - extra);
      c.action();
      size_t sent = TakeSent().size();
      int parked = ParkedFrames();
      for (PtrOSFrameRecT f : held) TestEMAC.InterfaceDeallocFrameMemory(f);
      held.clear();
      // Flush what was parked, then forget the host.
      Learn(kHostMAC, kHostIP);
      TakeSent();
      DelARPTable(ip);
      ClearARPRequestTimes();
      EXPECT_EQ(sent, extra ? c.sent_with_one_more : c.sent_exhausted);
      EXPECT_EQ(parked, extra ? static_cast<int>(c.parked_with_one_more) : 0);
      EXPECT_EQ(BusyFrames(), 0);
    }
  }
}

}  // namespace
}  // namespace nettest
