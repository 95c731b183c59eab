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
  // The ICMP echo replies among the frames the board sends within `span`.
  std::vector<uint16_t> EchoSequences(Cycles span) {
    std::vector<uint16_t> sequences;
    const Cycles until = H().Now() + span;
    while (H().Now() < until) {
      const auto frame = H().NextFrame(until - H().Now());
      if (!frame) break;
      const auto eth = wire::ParseEthernet(frame->bytes);
      if (!eth || eth->type != wire::kTypeIpv4) continue;
      const auto ip = wire::ParseIpv4(eth->payload);
      const auto icmp = ip ? wire::ParseIcmp(*ip) : std::nullopt;
      if (icmp && icmp->type == 0) sequences.push_back(icmp->sequence);
    }
    return sequences;
  }

  struct MacMode {
    bool full_duplex;  // MAC2 and Command both
    bool mbit100;
    uint32_t ipgt;
  };
  MacMode Mode() {
    board::Board& b = H().Board();
    return {(b.Read(kMAC2) & 1) != 0 && (b.Read(kCommand) & 0x400) != 0, (b.Read(kSUPP) & 0x100) != 0,
            b.Read(kIPGT)};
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

  // Pings at irregular gaps (a fixed pseudo-random sequence between `min_gap`
  // and twice that), so that requests come in while replies go out; returns
  // the sequences answered.
  std::vector<uint16_t> Flood(uint16_t first, unsigned count, Cycles min_gap) {
    uint32_t lcg = 12345;
    std::vector<uint16_t> answered;
    for (unsigned i = 0; i < count; i++) {
      H().Send(Host().PingBoard(84, 0x4C4B, static_cast<uint16_t>(first + i)));
      lcg = lcg * 1103515245u + 12345u;
      const std::vector<uint16_t> got = EchoSequences(min_gap + (lcg >> 8) % min_gap);
      answered.insert(answered.end(), got.begin(), got.end());
    }
    const std::vector<uint16_t> rest = EchoSequences(Ms(20));
    answered.insert(answered.end(), rest.begin(), rest.end());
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
    const std::vector<uint16_t> answered = Flood(sequence, 200, s.min_gap);
    const board::Stats& after = H().Board().GetStats();
    EXPECT_EQ(answered.size(), 200u);
    EXPECT_EQ(after.frames_collided - before.frames_collided, 0u);
    EXPECT_EQ(after.late_collisions - before.late_collisions, 0u);
    EXPECT_EQ(after.frames_dropped - before.frames_dropped, 0u);
    sequence = static_cast<uint16_t>(sequence + 200);
  }
}

SYSTEM_SCENARIOS(LinkTest);

}  // namespace
}  // namespace systest
