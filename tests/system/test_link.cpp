// The Ethernet link as the controller sees it: the station address the
// perfect-match filter compares against, and a link that comes up or
// changes mode after start-up, which the firmware follows.
#include <algorithm>

#include "harness.h"

namespace systest {
namespace {

constexpr uint32_t kMAC2 = 0xFFE00004u, kIPGT = 0xFFE00008u, kSUPP = 0xFFE00018u, kCommand = 0xFFE00100u,
                   kRxFilterCtrl = 0xFFE00200u;
constexpr uint32_t kRfcBroadcast = 0x2, kRfcPerfect = 0x20;

class LinkTest : public SystemTest {
 protected:
  struct MacMode {
    bool full_duplex;  // MAC2 and Command both
    bool mbit100;
    uint32_t ipgt;
  };
  MacMode Mode() {
    board::Board& b = H().Board();
    return {(b.Read(kMAC2) & 1) != 0 && (b.Read(kCommand) & 0x400) != 0, (b.Read(kSUPP) & 0x100) != 0, b.Read(kIPGT)};
  }
  // Runs until the controller is set to the mode; false after `within`.
  bool WaitForMode(bool full_duplex, bool mbit100, Cycles within) {
    const Cycles until = H().Now() + within;
    while (H().Now() < until) {
      const MacMode m = Mode();
      if (m.full_duplex == full_duplex && m.mbit100 == mbit100) {
        EXPECT_EQ(m.ipgt, full_duplex ? 0x15u : 0x12u);
        return true;
      }
      H().RunFor(Ms(10));
    }
    return false;
  }

  // A flood of pings in pairs: the second of each pair comes in while the
  // board sends its reply to the first (the board's reaction time is learnt
  // from a first ping), which is where a MAC of the wrong duplex loses both;
  // each pair is answered before the next comes. Returns the sequences
  // answered.
  std::vector<uint16_t> Flood(uint16_t first, unsigned pairs, uint64_t mbit) {
    const size_t frames_before = H().Frames().size();
    H().Send(Host().PingBoard(84, 0x4C4B, first));
    const Cycles in = H().Board().EthernetReceiveDone();
    for (int i = 0; i < 50 && H().Frames().size() == frames_before; i++) H().RunFor(Us(100));
    if (H().Frames().size() == frames_before) return {};
    const Frame reply = H().Frames()[frames_before];
    // The reply's time on the wire: preamble, frame, check sequence, gap.
    const Cycles reply_wire = (8 + reply.bytes.size() + 4 + 12) * 8 * 48 / mbit;
    if (reply.when < in + reply_wire) return {};
    const Cycles reaction = reply.when - reply_wire - in;
    uint16_t sequence = static_cast<uint16_t>(first + 1);
    for (unsigned p = 0; p < pairs; p++) {
      H().Send(Host().PingBoard(84, 0x4C4B, sequence++));
      H().RunUntil(H().Board().EthernetReceiveDone() + reaction);
      H().Send(Host().PingBoard(84, 0x4C4B, sequence++));
      H().RunFor(4 * (reaction + reply_wire));
    }
    H().RunFor(Ms(20));
    std::vector<uint16_t> answered;
    for (size_t f = frames_before; f < H().Frames().size(); f++) {
      const auto eth = wire::ParseEthernet(H().Frames()[f].bytes);
      if (!eth || eth->type != wire::kTypeIpv4) continue;
      const auto ip = wire::ParseIpv4(eth->payload);
      const auto icmp = ip ? wire::ParseIcmp(*ip) : std::nullopt;
      if (icmp && icmp->type == 0) answered.push_back(icmp->sequence);
    }
    return answered;
  }
};

// With the filter set to the station address and broadcast only, the
// controller takes frames to the board's own MAC address: the address
// registers hold it in the order the filter compares.
TEST_P(LinkTest, PerfectFilterTakesFramesToTheStationAddress) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  H().Board().Write(kRxFilterCtrl, kRfcPerfect | kRfcBroadcast);
  const uint64_t filtered = H().Board().GetStats().frames_filtered;
  H().Send(Host().PingBoard(60, 1, 1));
  EXPECT_EQ(EchoSequences(kReaction), std::vector<uint16_t>{1});
  EXPECT_EQ(H().Board().GetStats().frames_filtered, filtered);

