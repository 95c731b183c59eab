// What a host on a LAN must and must not do, seen from the wire: no answer
// to a source no single host sends from, one ARP request per next hop per
// second, frames left for receiving while datagrams wait for a next hop that
// never answers, and ARP entries that follow the MAC address a host
// announces.
#include <string>

#include "harness.h"

namespace systest {
namespace {

class ConformanceTest : public SystemTest {
 protected:
  // Types `text` and returns the datagram it becomes (480 ms later).
  std::optional<BoardDatagram> Flushed(const std::string& text) {
    H().Type(text);
    const auto frame = H().NextFrame(Ms(700));
    if (!frame) return std::nullopt;
    return ParseBoardDatagram(*frame);
  }
};

TEST_P(ConformanceTest, InvalidSourcesGetNoAnswerAndNeverBecomeTheClient) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  const uint32_t subnet_broadcast = TheBoard().ip | ~TheBoard().mask;
  struct Case {
    const char* name;
    uint32_t source;
  } cases[] = {
      {"0.0.0.0", 0},
      {"255.255.255.255", 0xFFFFFFFFu},
      {"the subnet's broadcast", subnet_broadcast},
      {"multicast 224.0.0.1", wire::Ip(224, 0, 0, 1)},
      {"class E 240.0.0.1", wire::Ip(240, 0, 0, 1)},
      {"loopback 127.0.0.1", wire::Ip(127, 0, 0, 1)},
      {"the board's own address", TheBoard().ip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Peer spoofed{Host().mac, c.source, 5000};
    const size_t mark = H().SerialCount();
    H().Send(spoofed.PingBoard(84, 0x5151, 1));
    H().Send(spoofed.UdpTo(Text("spoof"), TheBoard().port));
    EXPECT_TRUE(H().QuietFor(Ms(20))) << "answered";
    EXPECT_EQ(H().SerialText(mark), "") << "delivered";
  }
  // Source port 0 asks for no reply: printed, but nobody becomes the client,
  // so typed characters have nowhere to go.
  const Peer portless{Host().mac, Host().ip, 0};
  size_t mark = H().SerialCount();
  H().Send(portless.UdpTo(Text("p0"), TheBoard().port));
  ASSERT_TRUE(H().WaitSerialText(mark, "p0\r\n", Ms(50)));
  mark = H().SerialCount();
  H().Type("k");
  EXPECT_TRUE(H().WaitSerialText(mark, "Nieznane jest miejsce docelowe", Ms(700)));
  EXPECT_TRUE(H().QuietFor(Ms(20))) << "a datagram left for a spoofed client";
}

// A client that never answers ARP and a serial device that keeps talking:
// one request per second for it, and the board keeps answering others.
TEST_P(ConformanceTest, UnresolvedClientCostsOneRequestPerSecondAndNoDeafness) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  ASSERT_NO_FATAL_FAILURE(Meet(Host(), false));
  const size_t first_frame = H().Frames().size();
  const wire::Bytes burst = Payload(1280);  // ten datagrams over 1.33 s
  H().Type(std::string(burst.begin(), burst.end()));
  int pings = 0;
  int printed = 0;
  for (Cycles end = H().Now() + Ms(2200); H().Now() < end; pings++) {
    H().Send(Other().PingBoard(84, 0x0707, static_cast<uint16_t>(pings)));
    if (pings % 10 == 5) {  // the silent client still sends, and is heard
      const size_t mark = H().SerialCount();
      H().Send(Host().UdpTo(Text("g"), TheBoard().port));
      printed += H().WaitSerialText(mark, "g\r\n", Ms(100)) ? 1 : 0;
    }
    H().RunFor(Ms(50));
  }
  int replies = 0;
  std::vector<Cycles> requests;
  for (size_t i = first_frame; i < H().Frames().size(); i++) {
    const Frame& f = H().Frames()[i];
    const auto eth = wire::ParseEthernet(f.bytes);
    ASSERT_TRUE(eth);
    if (eth->type == wire::kTypeArp) {
      const auto arp = wire::ParseArp(eth->payload);
      if (arp && arp->operation == 1 && arp->target_ip == Host().ip) requests.push_back(f.when);
      continue;
    }
    if (eth->type != wire::kTypeIpv4) continue;
    const auto ip = wire::ParseIpv4(eth->payload);
    if (!ip || ip->protocol != wire::kProtoIcmp || ip->destination != Other().ip) continue;
    const auto icmp = wire::ParseIcmp(*ip);
    if (icmp && icmp->type == 0 && icmp->checksum_ok && ip->total_length == 84) replies++;
  }
  EXPECT_EQ(replies, pings) << "pings went unanswered while datagrams waited for the client";
  EXPECT_GT(printed, 0);
  EXPECT_EQ(printed, (pings + 4) / 10);
  ASSERT_GE(requests.size(), 2u) << "the board stopped asking";
  for (size_t i = 1; i < requests.size(); i++)
    EXPECT_GE(requests[i] - requests[i - 1], Ms(1000)) << "requests " << i - 1 << " and " << i;
}

// RFC 826 merge: a known address follows the MAC address that a gratuitous
// request or a reply announces; the client's data goes to the new card.
TEST_P(ConformanceTest, ClientEntryFollowsTheMacItAnnounces) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  ASSERT_NO_FATAL_FAILURE(Meet(Host(), true));
  auto d = Flushed("a");
  ASSERT_TRUE(d);
  EXPECT_EQ(wire::MacText(d->ethernet.destination), wire::MacText(Host().mac));

  const wire::Mac second{0x02, 0x00, 0x00, 0x00, 0x0A, 0x02};
  H().Send(wire::Ethernet(wire::kBroadcastMac, second, wire::kTypeArp,
                          wire::Arp(1, second, Host().ip, wire::kZeroMac, Host().ip)));
  EXPECT_TRUE(H().QuietFor(Ms(5))) << "a gratuitous request is not answered";
  d = Flushed("b");
  ASSERT_TRUE(d);
  EXPECT_EQ(wire::MacText(d->ethernet.destination), wire::MacText(second)) << "gratuitous request";

  const wire::Mac third{0x02, 0x00, 0x00, 0x00, 0x0A, 0x03};
  H().Send(wire::Ethernet(TheBoard().mac, third, wire::kTypeArp,
                          wire::Arp(2, third, Host().ip, TheBoard().mac, TheBoard().ip)));
  d = Flushed("c");
  ASSERT_TRUE(d);
  EXPECT_EQ(wire::MacText(d->ethernet.destination), wire::MacText(third)) << "reply";
  EXPECT_EQ(wire::IpText(d->ip.destination), wire::IpText(Host().ip));
}

SYSTEM_SCENARIOS(ConformanceTest);

}  // namespace
}  // namespace systest
