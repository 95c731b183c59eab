// The neighbour table and the parked copies as a client sees them: the
// latest datagram for an unresolved next hop is the one kept, and ARP from
// other addresses never pushes out the next hop the bridge sends through.
#include <algorithm>
#include <optional>
#include <string>

#include "harness.h"

namespace systest {
namespace {

class NeighboursTest : public SystemTest {
 protected:
  // Types `text` and waits for the flush delay after it to pass.
  void TypeAndWaitForTheFlush(const std::string& text) {
    H().Type(text);
    H().RunFor(text.size() * CharTime() + (kFlushTicks + 2) * kTick);
  }
  // The ARP requests for `ip` among the frames the board sent from `from` on.
  size_t RequestsFor(uint32_t ip, size_t from) {
    size_t n = 0;
    for (size_t i = from; i < H().Frames().size(); ++i) {
      const auto eth = wire::ParseEthernet(H().Frames()[i].bytes);
      if (!eth || eth->type != wire::kTypeArp) continue;
      const auto arp = wire::ParseArp(eth->payload);
      n += arp && arp->operation == 1 && arp->target_ip == ip;
    }
    return n;
  }
};

// Four copies wait for a client that never answers ARP, as many as may be
// parked. A new client's first flush takes the place of the oldest of them
// and reaches the new client once it answers; nothing reports a failure.
TEST_P(NeighboursTest, AtTheParkedCapTheOldestCopyGivesWayToTheNewClient) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  ASSERT_NO_FATAL_FAILURE(Meet(Other(), false));  // never answers
  for (const char* text : {"one", "two", "three", "four"}) ASSERT_NO_FATAL_FAILURE(TypeAndWaitForTheFlush(text));
  ASSERT_GE(RequestsFor(Other().ip, 0), 1u);
  ASSERT_NO_FATAL_FAILURE(Meet(Host(), false));
  const size_t mark = H().SerialCount(), frames = H().Frames().size();
  ASSERT_NO_FATAL_FAILURE(TypeAndWaitForTheFlush("first words"));
  EXPECT_EQ(RequestsFor(Host().ip, frames), 1u);
  H().Send(Host().ArpReplyToBoard());
  std::optional<BoardDatagram> datagram;
  for (auto frame = H().NextFrame(kReaction); frame; frame = H().NextFrame(kReaction)) {
    const auto eth = wire::ParseEthernet(frame->bytes);
    if (eth && eth->type == wire::kTypeIpv4) datagram = ParseBoardDatagram(*frame);
  }
  ASSERT_TRUE(datagram) << "the new client's first datagram was lost";
  EXPECT_EQ(wire::MacText(datagram->ethernet.destination), wire::MacText(Host().mac));
  EXPECT_EQ(datagram->ip.destination, Host().ip);
  EXPECT_EQ(std::string(datagram->udp.data.begin(), datagram->udp.data.end()), "first words");
  EXPECT_EQ(H().SerialText(mark), "") << "the bridge reported a failed send";
}

// A flood of ARP from 4000 other addresses, of every kind (replies to the
// board, gratuitous replies and requests, requests for the board and for
// other hosts), while
// the line types: the client's next hop stays known, so the board never asks
// for it again and every typed character reaches the client.
TEST_P(NeighboursTest, ArpFloodFromOtherAddressesKeepsTheClientsNextHop) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  for (const ClientRoute& c : ClientRoutes()) {
    SCOPED_TRACE(c.name);
    H().Send(c.next_hop.ArpReplyToBoard());
    H().RunFor(Ms(2));
    ASSERT_NO_FATAL_FAILURE(Meet(c.client, false));
    ASSERT_NO_FATAL_FAILURE(TypeAndWaitForTheFlush("before"));
    const size_t frames = H().Frames().size();
    const wire::Bytes letters = Payload(1500, 'A');
    const std::string typed(letters.begin(), letters.end());
    H().Type(typed);
    // 4000 frames a second, each address twice; the ageing of the table
    // runs meanwhile, so the client's entry is older than the flood's.
    const Cycles start = H().Now(), period = Us(250);
    for (unsigned n = 0; n < 8000; ++n) {
      const uint32_t ip = wire::Ip(192, 168, static_cast<uint8_t>(1 + n % 4000 / 250), static_cast<uint8_t>(n % 250));
      const wire::Mac mac{0x02, 0x10, 0x00, 0x00, static_cast<uint8_t>(n % 4000 >> 8), static_cast<uint8_t>(n % 4000)};
      const uint32_t board = TheBoard().ip;
      wire::Bytes arp;
      switch (n % 5) {
        case 0: arp = wire::Arp(2, mac, ip, TheBoard().mac, board); break;
        case 1: arp = wire::Arp(2, mac, ip, wire::kBroadcastMac, ip); break;
        case 2: arp = wire::Arp(1, mac, ip, wire::kZeroMac, ip); break;
        case 3: arp = wire::Arp(1, mac, ip, wire::kZeroMac, board); break;
        default: arp = wire::Arp(1, mac, ip, wire::kZeroMac, OnSubnet(77)); break;
      }
      H().RunUntil(start + n * period);
      H().Send(wire::Ethernet(n % 5 == 0 ? TheBoard().mac : wire::kBroadcastMac, mac, wire::kTypeArp, arp));
    }
    H().RunUntil(start + std::max(typed.size() * CharTime(), 8000 * period) + Ms(600));
    EXPECT_EQ(RequestsFor(c.next_hop.ip, frames), 0u) << "the client's next hop was pushed out";
    std::string received;
    for (size_t i = frames; i < H().Frames().size(); ++i) {
      const auto eth = wire::ParseEthernet(H().Frames()[i].bytes);
      if (!eth || eth->type != wire::kTypeIpv4) continue;
      const auto d = ParseBoardDatagram(H().Frames()[i]);
      ASSERT_TRUE(d);
      EXPECT_EQ(wire::MacText(d->ethernet.destination), wire::MacText(c.next_hop.mac));
      EXPECT_EQ(d->ip.destination, c.client.ip);
      received.append(d->udp.data.begin(), d->udp.data.end());
    }
    EXPECT_EQ(received, typed);
  }
}

SYSTEM_SCENARIOS(NeighboursTest);

}  // namespace
}  // namespace systest
