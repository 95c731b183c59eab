// UDP: socket table and ports, listen list and default handler, and the
// datagram checks on receive.
#include <string>

#include "frames/frameutil.h"
#include "net/arpservice.h"
#include "udp_fixture.h"

namespace nettest {
namespace {


// ---- sockets and ports ---------------------------------------------------------------

TEST_F(UdpTest, AutomaticPortsRiseAndDoNotGoBack) {
  PtrUDPSocketDescriptionRecT a = CreateUDPSocket(udp), b = CreateUDPSocket(udp);
  EXPECT_EQ(a->ListenPortNo, 2048);
  EXPECT_EQ(b->ListenPortNo, 2049);
  EXPECT_EQ(GetUDPInstance(a), udp);
  EXPECT_EQ(GetIPInstanceFromUDPInstance(udp), ip);
  EXPECT_EQ(BindUDPSocket(a, 20001), UDP_BindPortOK);
  EXPECT_EQ(CreateUDPSocket(udp)->ListenPortNo, 2050);
}

TEST_F(UdpTest, AutomaticPortsWrapAndSkipPortsInUse) {
  PtrUDPSocketDescriptionRecT keep = CreateUDPSocket(udp);  // holds 2048
  ASSERT_EQ(keep->ListenPortNo, 2048);
  USHORT last = 2048;
  while (last != 4095) {  // rising one by one (a reused record's old port may be skipped)
    PtrUDPSocketDescriptionRecT s = CreateUDPSocket(udp);
    ASSERT_GT(s->ListenPortNo, last);
    ASSERT_LE(s->ListenPortNo, last + 2);
    last = s->ListenPortNo;
    DeallocateUDPSocket(s);
  }
  EXPECT_EQ(CreateUDPSocket(udp)->ListenPortNo, 2049) << "after 4095 comes 2048, which is taken";
}

TEST_F(UdpTest, NinthSocketIsRefused) {
  for (int i = 0; i < SocketArraySize; i++) ASSERT_NE(CreateUDPSocket(udp), nullptr);
  EXPECT_EQ(CreateUDPSocket(udp), nullptr);
  EXPECT_EQ(AllocateUDPSocket(udp), nullptr);
}

TEST_F(UdpTest, BindRefusesOnlyPortsOfOtherBusySockets) {
  PtrUDPSocketDescriptionRecT a = CreateUDPSocket(udp), b = CreateUDPSocket(udp), c = CreateUDPSocket(udp);
  EXPECT_EQ(BindUDPSocket(a, 20001), UDP_BindPortOK);
  EXPECT_EQ(BindUDPSocket(a, 20001), UDP_BindPortOK) << "its own port";
  EXPECT_EQ(BindUDPSocket(b, 20001), UDP_BindPortDupl);
  EXPECT_EQ(b->ListenPortNo, 2049) << "keeps its port";
  EXPECT_EQ(BindUDPSocket(b, 80), UDP_BindPortOK) << "any number may be bound";
  DeallocateUDPSocket(c);
  EXPECT_EQ(BindUDPSocket(b, 2050), UDP_BindPortOK) << "held only by a freed socket";
}

// The receive filter drops a datagram before it is copied when no handler
// serves its port: it follows listening, binding, freeing and the default
// handler. A port that shares its number mod 256 with a served one passes
// the filter and is sorted out by UDP itself.
TEST_F(UdpTest, TheReceiveFilterKnowsWhichPortsAreServed) {
  auto verdict = [this](USHORT port) {
    Fake.verdicts.clear();
    ToPort(port);
    EXPECT_EQ(Fake.verdicts.size(), 1u);
    return Fake.verdicts.empty() ? Frame_Keep : Fake.verdicts[0];
  };
  EXPECT_EQ(verdict(20001), Frame_OtherPort) << "no socket yet";
  PtrUDPSocketDescriptionRecT s = Listening(20001, HandlerA);
  EXPECT_EQ(verdict(20001), Frame_Keep);
  EXPECT_EQ(verdict(20002), Frame_OtherPort);
  EXPECT_EQ(verdict(20001 + 256), Frame_Keep) << "same bit";
  EXPECT_EQ(Handlers(), "A");
  EXPECT_EQ(BindUDPSocket(s, 7), UDP_BindPortOK);
  EXPECT_EQ(verdict(20001), Frame_OtherPort) << "rebound";
  EXPECT_EQ(verdict(7), Frame_Keep);
  PtrUDPSocketDescriptionRecT unheard = CreateUDPSocket(udp);
  ASSERT_EQ(BindUDPSocket(unheard, 8), UDP_BindPortOK);
  EXPECT_EQ(verdict(8), Frame_OtherPort) << "bound, not listening";
  SetDefaultUDPListen(udp, Default);
  EXPECT_EQ(verdict(9), Frame_Keep) << "the default handler serves every port";
  EXPECT_EQ(Handlers(), "AD");
  SetDefaultUDPListen(udp, nullptr);
  EXPECT_EQ(verdict(9), Frame_OtherPort);
  DeallocateUDPSocket(s);
  EXPECT_EQ(verdict(7), Frame_OtherPort) << "freed";
  EXPECT_EQ(Handlers(), "");
}

TEST_F(UdpTest, SetUpFreesEverySocket) {
  PtrUDPSocketDescriptionRecT old = CreateUDPSocket(udp);
  ASSERT_EQ(BindUDPSocket(old, 20001), UDP_BindPortOK);
  StandardAddUDPInstance(ip);
  PtrUDPSocketDescriptionRecT s = CreateUDPSocket(udp);
  EXPECT_EQ(s, old) << "the same record, free again";
  EXPECT_EQ(s->ListenPortNo, 2048);
  PtrUDPSocketDescriptionRecT t = CreateUDPSocket(udp);
  EXPECT_EQ(BindUDPSocket(t, 20001), UDP_BindPortOK);
}

// ---- listen list and delivery -------------------------------------------------------------

TEST_F(UdpTest, EachListenerGetsOnlyItsOwnPort) {
  PtrUDPSocketDescriptionRecT a = Listening(20001, HandlerA);
  Listening(20002, HandlerB);
  PtrUDPSocketDescriptionRecT quiet = CreateUDPSocket(udp);  // bound but not listening
  SetDefaultUDPListen(udp, Default);

  ToPort(20001, "to a");
  ASSERT_EQ(received.size(), 1u);
  const Received& r = received[0];
  EXPECT_EQ(r.handler, 'A');
  EXPECT_EQ(r.socket, a);
  EXPECT_EQ(r.src_ip, kHostIP);
  EXPECT_EQ(r.src_port, 5000);
  EXPECT_EQ(r.dst_ip, kBoardIP);
  EXPECT_EQ(r.dst_port, 20001);
  EXPECT_EQ(r.data, Text("to a"));
  received.clear();

  ToPort(20002);
  ToPort(quiet->ListenPortNo);
  ToPort(9);
  EXPECT_EQ(Handlers(), "BDD");
}

TEST_F(UdpTest, ListenerWithoutHandlerSwallowsItsPort) {
  Listening(20001, nullptr);
  SetDefaultUDPListen(udp, Default);
  ToPort(20001);
  EXPECT_EQ(Handlers(), "");
}

TEST_F(UdpTest, DefaultHandler) {
  ToPort(7);  // the set-up's default handler: nothing happens
  EXPECT_TRUE(Fake.sent.empty());
  SetDefaultUDPListen(udp, Default);
  ToPort(7, "seven");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].dst_port, 7);
  EXPECT_EQ(received[0].data, Text("seven"));
  received.clear();
  SetDefaultUDPListen(udp, nullptr);
  ToPort(7);
  EXPECT_EQ(Handlers(), "");
}

