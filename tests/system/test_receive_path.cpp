// The receive path under load: a burst of short datagrams back to back at
// 100 Mbit/s, on an idle board and behind a long datagram that is printing,
// all fits the receive ring and is printed; frames the board drops anyway
// are judged in place and released without being copied; frames from a
// group (multicast or broadcast) source address get no answer; a frame the
// controller cut short for want of descriptors is dropped and the next one
// served.
//
// The driver's drop counters (EMACDropCounters) are checked on the native
// target, and for the frame cut short on both (read from the image's memory
// under the emulator).
#include <string>
#include <vector>

#include "board/addressmap.h"
#include "board/emac.h"
#include "drivers/emac_priv.h"
#include "harness.h"

namespace systest {
namespace {

class ReceivePathTest : public SystemTest {
 protected:
  bool Native() const { return GetParam() == TargetKind::kNative; }

  // The 64-byte payload of datagram n of a burst: its number in letters
  // first, so that the printed lines show their order.
  static wire::Bytes BurstPayload(unsigned n) {
    wire::Bytes data = Payload(64, 'a');
    data[0] = static_cast<uint8_t>('A' + n / 26);
    data[1] = static_cast<uint8_t>('A' + n % 26);
    return data;
  }
  static std::string Line(const wire::Bytes& data) { return std::string(data.begin(), data.end()) + "\r\n"; }

