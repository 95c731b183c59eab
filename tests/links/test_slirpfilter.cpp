// What the board may send into the user-mode network.
#include <gtest/gtest.h>

#include "sim/links/slirpfilter.h"
#include "frames.h"

namespace {

using linktest::Bytes;
using linktest::kBoardIp;
using linktest::kBoardMac;
using linktest::kGatewayIp;

const uint8_t kSlirpMac[6] = {0x52, 0x55, 0xC0, 0xA8, 0x00, 0xFE};
constexpr uint16_t kClientPort = 40000;

// The source is fixed to the board's MAC and IP, so a test varies only what the filter has to
// judge: destination address and ports.
Bytes FromBoard(uint32_t dst, uint16_t sport, uint16_t dport) {
  return linktest::UdpFrame(kSlirpMac, kBoardMac, kBoardIp, sport, dst, dport, Bytes{'x'});
}

TEST(SlirpEgressFilter, OnlyArpAndRepliesToForwardedClientsPass) {
  sim::links::SlirpEgressFilter filter(kBoardIp, 20001, kGatewayIp);
  // This datagram makes port 40000 a known client. Unless it is noted first, the reply case below
  // would be refused too.
  Bytes in = linktest::UdpFrame(kBoardMac, kSlirpMac, kGatewayIp, kClientPort, kBoardIp, 20001, Bytes{'a'});
  filter.NoteInbound(in.data(), in.size());

  // Only the EtherType is set, so ARP has to pass even with its operation and addresses all zero.
  Bytes arp(42, 0);
  arp[12] = 0x08;
  arp[13] = 0x06;
  // The spoiled frames start as the reply that passes, so the one changed byte accounts for the
  // refusal.
  Bytes fragment = FromBoard(kGatewayIp, 20001, kClientPort);
  fragment[20] = 0x20;  // more fragments
  Bytes beyond = FromBoard(kGatewayIp, 20001, kClientPort);
  // One byte of data needs a total length of 20 + 8 + 1 = 29.
  beyond[17] = 200;  // IP total length beyond the frame
  Bytes icmp = FromBoard(kGatewayIp, 20001, kClientPort);
  icmp[23] = 1;
  // The frame claims IPv4 but ends six bytes into the IP header, before protocol and ports.
  Bytes runt(20, 0);
  runt[12] = 0x08;

  struct Case {
    const char* what;
    Bytes frame;
    bool allowed;
  };
  const Case cases[] = {
      {"reply to the client", FromBoard(kGatewayIp, 20001, kClientPort), true},
      {"ARP", arp, true},
      {"port no client used", FromBoard(kGatewayIp, 20001, 53), false},
      {"from another board port", FromBoard(kGatewayIp, 20002, kClientPort), false},
      {"to another address", FromBoard(0xC0A80001u, 20001, kClientPort), false},
      {"to the outside", FromBoard(0x08080808u, 20001, kClientPort), false},
      {"fragment", fragment, false},
      {"length beyond frame", beyond, false},
      {"not UDP", icmp, false},
      {"runt", runt, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.allowed, filter.Allows(c.frame.data(), c.frame.size())) << c.what;
}

TEST(SlirpEgressFilter, RemembersOnlyDatagramsForwardedToTheBridgePort) {
  sim::links::SlirpEgressFilter filter(kBoardIp, 20001, kGatewayIp);
  // Port 7 is not the bridge port, so client port 1111 must stay unknown.
  Bytes other_port = linktest::UdpFrame(kBoardMac, kSlirpMac, kGatewayIp, 1111, kBoardIp, 7, Bytes{'a'});
  filter.NoteInbound(other_port.data(), other_port.size());
  Bytes reply = FromBoard(kGatewayIp, 20001, 1111);
  EXPECT_FALSE(filter.Allows(reply.data(), reply.size()));

  // The 32 most recent clients are kept; the oldest is forgotten first.
  for (uint16_t port = 2000; port < 2033; ++port) {
    Bytes in = linktest::UdpFrame(kBoardMac, kSlirpMac, kGatewayIp, port, kBoardIp, 20001, Bytes{'a'});
    filter.NoteInbound(in.data(), in.size());
  }
  // The loop noted 33 clients, 2000 to 2032, so exactly one, port 2000, has been pushed out and
  // 2001 is now the oldest.
  Bytes oldest = FromBoard(kGatewayIp, 20001, 2000), newest = FromBoard(kGatewayIp, 20001, 2032),
        second = FromBoard(kGatewayIp, 20001, 2001);
  EXPECT_FALSE(filter.Allows(oldest.data(), oldest.size()));
  EXPECT_TRUE(filter.Allows(second.data(), second.size()));
  EXPECT_TRUE(filter.Allows(newest.data(), newest.size()));
}

}  // namespace