TEST_F(UdpTest, DeallocateKeepsTheRestOfTheListIntact) {
  struct Case {
    const char* what;
    int victim;  // index in creation order; the list is in reverse order
  } cases[] = {{"head", 2}, {"middle", 1}, {"tail", 0}, {"never listened", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StandardAddUDPInstance(ip);
    SetDefaultUDPListen(udp, Default);
    PtrUDPSocketDescriptionRecT s[4] = {Listening(1000, HandlerA), Listening(1001, HandlerA), Listening(1002, HandlerA),
                                        CreateUDPSocket(udp)};
    BindUDPSocket(s[3], 1003);
    DeallocateUDPSocket(s[c.victim]);
    for (USHORT port = 1000; port <= 1003; port++) ToPort(port);
    std::string expected;
    for (int i = 0; i < 4; i++) expected += (i == c.victim || i == 3) ? 'D' : 'A';
    EXPECT_EQ(Handlers(), expected);
    // Its port is free again.
    EXPECT_EQ(BindUDPSocket(CreateUDPSocket(udp), 1000 + c.victim), UDP_BindPortOK);
  }
}

TEST_F(UdpTest, ListeningTwiceOnlyReplacesTheHandler) {
  PtrUDPSocketDescriptionRecT a = Listening(20001, HandlerA);
  Listening(20002, HandlerA);
  SetUDPListen(a, HandlerB);  // a is in the list already, behind the head
  SetUDPListen(a, HandlerB);
  int linked = 0;
  for (auto s = udp->ListenSocketTopEntry; s != nullptr && linked <= SocketArraySize; s = s->NextSocketLink) linked++;
  ASSERT_EQ(linked, 2) << "each socket once, and the list ends";
  SetDefaultUDPListen(udp, Default);
  ToPort(20001);
  ToPort(20002);
  ToPort(20003);  // walks the whole list: it must end
  EXPECT_EQ(Handlers(), "BAD");
  DeallocateUDPSocket(a);
  ToPort(20001);
  ToPort(20002);
  EXPECT_EQ(Handlers(), "DA");
}

// ---- datagram checks -------------------------------------------------------------------------

TEST_F(UdpTest, ReceivedDatagramMatchesTheWire) {
  Listening(20001, HandlerA);
  Receive(
      Hex("08 14 16 22 28 2d 00 11 22 33 44 55 08 00 45 00"
          "00 23 04 d2 40 00 40 11 b4 66 c0 a8 00 0a c0 a8"
          "00 37 13 88 4e 21 00 0f ee b5 48 65 6c 6c 6f 0d"
          "0a 00 00 00 00 00 00 00 00 00 00 00"));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].data, Text("Hello\r\n"));
  EXPECT_EQ(received[0].src_port, 5000);
}