  H().Send(Host().ArpRequestFor(TheBoard().ip));  // broadcast
  const auto arp = H().NextFrame(kReaction);
  ASSERT_TRUE(arp);
  EXPECT_TRUE(ParseBoardArp(*arp, Host().mac));

  wire::Bytes elsewhere = Host().PingBoard(60, 1, 2);
  elsewhere[5] ^= 0x01;  // another station's unicast address
  H().Send(elsewhere);
  EXPECT_TRUE(H().QuietFor(kReaction));
  EXPECT_EQ(H().Board().GetStats().frames_filtered, filtered + 1);
}

// Every management transfer of the bring-up and of the link follower
// waits for the one before: none is started while another still runs
// (the write that starts one is posted, so BUSY shows late).
TEST_P(LinkTest, ManagementTransfersNeverOverlap) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  H().RunFor(Ms(1500));  // a few IP time events: the link follower's reads
  EXPECT_EQ(H().Board().GetStats().mii_commands_lost, 0u);
}

// Powered before its cable is plugged in, the board sets the controller
// from a status without link; once plugged in, the controller follows what
// the PHY negotiated, and keeps following when the cable is pulled and
// plugged into a partner of another mode. A flood of pings then loses
// nothing: with a MAC of the wrong duplex, replies and requests that meet
// on the wire would be lost.
TEST_P(LinkTest, ControllerFollowsALinkThatComesUpAndChangesAfterStartUp) {
#ifdef ZORILAN_SANITIZED_BUILD
  GTEST_SKIP() << "the bring-up without link waits out two million PHY reads";
#endif
  board::BoardConfig config = QuickLinkConfig();
  config.phy.link = false;
  ASSERT_NO_FATAL_FAILURE(Boot(config));
  const MacMode unplugged = Mode();
  EXPECT_FALSE(unplugged.full_duplex);

  struct Step {
    const char* what;
    bool mbit100, full_duplex;
    Cycles min_gap;  // between pings: a few reply times
  } steps[] = {{"plugged into 100/full", true, true, Us(40)}, {"replugged into 10/half", false, false, Us(400)}};
  uint16_t sequence = 1;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    H().Board().SetLink(false);
    H().RunFor(Ms(5));
    H().Board().SetLinkPartner(s.mbit100, s.full_duplex);
    H().Board().SetLink(true);
    const Cycles plugged = H().Now();
    ASSERT_TRUE(WaitForMode(s.full_duplex, s.mbit100, Ms(1000)));
    EXPECT_LE(H().Now() - plugged, Ms(1000));
    const board::Stats before = H().Board().GetStats();
    const std::vector<uint16_t> answered = Flood(sequence, 100, s.mbit100 ? 100 : 10);
    const board::Stats& after = H().Board().GetStats();
    EXPECT_EQ(answered.size(), 201u);
    EXPECT_EQ(after.frames_collided - before.frames_collided, 0u);
    EXPECT_EQ(after.late_collisions - before.late_collisions, 0u);
    EXPECT_EQ(after.frames_dropped - before.frames_dropped, 0u)
        << "overrun " << after.frames_overrun - before.frames_overrun << ", filtered "
        << after.frames_filtered - before.frames_filtered << ", collided "
        << after.frames_collided - before.frames_collided << ", in " << after.frames_in - before.frames_in;
    sequence = static_cast<uint16_t>(sequence + 201);
  }
}

SYSTEM_SCENARIOS(LinkTest);

}  // namespace
}  // namespace systest
