// Faults of the board while the firmware runs: transmit ring stalled,
// receiver stalled, receive ring overrun by a flood, link or PHY lost,
// auto-negotiation slower than the bring-up waits, serial input while a
// long datagram prints. For each, the firmware keeps running,
// loses only what the fault must lose, and serves again once the fault is
// over. (A PHY that is absent or without link at start-up is a bring-up
// case of the system tests.)
//
// On the native target the frame pool is checked too: after each fault
// every pool frame is free again, or parked in the send queue.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "drivers/emac_priv.h"
#include "frames/ipmemservice.h"
#include "harness.h"
#include "net/ipservice.h"

namespace systest {
namespace {

constexpr Cycles kQuickAutoneg = Ms(100);

board::BoardConfig QuickLink() {
  board::BoardConfig config;
  config.phy.autoneg_time = kQuickAutoneg;
  return config;
}

class FaultTest : public SystemTest {
 protected:
  // Every pool frame is free or parked (native only: the emulator's pool is
  // inside the image).
  void ExpectPoolWhole() {
    if (GetParam() != TargetKind::kNative) return;
    const FramePoolRecT* pool = FramePoolView();
    const SendQueueElementRecT* queue = IPSendQueueView();
    for (int i = 0; i < PoolSize; i++) {
      if (pool->BusyFlag[i] == 0) continue;
      const bool parked = std::any_of(queue, queue + SendQueueSize,
                                      [&](const SendQueueElementRecT& e) { return e.Frame == pool->FrameBuffer[i]; });
      EXPECT_TRUE(parked) << "pool frame " << i << " is held by nobody";
    }
  }