TEST_F(UdpTest, ChecksumAndLengthDecideDelivery) {
  Listening(20001, HandlerA);
  SetDefaultUDPListen(udp, Default);
  const Bytes data = Text("payload");
  UdpFields right;
  const Bytes right_datagram = UdpDatagram(right, data);
  const uint16_t good = static_cast<uint16_t>(right_datagram[6] << 8 | right_datagram[7]);

  // Two data bytes that make the computed checksum 0: sent as FFFF.
  UdpFields z;
  z.checksum = 0;
  const Bytes zero_sum = Be16(wire::UdpChecksum(z.src, z.dst, UdpDatagram(z, {0, 0})));
  ASSERT_EQ(wire::UdpChecksum(z.src, z.dst, UdpDatagram(z, zero_sum)), 0);

  struct Case {
    const char* what;
    UdpFields udp;
    Bytes data;
    uint16_t total_length;  // 0: as built
    bool delivered;
  };
  auto with = [](auto change) {
    UdpFields u;
    change(u);
    return u;
  };
  const Case cases[] = {
      {"correct checksum", right, data, 0, true},
      {"checksum 0: not verified", with([](UdpFields& u) { u.checksum = 0; }), data, 0, true},
      {"checksum off by one", with([&](UdpFields& u) { u.checksum = good + 1; }), data, 0, false},
      {"checksum 0 computed, FFFF sent", right, zero_sum, 0, true},
      {"checksum 0 computed, 0000 sent", with([](UdpFields& u) { u.checksum = 0; }), zero_sum, 0, true},
      {"length 8: no data", right, {}, 0, false},
      {"length 8 before more bytes", with([](UdpFields& u) {
         u.length = 8;
         u.checksum = 0;
       }),
       data, 0, false},
      {"length 7", with([](UdpFields& u) {
         u.length = 7;
         u.checksum = 0;
       }),
       data, 0, false},
      {"length 0 with checksum 0", with([](UdpFields& u) {
         u.length = 0;
         u.checksum = 0;
       }),
       data, 0, false},
      {"length beyond the IPv4 payload", with([](UdpFields& u) {
         u.length = 16;
         u.checksum = 0;
       }),
       data, 0, false},
      {"length 0xFFFF", with([](UdpFields& u) {
         u.length = 0xFFFF;
         u.checksum = 0;
       }),
       data, 0, false},
      {"IPv4 payload shorter than a UDP header", with([](UdpFields& u) { u.checksum = 0; }), data, 20 + 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes frame = UdpFrame(c.udp, c.data);
    if (c.total_length) {
      IpFields f;
      f.total_length = c.total_length;
      frame = IpFrame(kBoardMAC, kHostMAC, f, UdpDatagram(c.udp, c.data), 60);
    }
    Receive(frame);
    EXPECT_EQ(Handlers(), c.delivered ? "A" : "");
  }
}

TEST_F(UdpTest, ShorterLengthThanTheIPv4PayloadDeliversTheLengthOnly) {
  Listening(20001, HandlerA);
  // UDP length 10 inside a 20 + 14 byte datagram; the checksum covers 10 bytes.
  UdpFields u;
  u.length = 10;
  Bytes datagram = UdpDatagram(u, Text("ab"));
  datagram.insert(datagram.end(), {'c', 'd', 'e', 'f'});
  Receive(IpFrame(kBoardMAC, kHostMAC, IpFields{}, datagram, 60, 0x77));
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].data, Text("ab"));
}

TEST_F(UdpTest, BroadcastsAreDeliveredWithTheirDestination) {
  Listening(20001, HandlerA);
  struct Case {
    ULONG dst;
    bool delivered;
  } cases[] = {
      {0xFFFFFFFFu, true},
      {0xC0A800FFu, true},
      {0x0A0000FFu, false},
      {0xE00000FFu, false},  // another network's broadcast, a multicast group
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dst);
    UdpFields u;
    u.dst = c.dst;
    IpFields f;
    f.dst = c.dst;
    Receive(IpFrame(kBroadcastMAC, kHostMAC, f, UdpDatagram(u, Text("all")), 60));
    ASSERT_EQ(received.size(), c.delivered ? 1u : 0u);
    if (c.delivered) {
      EXPECT_EQ(received[0].dst_ip, c.dst);
    }
    received.clear();
  }
}

TEST_F(UdpTest, WithoutTheUdpLayerDatagramsAreDropped) {
  Listening(20001, HandlerA);
  InitIPLayerInstance(&TestEMAC, kBoardIP, kMask);
  ToPort(20001);
  EXPECT_EQ(Handlers(), "");
  udp = StandardAddUDPInstance(ip);
  Listening(20001, HandlerA);
  ToPort(20001);
  EXPECT_EQ(Handlers(), "A");
}

}  // namespace
}  // namespace nettest
