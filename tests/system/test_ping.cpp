// ICMP echo: replies of the right size with the right checksums, sent back
// to the MAC address the request came from.
#include <algorithm>

#include "harness.h"

namespace systest {
namespace {

// Sends ICMP packets to a booted board and judges the frames that come back, or their absence. One
// test walks an accepted echo request through size, timing, addressing, both checksums and
// padding; the other sends packets that must draw no answer. Both boot once and run their cases in
// sequence on the same board, so each case ends with a quiet period that keeps a late frame from
// being counted against the next.
class PingTest : public SystemTest {};

TEST_P(PingTest, EchoRepliesCarryAllTheDataWithCorrectChecksums) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  struct Case {
    const char* name;
    const Peer& from;
    uint16_t total_length;
    uint16_t reply_length;  // a reply carries all the request's data
  } cases[] = {
      {"no data", Host(), 28, 28},
      {"32 data bytes", Host(), 60, 60},
      {"standard 56 data bytes", Host(), 84, 84},
      {"one data byte", Host(), 29, 29},
      {"1472 data bytes: a full frame", Host(), 1500, 1500},
      {"through the router", Remote(), 84, 84},
  };
  // Goes up by one per case, so an answer left over from an earlier request fails the sequence
  // check below.
  uint16_t sequence = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const wire::Bytes request = c.from.PingBoard(c.total_length, 0xBEEF, sequence);
    // The echo data starts at byte 42: 14 bytes of Ethernet header, 20 of IPv4 and 8 of ICMP.
    const wire::Bytes request_data(request.begin() + 42, request.end());
    const Cycles sent = H().Now();
    H().Send(request);
    // The reaction counts from the request's last bit on the wire.
    const Cycles arrived = H().Board().EthernetReceiveDone();
    // The wait covers the request's own time on the wire plus the reaction time, so a 1500-byte
    // request is not held to a tighter limit than a 28-byte one.
    const auto frame = H().NextFrame(arrived - sent + kReaction);
    ASSERT_TRUE(frame) << "no reply";
    EXPECT_LE(frame->when - arrived, kReaction);
    // The reply goes to the request's Ethernet source, without asking ARP.
    const auto eth = wire::ParseEthernet(frame->bytes);
    ASSERT_TRUE(eth);
    EXPECT_EQ(wire::MacText(eth->destination), wire::MacText(c.from.mac));
    EXPECT_EQ(wire::MacText(eth->source), wire::MacText(TheBoard().mac));
    ASSERT_EQ(eth->type, wire::kTypeIpv4);
    const auto ip = wire::ParseIpv4(eth->payload);
    ASSERT_TRUE(ip);
    EXPECT_EQ(ip->total_length, c.reply_length);
    EXPECT_TRUE(ip->checksum_ok);
    // Five 32-bit words are 20 bytes, a header without options; the 28 subtracted below relies on
    // it (20 + 8 of ICMP).
    EXPECT_EQ(ip->header_words, 5);
    EXPECT_EQ(ip->ttl, 64);
    EXPECT_EQ(ip->protocol, wire::kProtoIcmp);
    EXPECT_EQ(wire::IpText(ip->source), wire::IpText(TheBoard().ip));
    EXPECT_EQ(wire::IpText(ip->destination), wire::IpText(c.from.ip));
    const auto icmp = wire::ParseIcmp(*ip);
    ASSERT_TRUE(icmp);
    EXPECT_EQ(icmp->type, 0);
    EXPECT_EQ(icmp->code, 0);
    EXPECT_TRUE(icmp->checksum_ok) << "ICMP checksum " << std::hex << icmp->checksum;
    EXPECT_EQ(icmp->identifier, 0xBEEF);
    EXPECT_EQ(icmp->sequence, sequence);
    // Cut to the reply's data length, since a short request may carry padding after its data: a
    // total length of 29 leaves 29 - 28 = 1 byte to compare.
    const wire::Bytes expected_data(request_data.begin(), request_data.begin() + (c.reply_length - 28));
    EXPECT_EQ(wire::Hex(icmp->data), wire::Hex(expected_data));
    // Short frames are padded with zero bytes to 64.
    EXPECT_EQ(frame->bytes.size(), std::max<size_t>(64, 14u + c.reply_length));
    // For a total length of 28 this checks bytes 42 to 63; from 50 upwards there is no padding,
    // the range is empty and the check passes.
    EXPECT_TRUE(
        std::all_of(frame->bytes.begin() + 14 + c.reply_length, frame->bytes.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(H().QuietFor(Ms(20))) << "more than one frame";
    ++sequence;
  }
}

TEST_P(PingTest, OnlyEchoRequestsToTheOwnAddressAreAnswered) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  const Peer& host = Host();
  // The IP destination and the MAC address are chosen separately, so a case can make one wrong
  // while the other still names the board.
  auto icmp_to = [&](uint32_t destination, const wire::Bytes& icmp, const wire::Mac& via) {
    return wire::Ethernet(via, host.mac, wire::kTypeIpv4, wire::Ipv4(host.ip, destination, wire::kProtoIcmp, icmp));
  };
  const wire::Bytes data = Payload(8);
  // The checksum is valid, 0x0800 + 0xF7FF = 0xFFFF, so only the missing bytes can be the ground
  // for silence. The seven-byte message below also adds up: 0x0800 + 0xF7FE + 0x0001 = 0xFFFF.
  const wire::Bytes header_only{8, 0, 0xF7, 0xFF};  // type 8, code 0, checksum, no identifier
  struct Case {
    const char* name;
    wire::Bytes frame;
  } cases[] = {
      {"code 1", icmp_to(TheBoard().ip, wire::IcmpEcho(8, 1, 1, 1, data), TheBoard().mac)},
      {"echo reply", icmp_to(TheBoard().ip, wire::IcmpEcho(0, 0, 1, 1, data), TheBoard().mac)},
      {"to the subnet broadcast",
       icmp_to(TheBoard().ip | ~TheBoard().mask, wire::IcmpEcho(8, 0, 1, 1, data), wire::kBroadcastMac)},
      {"to another host", icmp_to(OnSubnet(56), wire::IcmpEcho(8, 0, 1, 1, data), TheBoard().mac)},
      {"no identifier (total length 24)", icmp_to(TheBoard().ip, header_only, TheBoard().mac)},
      {"sequence number cut (total length 27)",
       icmp_to(TheBoard().ip, wire::Bytes{8, 0, 0xF7, 0xFE, 0, 1, 0}, TheBoard().mac)},
      {"ICMP checksum does not verify",
       [&] {
         wire::Bytes echo = wire::IcmpEcho(8, 0, 1, 1, data);
         // Flipped after the checksum was computed, so the stored checksum no longer matches the
         // data.
         echo.back() ^= 0x20;  // damaged on the way: must not come back looking good
         return icmp_to(TheBoard().ip, echo, TheBoard().mac);
       }()},
      {"to another station's MAC address", icmp_to(TheBoard().ip, wire::IcmpEcho(8, 0, 1, 1, data), Other().mac)},
      {"own address in an Ethernet broadcast",
       icmp_to(TheBoard().ip, wire::IcmpEcho(8, 0, 1, 1, data), wire::kBroadcastMac)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    H().Send(c.frame);
    EXPECT_TRUE(H().QuietFor(Ms(20))) << "answered";
  }
  // Shows that the board still answers after all the refused packets; without this, a board that
  // had stopped responding would pass every case above.
  H().Send(host.PingBoard(60, 7, 7));
  EXPECT_TRUE(H().NextFrame(kReaction)) << "a plain echo request went unanswered";
}

SYSTEM_SCENARIOS(PingTest);

}  // namespace
}  // namespace systest