  void ExpectPingAnswered(uint16_t sequence) {
    H().Send(Host().PingBoard(60, 7, sequence));
    EXPECT_EQ(EchoSequences(Ms(5)), std::vector<uint16_t>{sequence}) << "ping " << sequence;
  }
};

// While the controller does not send, its ring takes one frame less than it
// has descriptors and the driver refuses the rest; the firmware goes on (the
// bridge still prints), and once the controller sends again the frames in
// the ring leave and new pings are answered.
TEST_P(FaultTest, TransmitStallLosesWhatTheRingCannotHold) {
  Boot(QuickLink());
  H().Board().SetTransmitStall(true);
  for (uint16_t seq = 1; seq <= TxFragmentsPcs + 2; seq++) {
    H().Send(Host().PingBoard(60, 7, seq));
    H().RunFor(Ms(2));
  }
  EXPECT_TRUE(H().QuietFor(Ms(50)));
  const size_t mark = H().SerialCount();
  H().Send(Host().UdpTo(Text("still here"), TheBoard().port));
  EXPECT_TRUE(H().WaitSerialText(mark, "still here\r\n", Ms(100))) << H().SerialText(mark);

  H().Board().SetTransmitStall(false);
  std::vector<uint16_t> held;
  for (uint16_t seq = 1; seq < TxFragmentsPcs; seq++) held.push_back(seq);
  EXPECT_EQ(EchoSequences(Ms(10)), held);
  ExpectPingAnswered(TxFragmentsPcs + 3);
  ExpectPoolWhole();
}

// A stalled receiver drops every frame; the first frames after it are served.
TEST_P(FaultTest, ReceiveStallDropsFramesUntilItEnds) {
  Boot(QuickLink());
  const uint64_t dropped = H().Board().GetStats().frames_dropped;
  H().Board().SetReceiveStall(true);
  const size_t mark = H().SerialCount();
  H().Send(Host().PingBoard(60, 7, 1));
  H().Send(Host().ArpRequestFor(TheBoard().ip));
  H().Send(Host().UdpTo(Text("lost"), TheBoard().port));
  EXPECT_TRUE(H().QuietFor(Ms(20)));
  EXPECT_EQ(H().Board().GetStats().frames_dropped - dropped, 3u);
  EXPECT_EQ(H().SerialText(mark), "");

  H().Board().SetReceiveStall(false);
  ExpectPingAnswered(2);
  H().Send(Host().UdpTo(Text("served"), TheBoard().port));
  EXPECT_TRUE(H().WaitSerialText(mark, "served\r\n", Ms(100))) << H().SerialText(mark);
  ExpectPoolWhole();
}

// Frames that arrive back to back at 100 Mbit/s come faster than the
// firmware answers them: the receive ring (one frame less than it has
// descriptors) fills and the controller loses the rest whole (RxError, not
// the fatal overrun). Every frame is either answered, in order, or counted
// lost there; as many as the ring holds always fit; the next frame after
// the flood is served.
TEST_P(FaultTest, FloodOverrunsTheReceiveRingAndTheNextFramesAreServed) {
  Boot(QuickLink());
  uint16_t seq = 1;
  const unsigned holds = RxFragmentsPcs - 1;
  for (unsigned burst : {1u, 3u, holds, 2 * holds}) {
    SCOPED_TRACE(testing::Message() << "burst " << burst);
    const board::Stats before = H().Board().GetStats();
    const uint16_t first = seq;
    for (unsigned i = 0; i < burst; i++, seq++) {
      // The link queues 64 frames at most: longer bursts are fed in groups
      // of 32 as the wire takes them (6.72 us each), all but back to back.
      if (i % 32 == 31) H().RunFor(31 * Us(7));
      H().Send(Host().PingBoard(60, 7, seq));
    }
    const std::vector<uint16_t> echoed = EchoSequences(Ms(40));
    const board::Stats& after = H().Board().GetStats();
    const uint64_t lost = after.frames_dropped - before.frames_dropped;
    EXPECT_EQ(after.frames_overrun - before.frames_overrun, lost);
    EXPECT_EQ(after.rx_fatal_overruns, 0u);
    EXPECT_EQ(echoed.size() + lost, burst);
    EXPECT_TRUE(std::is_sorted(echoed.begin(), echoed.end()));
    for (uint16_t s = first; s < first + std::min(burst, holds); s++)
      EXPECT_NE(std::find(echoed.begin(), echoed.end(), s), echoed.end()) << "sequence " << s;
    if (burst == 2 * holds) {
      EXPECT_GT(lost, 0u) << "a flood this long overruns the ring";
    }
    ExpectPingAnswered(seq++);
  }
  ExpectPoolWhole();
}

// The controller's fatal errors, injected twice each during a ping every
// 2 ms: a fatal receive overrun stops the receive DMA (the ping it hits is
// lost), a fatal transmit underrun the transmit DMA (the reply it hits is
// lost). The driver sees the error in its next pass and resets that side,
// so the very next ping is answered; every other ping is answered in time,
// and the bridge prints again.
class FatalFaultTest : public FaultTest {
 protected:
  void RunWithFaults(bool receive) {
    const Cycles at = Ms(700);
    board::BoardConfig config = QuickLink();
    (receive ? config.emac.fatal_overrun_at : config.emac.fatal_underrun_at) = {at, at + Ms(51)};
    Boot(config);
    ASSERT_LT(H().Now(), at - Ms(20));
    H().RunUntil(at - Ms(20));
    std::vector<uint16_t> missed;
    uint16_t answered = 0;
    for (uint16_t seq = 1; seq <= 60; seq++) {
      H().Send(Host().PingBoard(60, 7, seq));
      const std::vector<uint16_t> echoed = EchoSequences(Ms(2));
      if (echoed == std::vector<uint16_t>{seq}) {
        answered++;
      } else {
        EXPECT_TRUE(echoed.empty()) << "ping " << seq;
        missed.push_back(seq);
      }
    }
    ASSERT_EQ(missed.size(), 2u);
    EXPECT_EQ(answered, 58u);
    EXPECT_GE(missed[1] - missed[0], 25) << "one ping lost to each fault";
    const board::Stats& stats = H().Board().GetStats();
    EXPECT_EQ(receive ? stats.rx_fatal_overruns : stats.tx_fatal_underruns, 2u);
    const size_t mark = H().SerialCount();
    H().Send(Host().UdpTo(Text("after"), TheBoard().port));
    EXPECT_TRUE(H().WaitSerialText(mark, "after\r\n", Ms(100)));
    if (GetParam() == TargetKind::kNative) {
      EXPECT_EQ(receive ? EMACDropCounters.RxResets : EMACDropCounters.TxResets, 2u);
      EXPECT_EQ(receive ? EMACDropCounters.TxResets : EMACDropCounters.RxResets, 0u) << "the other side untouched";
      EXPECT_EQ(receive ? EMACDropCounters.RxResetLost : EMACDropCounters.TxResetLost, 2u);
    }
    ExpectPoolWhole();
  }
};

TEST_P(FatalFaultTest, FatalReceiveOverrunIsMendedWithinOnePass) { RunWithFaults(true); }
TEST_P(FatalFaultTest, FatalTransmitUnderrunIsMendedWithinOnePass) { RunWithFaults(false); }

SYSTEM_SCENARIOS(FatalFaultTest);

// Without a link (partner gone, or the PHY powered off and on) frames are
// lost; once the PHY has negotiated again the board answers, with no help
// from the firmware, which set the controller up once.
struct LinkFault {
  const char* name;
  void (*begin)(board::Board&);
  void (*end)(board::Board&);
};

const LinkFault kLinkFaults[] = {
    {"partner gone", [](board::Board& b) { b.SetLink(false); }, [](board::Board& b) { b.SetLink(true); }},
    {"PHY power lost", [](board::Board& b) { b.SetPhyPresent(false); }, [](board::Board& b) { b.SetPhyPresent(true); }},
};

TEST_P(FaultTest, LinkLossLosesFramesUntilTheLinkIsBack) {
  Boot(QuickLink());
  uint16_t seq = 1;
  for (const LinkFault& fault : kLinkFaults) {
    SCOPED_TRACE(fault.name);
    fault.begin(H().Board());
    H().Send(Host().PingBoard(60, 7, seq++));
    EXPECT_TRUE(H().QuietFor(Ms(20)));
    fault.end(H().Board());
    H().RunFor(kQuickAutoneg + Ms(10));
    ExpectPingAnswered(seq++);
  }
  // The serial side never stopped: no client yet, so typed text ends in the message.
  const size_t mark = H().SerialCount();
  H().Type("x");
  EXPECT_TRUE(H().WaitSerialText(mark, kNoDestMsg, kFlushTicks * kTick + Ms(100)));
  ExpectPoolWhole();
}

// Auto-negotiation slower than usual: within the bring-up's bounded wait the
// board answers as soon as its main loop runs; beyond it, the bring-up gives
// up, the main loop runs all the same (banner out, serial served), and the
// board answers once the PHY is done.
TEST_P(FaultTest, SlowAutoNegotiationWithinTheWait) {
  board::BoardConfig config;
  config.phy.autoneg_time = Ms(3000);
  Boot(config);
  EXPECT_GE(*H().MainLoopSince(), config.phy.autoneg_time);
  ExpectPingAnswered(1);
  ExpectPoolWhole();
}

TEST_P(FaultTest, SlowAutoNegotiationBeyondTheWait) {
#ifdef ZORILAN_SANITIZED_BUILD
  GTEST_SKIP() << "runs the PHY waits to their bound: too slow under the sanitizers (the plain build runs it)";
#endif
  board::BoardConfig config;
  config.phy.autoneg_time = Ms(40'000);
  Start(config);
  ASSERT_TRUE(H().RunToMainLoop(config.phy.autoneg_time)) << "the bring-up waited for the PHY without bound";
  std::cout << "main loop after " << *H().MainLoopSince() / Ms(1) << " ms of board time\n";
  H().Send(Host().PingBoard(60, 7, 1));
  EXPECT_TRUE(H().QuietFor(Ms(20)));
  const size_t mark = H().SerialCount();
  H().Type("x");
  EXPECT_TRUE(H().WaitSerialText(mark, kNoDestMsg, kFlushTicks * kTick + Ms(100)));
  // The PHY finishes some time after the bring-up restarted it; from then
  // on pings are answered.
  uint16_t seq = 2;
  while (H().Now() < config.phy.autoneg_time + Ms(10'000)) {
    H().Send(Host().PingBoard(60, 7, seq));
    if (!EchoSequences(Ms(100)).empty()) break;
    seq++;
  }
  EXPECT_GE(H().Now(), config.phy.autoneg_time) << "answered before the PHY had a link";
  std::cout << "first ping answered at " << H().Now() / Ms(1) << " ms of board time\n";
  ExpectPingAnswered(seq + 1);
  ExpectPoolWhole();
}

// Serial input while a long datagram is printing: the main loop does not
// wait for the line, so the input ring never fills; every character reaches
// the client in order, in datagrams of 128, and the print goes on whole.
TEST_P(FaultTest, SerialInputWhileALongDatagramPrintsIsKeptWhole) {
  Boot(QuickLink());
  H().Send(Host().ArpReplyToBoard());
  H().Send(Host().UdpTo(Text("go"), TheBoard().port));
  H().RunFor(Ms(10));
  const size_t mark = H().SerialCount();
  H().Send(Host().UdpTo(Payload(1000), TheBoard().port));
  H().RunFor(Ms(5));  // printing: about 995 characters still to go
  std::string typed;
  for (int i = 0; i < 300; i++) typed += static_cast<char>('A' + i % 26);
  H().Type(typed);

  std::string received;
  for (size_t size : {128u, 128u, 44u}) {
    const auto frame = H().NextFrame(Ms(1000));
    ASSERT_TRUE(frame) << "no datagram after " << received.size() << " characters";
    const auto datagram = ParseBoardDatagram(*frame);
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->udp.data.size(), size);
    received.append(datagram->udp.data.begin(), datagram->udp.data.end());
  }
  EXPECT_EQ(received, typed);
  EXPECT_EQ(H().Board().GetStats().serial_overruns, 0u);
  ASSERT_TRUE(H().WaitSerial(mark + 1002, Ms(1200)));
  const wire::Bytes payload = Payload(1000);
  EXPECT_EQ(H().SerialText(mark), std::string(payload.begin(), payload.end()) + "\r\n");

  H().Type("after");
  const auto again = H().NextFrame(Ms(1000));
  ASSERT_TRUE(again);
  const auto datagram = ParseBoardDatagram(*again);
  ASSERT_TRUE(datagram);
  EXPECT_EQ(std::string(datagram->udp.data.begin(), datagram->udp.data.end()), "after");
  ExpectPoolWhole();
}

// No reference clock reaches ENET_REF_CLK (a dead oscillator at the PHY):
// the first access to the Ethernet controller, right after the banner is
// queued, locks the CPU up (UM 11.10). The run stops there with a fault
// report naming the access, and the banner goes no further than the line
// had taken it.
TEST_P(FaultTest, NoReferenceClockStopsTheRunAtTheFirstControllerAccess) {
  board::BoardConfig config = QuickLink();
  config.no_reference_clock = true;
  Start(config);
  H().ExpectFault();
  H().RunFor(Ms(2000));
  ASSERT_TRUE(H().Target().Faulted()) << "the run went on past a locked-up CPU";
  const std::string report = H().Target().FaultReport();
  EXPECT_NE(report.find("without its reference clock"), std::string::npos) << report;
  EXPECT_NE(report.find("MAC_MODULEID"), std::string::npos) << report;
  const std::string banner = ExpectedBanner();
  EXPECT_LT(H().SerialCount(), banner.size());
  EXPECT_EQ(banner.compare(0, H().SerialCount(), H().SerialText()), 0) << H().SerialText();
}

SYSTEM_SCENARIOS(FaultTest);

}  // namespace
}  // namespace systest