  // A burst of `count` datagrams of 64 bytes, offered at once: the link puts
  // them on the wire back to back. Returns what the bridge must print.
  std::string SendBurst(unsigned count) {
    std::string expected;
    for (unsigned n = 0; n < count; n++) {
      H().Send(Host().UdpTo(BurstPayload(n), TheBoard().port));
      expected += Line(BurstPayload(n));
    }
    return expected;
  }
};

// 64 datagrams back to back take 666 us on the wire; on a board whose main
// loop waits for the line while it prints, every one of them waits in the
// receive ring and is printed whole and in order, none lost at the
// controller.
TEST_P(ReceivePathTest, BurstOf64DatagramsIsPrintedWholeOnAnIdleBoard) {
  if (RxFragmentsPcs - 1 < 64) GTEST_SKIP() << "the receive ring holds fewer than 64 frames";
  Boot();
  const board::Stats before = H().Board().GetStats();
  const uint32_t taken = EMACDropCounters.FramesTaken;
  const size_t mark = H().SerialCount();
  const std::string expected = SendBurst(64);
  ASSERT_TRUE(H().WaitSerial(mark + expected.size(), 70 * 64 * CharTime() + Ms(100)));
  EXPECT_EQ(H().SerialText(mark), expected);
  const board::Stats& after = H().Board().GetStats();
  EXPECT_EQ(after.frames_dropped - before.frames_dropped, 0u);
  if (Native()) {
    EXPECT_EQ(EMACDropCounters.FramesTaken - taken, 64u);
  }
}

// The same burst 20 ms into the printing of a 1472-byte datagram, which
// holds the main loop for 1.5 s: the burst waits in the ring and follows
// it, whole and in order.
TEST_P(ReceivePathTest, BurstOf64DatagramsIsPrintedWholeBehindALongDatagram) {
  if (RxFragmentsPcs - 1 < 64) GTEST_SKIP() << "the receive ring holds fewer than 64 frames";
  Boot();
  const size_t mark = H().SerialCount();
  const wire::Bytes long_one = Payload(1472, 'a');
  H().Send(Host().UdpTo(long_one, TheBoard().port));
  H().RunFor(Ms(20));
  const uint64_t dropped = H().Board().GetStats().frames_dropped;
  const std::string expected = Line(long_one) + SendBurst(64);
  ASSERT_TRUE(H().WaitSerial(mark + expected.size(), expected.size() * CharTime() + Ms(200)));
  EXPECT_EQ(H().SerialText(mark), expected);
  EXPECT_EQ(H().Board().GetStats().frames_dropped - dropped, 0u);
}

// Frames nobody here serves, interleaved with pings: each is released from
// the ring without a pool frame (judged in place), the pings among them are
// answered in order, and nothing is printed.
TEST_P(ReceivePathTest, FramesTheBoardDropsAnywayAreReleasedUncopied) {
  Boot();
  const Peer other_port_client = Host();
  wire::Bytes to_other_station = Host().UdpTo(Payload(18), TheBoard().port);
  for (int k = 0; k < 6; k++) to_other_station[k] = static_cast<uint8_t>(0x02 + k);
  wire::Bytes other_type = Host().UdpTo(Payload(18), TheBoard().port);
  other_type[12] = 0x86;  // IPv6
  other_type[13] = 0xDD;
  wire::Ipv4Fields more_fragments;
  more_fragments.flags_fragment = 0x2000;
  const wire::Bytes fragment = Host().UdpTo(Payload(18), TheBoard().port, {}, {}, more_fragments);
  struct Dropped {
    const char* what;
    wire::Bytes frame;
    FrameVerdict verdict;
  };
  const std::vector<Dropped> dropped = {
      {"UDP to another port", other_port_client.UdpTo(Payload(18), TheBoard().port + 1), Frame_OtherPort},
      {"another station's MAC address", to_other_station, Frame_OtherStation},
      {"another Ethernet type", other_type, Frame_OtherType},
      {"an IPv4 fragment", fragment, Frame_Malformed},
      {"UDP to another host", Host().UdpTo(Payload(18), TheBoard().port, OnSubnet(77)), Frame_OtherAddress},
      {"TCP",
       wire::Ethernet(TheBoard().mac, Host().mac, wire::kTypeIpv4,
                      wire::Ipv4(Host().ip, TheBoard().ip, 6, Payload(20))),
       Frame_OtherProtocol},
  };
  const size_t mark = H().SerialCount();
  const uint32_t taken = EMACDropCounters.FramesTaken;
  std::vector<uint32_t> drops_before;
  for (const Dropped& d : dropped) drops_before.push_back(EMACDropCounters.EarlyDrops[d.verdict - 1]);
  uint16_t seq = 1;
  for (int round = 0; round < 8; round++) {
    for (const Dropped& d : dropped) H().Send(d.frame);
    H().Send(Host().PingBoard(60, 7, seq++));
  }
  EXPECT_EQ(EchoSequences(Ms(20)), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(H().SerialText(mark), "");
  EXPECT_EQ(H().Board().Read(board::kEmacBase + board::kEmacRxProduceIndex),
            H().Board().Read(board::kEmacBase + board::kEmacRxConsumeIndex))
      << "every frame released";
  if (Native()) {
    EXPECT_EQ(EMACDropCounters.FramesTaken - taken, 8u) << "only the pings were copied";
    for (size_t i = 0; i < dropped.size(); i++)
      EXPECT_EQ(EMACDropCounters.EarlyDrops[dropped[i].verdict - 1] - drops_before[i], 8u) << dropped[i].what;
  }
}

// A source MAC address with the group bit is no single station's: a ping or
// an ARP request from the broadcast address or a multicast group would be
// answered to all of them. None gets an answer; the same from a station
// does.
TEST_P(ReceivePathTest, FramesFromAGroupSourceAddressGetNoAnswer) {
  Boot();
  const wire::Mac groups[] = {wire::kBroadcastMac, {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01}};
  const uint32_t before = EMACDropCounters.EarlyDrops[Frame_GroupSource - 1];
  const size_t mark = H().SerialCount();
  uint16_t seq = 1;
  for (const wire::Mac& mac : groups) {
    SCOPED_TRACE(wire::MacText(mac));
    const Peer group{mac, Host().ip, Host().port};
    H().Send(group.PingBoard(60, 7, seq++));
    H().Send(group.ArpRequestFor(TheBoard().ip));
    H().Send(group.UdpTo(Text("from a group"), TheBoard().port));
    EXPECT_TRUE(H().QuietFor(Ms(20)));
  }
  EXPECT_EQ(H().SerialText(mark), "");
  if (Native()) {
    EXPECT_EQ(EMACDropCounters.EarlyDrops[Frame_GroupSource - 1] - before, 6u);
  }
  H().Send(Host().PingBoard(60, 7, seq));
  EXPECT_EQ(EchoSequences(Ms(5)), std::vector<uint16_t>{seq});
  H().Send(Host().ArpRequestFor(TheBoard().ip));
  const auto reply = H().NextFrame(Ms(5));
  ASSERT_TRUE(reply);
  EXPECT_TRUE(ParseBoardArp(*reply, Host().mac));
}

// A flood of pings keeps the receive ring full: the board answers them
// slower than the wire brings them (6.72 us each). (Printing does not hold
// the main loop, so datagrams alone would not fill it.) A datagram of 1472 bytes right
// behind the flood then finds only the descriptors the board freed while
// its 123 us were on the wire: fewer than its 12 fragments, so the
// controller stores what fits and the last fragment written says
// NoDescriptor. It is dropped whole, never printed in part, and a datagram
// that comes once the flood is served is printed.
TEST_P(ReceivePathTest, ADatagramCutShortForWantOfDescriptorsIsDroppedWhole) {
  const unsigned fragments_of_long = (1472 + 42 + 4 + RxFragmentSize - 1) / RxFragmentSize;
  if (fragments_of_long < 2) GTEST_SKIP() << "a datagram of one fragment is never cut short";
  Boot();
  const size_t mark = H().SerialCount();
  const board::Stats before = H().Board().GetStats();
  const uint32_t cut = H().Firmware().DropCounters().NoDescriptorDrops;
  const unsigned holds = RxFragmentsPcs - 1;
  uint16_t seq = 1;
  for (unsigned i = 0; i < 2 * holds; i++, seq++) {
    // The link queues 64 frames at most: the flood is fed in groups of 32
    // as the wire takes them, all but back to back.
    if (i % 32 == 31) H().RunFor(31 * Us(7));
    H().Send(Host().PingBoard(60, 7, seq));
  }
  H().Send(Host().UdpTo(Payload(1472, 'A'), TheBoard().port));
  EchoSequences(Ms(40));
  const board::Stats& flooded = H().Board().GetStats();
  ASSERT_GT(flooded.frames_overrun - before.frames_overrun, 0u) << "the flood keeps the ring full";
  EXPECT_EQ(flooded.frames_no_descriptor - before.frames_no_descriptor, 1u) << "the datagram is cut short";
  const wire::Bytes after = Text("after the cut");
  H().Send(Host().UdpTo(after, TheBoard().port));
  ASSERT_TRUE(H().WaitSerial(mark + Line(after).size(), Line(after).size() * CharTime() + Ms(100)));
  H().RunFor(Ms(20));
  EXPECT_EQ(H().SerialText(mark), Line(after)) << "nothing of the cut datagram is printed";
  EXPECT_EQ(H().Firmware().DropCounters().NoDescriptorDrops - cut, 1u) << "dropped by the driver, as cut short";
}

SYSTEM_SCENARIOS(ReceivePathTest);

}  // namespace
}  // namespace systest
