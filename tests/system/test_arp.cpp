// ARP as seen from the wire: the board answers requests for its own address
// and nothing else.
#include "harness.h"

namespace systest {
namespace {

// Both tests boot the board, put ARP frames on the wire through the harness and judge the board by
// the frames that come back. One sends requests for the board's address and checks timing,
// contents and count of the replies; the other sends near misses and expects silence. The second
// ends with a valid request, so that a board that has stopped answering cannot pass.
class ArpTest : public SystemTest {};

TEST_P(ArpTest, RequestForOwnAddressIsAnsweredToTheSenderInTheArpBody) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  // Only the Ethernet header carries this address in the second case; the ARP body still names
  // Host(), and the reply is checked against Host().
  const wire::Mac relay{0x02, 0x00, 0x00, 0x00, 0x00, 0x99};
  struct Case {
    const char* name;
    wire::Mac ethernet_source;
  } cases[] = {
      {"plain request", Host().mac},
      {"ethernet source differs from the ARP sender", relay},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Cycles sent = H().Now();
    H().Send(wire::Ethernet(wire::kBroadcastMac, c.ethernet_source, wire::kTypeArp,
                            wire::Arp(1, Host().mac, Host().ip, wire::kZeroMac, TheBoard().ip)));
    const auto reply = H().NextFrame(kReaction);
    ASSERT_TRUE(reply) << "no reply";
    EXPECT_LE(reply->when - sent, kReaction);
    const auto arp = ParseBoardArp(*reply, Host().mac);
    ASSERT_TRUE(arp);
    EXPECT_EQ(arp->operation, 2);
    EXPECT_EQ(wire::MacText(arp->target_mac), wire::MacText(Host().mac));
    EXPECT_EQ(wire::IpText(arp->target_ip), wire::IpText(Host().ip));
    // Runs after the one expected reply was taken, so a duplicate fails here and not as the reply
    // of the next case.
    EXPECT_TRUE(H().QuietFor(Ms(20))) << "more than one reply";
  }
}

TEST_P(ArpTest, OtherRequestsAreIgnored) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  auto request_for = [](uint32_t target) { return Host().ArpRequestFor(target); };
  // Takes the frame by value, so `own` stays intact for the next case and the final check. Offsets
  // count from the Ethernet header, 14 bytes: 15 is the low byte of the hardware type, 16 and 17
  // the protocol type, 19 the protocol address length and 21 the low byte of the operation.
  auto with_byte = [](wire::Bytes frame, size_t at, uint8_t value) {
    frame[at] = value;
    return frame;
  };
  const wire::Bytes own = request_for(TheBoard().ip);
  struct Case {
    const char* name;
    wire::Bytes frame;
  } cases[] = {
      {"another host", request_for(OnSubnet(56))},
      {"the gateway", request_for(TheBoard().gateway)},
      {"subnet broadcast", request_for(TheBoard().ip | ~TheBoard().mask)},
      {"limited broadcast", request_for(0xFFFFFFFFu)},
      {"zero address", request_for(0)},
      {"hardware type 6", with_byte(own, 15, 6)},
      {"protocol type 0x86DD", with_byte(with_byte(own, 16, 0x86), 17, 0xDD)},
      {"address lengths 6/16", with_byte(own, 19, 16)},
      {"RARP request (operation 3)", with_byte(own, 21, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    H().Send(c.frame);
    EXPECT_TRUE(H().QuietFor(Ms(20))) << "answered";
  }
  // Still alive: the own address is answered.
  H().Send(own);
  const auto reply = H().NextFrame(kReaction);
  ASSERT_TRUE(reply);
  EXPECT_TRUE(ParseBoardArp(*reply, Host().mac));
}

SYSTEM_SCENARIOS(ArpTest);

}  // namespace
}  // namespace systest
