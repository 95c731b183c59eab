// Frames that are cut short, fragmented or damaged are ignored, and the
// board goes on answering; bytes beyond what a packet says it holds are
// never taken as data.
#include <algorithm>

#include "harness.h"

namespace systest {
namespace {

// Builds damaged frames from good ones by flipping bits, cutting or padding, or by giving the
// builders false header fields, and checks that the board neither answers nor prints them. Flip,
// Cut and PadTo work on copies, so one good frame can serve several cases and still be sent whole
// at the end. A second test pads valid short frames and checks that the padding reaches neither
// the serial line nor the echo reply.
wire::Bytes Flip(wire::Bytes frame, size_t at, uint8_t mask) {
  frame.at(at) ^= mask;
  return frame;
}

// Leaves the length fields as they were, so the packet claims more than the frame holds. `length`
// must be below the frame's size, or resize would append zeros instead.
wire::Bytes Cut(wire::Bytes frame, size_t length) {
  frame.resize(length);
  return frame;
}

// The max keeps a frame that is already long enough from being cut. The one-character datagram
// below has 14 + 20 + 8 + 1 = 43 bytes and gets 17 fill bytes.
wire::Bytes PadTo(wire::Bytes frame, size_t length, uint8_t fill) {
  frame.resize(std::max(frame.size(), length), fill);
  return frame;
}

class MalformedFrameTest : public SystemTest {};

TEST_P(MalformedFrameTest, IgnoredWhileTheBoardKeepsAnswering) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  const Peer& host = Host();
  const wire::Bytes bad = Text("BAD-DATA-BAD-DATA-BAD");
  auto datagram = [&](const wire::UdpFields& udp, const wire::Ipv4Fields& ip) {
    return host.UdpTo(bad, TheBoard().port, std::nullopt, udp, ip);
  };
  wire::UdpFields no_checksum;
  // Without a checksum, the board cannot drop these datagrams for a checksum mismatch; the field
  // under test has to be the reason.
  no_checksum.checksum = 0;
  wire::UdpFields long_udp = no_checksum;
  // Claims 8 + 21 + 10 = 39 bytes where the packet holds 29.
  long_udp.length = static_cast<uint16_t>(8 + bad.size() + 10);
  wire::Ipv4Fields more_fragments;
  more_fragments.flags_fragment = 0x2000;
  wire::Ipv4Fields later_fragment;
  // The offset counts units of 8 bytes, so this claims to start at byte 24 of the original packet.
  later_fragment.flags_fragment = 0x0003;
  wire::Ipv4Fields long_total;
  // Claims 65 bytes where the packet has 20 + 8 + 21 = 49.
  long_total.total_length = static_cast<uint16_t>(20 + 8 + bad.size() + 16);
  wire::Ipv4Fields short_total;
  // One byte less than the smallest IPv4 header.
  short_total.total_length = 19;
  wire::Ipv4Fields options;
  // Adds one word of zero options, which moves the UDP header from frame offset 34 to 38.
  options.header_words = 6;
  wire::Ipv4Fields version6;
  version6.version = 6;
  const wire::Bytes good = datagram({}, {});
  struct Case {
    // Offset 24 is in the IPv4 header checksum and 41 in the UDP checksum. A cut at 38 leaves 4
    // bytes of the UDP header, or an ARP request without its target address; a cut at 30 leaves 16
    // bytes of the IPv4 header.
    const char* name;
    wire::Bytes frame;
  } cases[] = {
      {"IPv4 header checksum wrong", Flip(good, 24, 0x01)},
      {"more-fragments flag", datagram({}, more_fragments)},
      {"non-zero fragment offset", datagram(no_checksum, later_fragment)},
      {"total length beyond the frame", datagram(no_checksum, long_total)},
      {"total length below the header", datagram(no_checksum, short_total)},
      {"UDP length beyond the packet", datagram(long_udp, {})},
      {"UDP checksum wrong", Flip(good, 41, 0x01)},
      {"header with options", datagram(no_checksum, options)},
      {"version 6", datagram(no_checksum, version6)},
      {"cut inside the UDP header", Cut(datagram(no_checksum, {}), 38)},
      {"cut inside the IPv4 header", Cut(good, 30)},
      {"shorter than an Ethernet header", Cut(good, 10)},
      {"ARP request cut short", Cut(host.ArpRequestFor(TheBoard().ip), 38)},
      {"echo request cut short", Cut(host.PingBoard(84, 1, 1), 70)},
      {"echo request with a wrong header checksum", Flip(host.PingBoard(60, 1, 1), 24, 0x80)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t mark = H().SerialCount();
    H().Send(c.frame);
    EXPECT_TRUE(H().QuietFor(Ms(20))) << "answered";
    EXPECT_EQ(H().SerialText(mark), "") << "printed";
  }
  // The board is alive and whole: a good datagram is printed, a ping answered.
  const size_t mark = H().SerialCount();
  H().Send(good);
  EXPECT_TRUE(H().WaitSerialText(mark, std::string(bad.begin(), bad.end()) + "\r\n", Ms(100)));
  H().Send(host.PingBoard(84, 2, 2));
  EXPECT_TRUE(H().NextFrame(kReaction)) << "no echo reply after the malformed frames";
}

// Senders pad short frames to the Ethernet minimum; the padding is not part
// of the packet.
TEST_P(MalformedFrameTest, PaddingBeyondTheTotalLengthIsNotData) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  const Peer& host = Host();
  const size_t mark = H().SerialCount();
  H().Send(PadTo(host.UdpTo(Text("Z"), TheBoard().port), 60, 'P'));
  ASSERT_TRUE(H().WaitSerial(mark + 3, Ms(50)));
  // Gives padding printed by mistake time to show up after the three expected characters.
  H().RunFor(Ms(20));
  EXPECT_EQ(H().SerialText(mark), "Z\r\n");

  // A total length of 28 is 20 + 8, an echo request without data. The fill is not zero, so padding
  // copied into the reply would be seen.
  H().Send(PadTo(host.PingBoard(28, 3, 3), 60, 0xEE));
  const auto reply = H().NextFrame(kReaction);
  ASSERT_TRUE(reply);
  const auto ip = wire::ParseIpv4(wire::ParseEthernet(reply->bytes)->payload);
  ASSERT_TRUE(ip);
  EXPECT_EQ(ip->total_length, 28);
  const auto icmp = wire::ParseIcmp(*ip);
  ASSERT_TRUE(icmp);
  EXPECT_TRUE(icmp->checksum_ok);
  EXPECT_TRUE(icmp->data.empty());
  // The reply's own padding is zero bytes, not the request's.
  EXPECT_EQ(reply->bytes.size(), 64u);
  // The packet ends at 14 + 20 + 8 = 42, which leaves 22 bytes of padding to check.
  EXPECT_TRUE(std::all_of(reply->bytes.begin() + 42, reply->bytes.end(), [](uint8_t b) { return b == 0; }))
      << wire::Hex(reply->bytes);
}

SYSTEM_SCENARIOS(MalformedFrameTest);

}  // namespace
}  // namespace systest
