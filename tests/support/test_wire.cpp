// The tests' frame encoder (tests/support/wire) against reference frames
// produced by an independent packet tool, so that a fault in the encoder
// cannot hide a fault of the firmware.
#include <gtest/gtest.h>

#include <string>

#include "wire.h"

namespace {

using wire::Bytes;

Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

const wire::Mac kBoardMac{0x08, 0x14, 0x16, 0x22, 0x28, 0x2D};
const wire::Mac kHostMac{0x02, 0, 0, 0, 0, 0x01};
constexpr uint32_t kHostIp = wire::Ip(192, 168, 0, 10);
constexpr uint32_t kBoardIp = wire::Ip(192, 168, 0, 55);

TEST(WireEncoder, ChecksumOfKnownData) {
  // The worked example of the Internet checksum: sum 0xDDF2, checksum 0x220D.
  const Bytes data{0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};
  EXPECT_EQ(wire::Checksum(data.data(), data.size()), 0x220D);
  // An odd length counts the last byte as the high byte of a word.
  const Bytes odd{0x12, 0x34, 0x56};
  EXPECT_EQ(wire::Checksum(odd.data(), odd.size()), static_cast<uint16_t>(~(0x1234 + 0x5600)));
}

TEST(WireEncoder, FramesMatchReferenceBytes) {
  wire::Ipv4Fields ip;
  ip.identification = 0x4D2;
  struct Case {
    const char* name;
    Bytes built;
    const char* reference;
  } cases[] = {
      {"udp",
       wire::Ethernet(kBoardMac, kHostMac, wire::kTypeIpv4,
                      wire::Ipv4(kHostIp, kBoardIp, wire::kProtoUdp,
                                 wire::Udp(kHostIp, kBoardIp, 5555, 20001, {0x41, 0x42, 0x01, 0x43}), ip)),
       "08141622282d02000000000108004500002004d200004011f469c0a8000ac0a8003715b34e21000cd7ea41420143"},
      {"icmp",
       wire::Ethernet(kBoardMac, kHostMac, wire::kTypeIpv4,
                      wire::Ipv4(kHostIp, kBoardIp, wire::kProtoIcmp,
                                 wire::IcmpEcho(8, 0, 0x1234, 7, {'h', 'e', 'l', 'l', 'o', '!'}), ip)),
       "08141622282d02000000000108004500002204d200004001f477c0a8000ac0a800370800a1d11234000768656c6c6f21"},
      {"arp",
       wire::Ethernet(wire::kBroadcastMac, kHostMac, wire::kTypeArp,
                      wire::Arp(1, kHostMac, kHostIp, wire::kZeroMac, kBoardIp)),
       "ffffffffffff02000000000108060001080006040001020000000001c0a8000a000000000000c0a80037"},
  };
  for (const Case& c : cases) EXPECT_EQ(wire::Hex(c.built), wire::Hex(FromHex(c.reference))) << c.name;
}

TEST(WireEncoder, ParsersReadWhatTheBuildersWrote) {
  const Bytes frame = wire::Ethernet(kBoardMac, kHostMac, wire::kTypeIpv4,
                                     wire::Ipv4(kHostIp, kBoardIp, wire::kProtoUdp,
                                                wire::Udp(kHostIp, kBoardIp, 5555, 20001, {1, 2, 3})));
  const auto eth = wire::ParseEthernet(frame);
  ASSERT_TRUE(eth);
  const auto ip = wire::ParseIpv4(eth->payload);
  ASSERT_TRUE(ip);
  EXPECT_TRUE(ip->checksum_ok);
  const auto udp = wire::ParseUdp(*ip);
  ASSERT_TRUE(udp);
  EXPECT_TRUE(udp->checksum_ok);
  EXPECT_EQ(udp->data, (Bytes{1, 2, 3}));

  // One flipped bit anywhere fails the checksums.
  Bytes bad_ip = eth->payload;
  bad_ip[8] ^= 1;
  EXPECT_FALSE(wire::ParseIpv4(bad_ip)->checksum_ok);
  Bytes bad_udp = eth->payload;
  bad_udp.back() ^= 0x80;
  EXPECT_FALSE(wire::ParseUdp(*wire::ParseIpv4(bad_udp))->checksum_ok);
  // A packet shorter than its total length is not read beyond its end.
  Bytes cut = eth->payload;
  cut.pop_back();
  EXPECT_FALSE(wire::ParseIpv4(cut));
}

}  // namespace
