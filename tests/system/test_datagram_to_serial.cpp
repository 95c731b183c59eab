// Datagrams to the bridge port are printed on the serial line: bytes from
// 0x20 to 0x7F as they are, every other byte as '.', then CR LF.
#include "harness.h"

namespace systest {
namespace {

// Each test notes the count of serial characters as a mark, sends frames and compares what was
// printed after the mark with the text expected. The tests cover the mapping of bytes to
// characters, the choice of which datagrams are printed at all, and the pace of a datagram too
// long for the output ring. The first two also check that nothing went out on the wire in return.
class DatagramToSerialTest : public SystemTest {};

TEST_P(DatagramToSerialTest, PayloadIsPrintedWithTheDotRule) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  struct Case {
    wire::Bytes payload;
    // Written out by hand and not computed, so the dot rule is not tested against a copy of
    // itself. The escape \x7F ends at the dot after it, since a dot is no hex digit.
    std::string printed;
  } cases[] = {
      {{0x41, 0x42, 0x01, 0x43, 0x7F, 0x80}, "AB.C\x7F.\r\n"},
      {{0x00, 0x1F, 0x20, 0x7E, 0x7F, 0x80, 0xFF, 0x0D, 0x0A}, ".. ~\x7F....\r\n"},
      {{'x'}, "x\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(wire::Hex(c.payload));
    const size_t mark = H().SerialCount();
    H().Send(Host().UdpTo(c.payload, TheBoard().port));
    EXPECT_TRUE(H().WaitSerial(mark + c.printed.size(), Ms(100)));
    // The wait above ends as soon as enough characters are out; the extra 20 ms let surplus ones
    // appear, which the comparison then catches.
    H().RunFor(Ms(20));
    EXPECT_EQ(H().SerialText(mark), c.printed);
  }
  EXPECT_TRUE(H().QuietFor(Ms(1))) << "the bridge answered a datagram on the wire";
}

TEST_P(DatagramToSerialTest, DeliveredByDestinationPortAndChecksum) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  const Peer& host = Host();
  const uint32_t subnet_broadcast = TheBoard().ip | ~TheBoard().mask;
  // Computes the UDP checksum for the very address the frame goes to, so unless `udp` overrides a
  // field, only the addresses and the port can decide whether it is printed.
  auto to = [&](uint32_t ip, const wire::Mac& mac, uint16_t port, const std::string& text,
                const wire::UdpFields& udp = {}) {
    return wire::Ethernet(mac, host.mac, wire::kTypeIpv4,
                          wire::Ipv4(host.ip, ip, wire::kProtoUdp,
                                     wire::Udp(host.ip, ip, host.port, port, Text(text), udp)));
  };
  // A value of 0 means that the sender computed no checksum, and such a datagram must still be
  // printed.
  auto checksum = [](uint16_t value) {
    wire::UdpFields f;
    f.checksum = value;
    return f;
  };
  const wire::Bytes good = to(TheBoard().ip, TheBoard().mac, TheBoard().port, "ok");
  // The UDP checksum sits at 14 + 20 + 6 = 40, high byte first. The case that is off by one starts
  // from this value and keeps the text "ok", so nothing else differs from the good frame.
  const uint16_t good_checksum = static_cast<uint16_t>((good[40] << 8) | good[41]);
  wire::UdpFields no_data;
  no_data.length = 8;
  struct Case {
    const char* name;
    wire::Bytes frame;
    // False means that not even CR LF appears, which also holds for the datagram without data.
    bool printed;
  } cases[] = {
      {"own address", good, true},
      {"subnet broadcast", to(subnet_broadcast, wire::kBroadcastMac, TheBoard().port, "sb"), true},
      {"limited broadcast", to(0xFFFFFFFFu, wire::kBroadcastMac, TheBoard().port, "lb"), true},
      {"all-ones host part of another network", to(wire::Ip(10, 0, 0, 255), wire::kBroadcastMac, TheBoard().port, "ob"),
       false},
      {"multicast group",
       to(wire::Ip(224, 0, 0, 255), wire::Mac{0x01, 0x00, 0x5E, 0x00, 0x00, 0xFF}, TheBoard().port, "mc"), false},
      {"own address in an Ethernet broadcast", to(TheBoard().ip, wire::kBroadcastMac, TheBoard().port, "eb"), false},
      {"own address, another station's MAC", to(TheBoard().ip, Other().mac, TheBoard().port, "om"), false},
      {"no checksum", to(TheBoard().ip, TheBoard().mac, TheBoard().port, "nc", checksum(0)), true},
      {"another host's address", to(OnSubnet(56), TheBoard().mac, TheBoard().port, "ah"), false},
      {"another port", to(TheBoard().ip, TheBoard().mac, static_cast<uint16_t>(TheBoard().port + 1), "ap"), false},
      {"checksum off by one", to(TheBoard().ip, TheBoard().mac, TheBoard().port, "ok", checksum(good_checksum + 1)),
       false},
      {"no data", to(TheBoard().ip, TheBoard().mac, TheBoard().port, "", no_data), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t mark = H().SerialCount();
    H().Send(c.frame);
    // A fixed run and not a wait for characters, because several cases must print nothing.
    H().RunFor(Ms(30));
    const auto eth = wire::ParseEthernet(c.frame);
    // The expected text is read back from the frame that was sent. No dot rule is applied to it,
    // so the texts in the table must stay within 0x20 to 0x7F, and the frames must be whole enough
    // to parse.
    const auto udp = wire::ParseUdp(*wire::ParseIpv4(eth->payload));
    const std::string text(udp->data.begin(), udp->data.end());
    EXPECT_EQ(H().SerialText(mark), c.printed ? text + "\r\n" : "");
  }
  EXPECT_TRUE(H().QuietFor(Ms(1)));
}

// A datagram longer than the output ring holds the main loop until the rest
// fits; every byte still reaches the line, back to back.
TEST_P(DatagramToSerialTest, LongDatagramIsPrintedCompletelyAtLineRate) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  H().RunFor(Ms(10));
  const size_t mark = H().SerialCount();
  const wire::Bytes payload = Payload(300);
  H().Send(Host().UdpTo(payload, TheBoard().port));
  // 300 payload bytes and CR LF make 302 characters, so 301 character times lie between the first
  // and the last. The payload is expected unchanged, which needs Payload() to give bytes from 0x20
  // to 0x7F.
  const std::string expected = std::string(payload.begin(), payload.end()) + "\r\n";
  ASSERT_TRUE(H().WaitSerial(mark + expected.size(), Ms(400)));
  EXPECT_EQ(H().SerialText(mark), expected);
  EXPECT_TRUE(H().OffPace(mark, H().SerialCount()).empty());
  // The line takes 302 character times.
  EXPECT_EQ(H().SerialTime(H().SerialCount() - 1) - H().SerialTime(mark), 301 * CharTime());
}

SYSTEM_SCENARIOS(DatagramToSerialTest);

}  // namespace
}  // namespace systest
