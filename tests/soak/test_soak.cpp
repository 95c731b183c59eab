// Soak in board time: a million mixed frames (valid, malformed, floods of
// ARP requests and pings, datagrams to the bridge, bursts while the serial
// line is busy, spoofed sources, frames for other stations) with serial
// input at line rate the whole time, on the robustness rig, which checks
// every frame the board sends. Afterwards the
// frame pool is whole, the ARP table and the send queue are consistent, and
// the board still answers ping and still bridges both ways.
//
// Frames lost at the controller are reported per burst size: k pings or
// datagrams to the bridge that arrive back to back while the line is busy
// printing a datagram. The receive ring keeps three frames, so at most
// k - 3 may be lost there, and every frame that got into the ring must be
// answered, printed, or (a datagram the serial output ring had no room
// for) counted by the firmware as not printed.
//
// The sanitizer build runs a tenth of the frames.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "drivers/uart0.h"
#include "tests/soak/traffic.h"

namespace soaktest {
namespace {

// What the steps count over the whole soak.
struct Tally {
  std::array<uint64_t, kMaxBurst + 1> bursts{}, burst_lost{};
  uint64_t burst_waiting = 0;  // frames already in the ring when a burst came
  uint64_t echo_replies = 0, arp_replies = 0;
  uint64_t serial_to_client = 0;
  unsigned next_burst = 1, burst_round = 0;
  uint16_t sequence = 0;
};

// ARP flood: requests for the board back to back.
void ArpFlood(Soak& soak) {
  for (int round = 0; round < 4; round++) {
    for (int i = 0; i < 16; i++) soak.Offer(ArpRequest(Host(1 + soak.Pick(30)), kBoardIp));
    soak.Run(CyclesFromMillis(1));
  }
}

void PingFlood(Soak& soak, Tally& t) {
  for (int round = 0; round < 4; round++) {
    for (int i = 0; i < 16; i++)
      soak.Offer(Ping(Host(1 + soak.Pick(30)), static_cast<uint16_t>(28 + soak.Pick(60)), t.sequence++));
    soak.Run(CyclesFromMillis(1));
  }
}

// A burst of k pings or datagrams while the line is busy printing: what does
// not fit in the receive ring is lost, everything else is served.
void HeldUpBurst(Soak& soak, Tally& t) {
  fuzzrig::Rig& rig = fuzzrig::Rig::Get();
  board::Board& board = rig.Board();
  const unsigned k = t.next_burst;
  const bool datagrams = (t.burst_round / kMaxBurst) % 2 == 1;
  t.next_burst = t.next_burst % kMaxBurst + 1;
  t.burst_round++;
  const Soak::Out earlier = soak.Collect();
  t.echo_replies += earlier.echo_replies;
  t.serial_to_client += earlier.serial_bytes_to_client;
  soak.Offer(Datagram(kClient, kBoardIp, BOARD_UDP_PORT, Letters(300)));
  soak.Run(CyclesFromMillis(20));  // the line is busy with it
  // Frames still waiting in the ring take room from the burst.
  const uint32_t waiting = (board.Read(kRxProduceIndex) + 4 - board.Read(kRxConsumeIndex)) % 4;
  const uint64_t dropped = board.GetStats().frames_dropped;
  const ULONG not_printed_before = UART0OutDrops.DroppedLines;
  const uint16_t first = t.sequence;
  for (unsigned i = 0; i < k; i++, t.sequence++) {
    if (datagrams)
      soak.Offer(Datagram(kClient, kBoardIp, BOARD_UDP_PORT, Tag(t.sequence)));
    else
      soak.Offer(Ping(kClient, 60, t.sequence));
  }
  soak.Run(CyclesFromMillis(datagrams ? 700 : 400));
  // The printed lines wait in the output ring for the line: 48 characters
  // leave in 50 ms, and the last one a character time after the ring is idle.
  for (int step = 0; datagrams && step < OutSerialBuffSize / 48 + 2; step++) {
    if (UART0OutBuffer.BusyStatus == 0) break;
    soak.Run(CyclesFromMillis(50));
  }
  soak.Run(CyclesFromMillis(2));
  // The burst comes in at wire rate: its losses are counted once it is off the wire.
  const uint64_t lost = board.GetStats().frames_dropped - dropped;
  unsigned answered = 0;
  if (datagrams) {
    const std::string printed = rig.SerialOut();
    for (uint16_t s = first; s != t.sequence; s++) {
      const Bytes tag = Tag(s);
      answered += printed.find(std::string(tag.begin(), tag.end()) + "\r\n") != std::string::npos ? 1 : 0;
    }
  }
  const Soak::Out after = soak.Collect();
  for (uint16_t s : after.echo_sequences) answered += static_cast<uint16_t>(s - first) < k ? 1 : 0;
  const unsigned room = kRingFrames - waiting;
  const unsigned not_printed = UART0OutDrops.DroppedLines - not_printed_before;
  // At most what does not fit: the firmware may take a frame or two while the burst is on the wire.
  EXPECT_LE(lost, k > room ? k - room : 0) << "burst of " << k << " with " << waiting << " frame(s) waiting";
  EXPECT_EQ(answered + lost + not_printed, k)
      << "burst of " << k << (datagrams ? " datagrams" : " pings") << ": a frame in the ring went unserved ("
      << answered << " served, " << lost << " lost, " << not_printed << " not printed)";
  t.bursts[k]++;
  t.burst_lost[k] += lost;
  t.burst_waiting += waiting;
  t.echo_replies += after.echo_replies;
  t.serial_to_client += after.serial_bytes_to_client;
}

// Mixed traffic at an irregular pace.
void MixedTraffic(Soak& soak, Tally& t) {
  for (int i = 0; i < 200; i++) {
    const unsigned what = soak.Pick(100);
    const Peer peer = Host(1 + soak.Pick(30));
    if (what < 30) {
      soak.Offer(Ping(peer, static_cast<uint16_t>(what < 2 ? 28 + soak.Pick(1472) : 28 + soak.Pick(60)), t.sequence++));
    } else if (what < 45) {
      soak.Offer(ArpRequest(peer, kBoardIp));
    } else if (what < 50) {
      soak.Offer(ArpRequest(peer, kSubnet | 200));
    } else if (what < 55) {
      soak.Offer(ArpReply(peer));
    } else if (what < 56) {
      soak.Offer(Datagram(kClient, kBoardIp, BOARD_UDP_PORT, Letters(1 + soak.Pick(24))));
    } else if (what < 61) {
      soak.Offer(Datagram(peer, kSubnet | 255, BOARD_UDP_PORT + 1, Letters(1 + soak.Pick(64)), wire::kBroadcastMac));
    } else if (what < 64) {  // a source no host sends from: no answer, never the client
      static const uint32_t kInvalid[] = {0, 0xFFFFFFFFu, kSubnet | 255, 0xE0000001u, 0x7F000001u, kBoardIp};
      const Peer spoofed{peer.mac, kInvalid[soak.Pick(6)], peer.port};
      if (soak.Pick(2) == 0)
        soak.Offer(Ping(spoofed, 60, t.sequence++));
      else
        soak.Offer(Datagram(spoofed, kBoardIp, BOARD_UDP_PORT, Letters(1 + soak.Pick(24))));
    } else if (what < 66) {  // for another station that has the board's address too
      Bytes f = Ping(peer, 60, t.sequence++);
      f[5] ^= 0x01;
      soak.Offer(f);
    } else if (what < 70) {
      soak.Offer(Datagram(peer, kBoardIp, 7, Letters(1 + soak.Pick(200))));
    } else {
      soak.Offer(soak.Malformed());
    }
    soak.Run(CyclesFromMicros(40 + soak.Pick(160)));
  }
  const Soak::Out out = soak.Collect();
  t.echo_replies += out.echo_replies;
  t.arp_replies += out.arp_replies;
  t.serial_to_client += out.serial_bytes_to_client;
  EXPECT_EQ(out.other, 0u);
}

// Quiet again: the serial queue runs dry, the last flush leaves; then the
// pool, the send queue and the ARP table are whole and consistent.
void QuietAndWhole(Soak& soak, Tally& t) {
  fuzzrig::Rig& rig = fuzzrig::Rig::Get();
  soak.Run(CyclesFromMillis(1));
  rig.Settle(CyclesFromMillis(60'000));
  const Soak::Out tail = soak.Collect();
  t.serial_to_client += tail.serial_bytes_to_client;
  rig.CheckPool(true);
  rig.CheckSendQueue();
  rig.CheckArpTable();
  rig.ExpireParked();
  rig.CheckPool(false);
}

void Report(const Soak& soak, const Tally& t, const board::Stats& before, const board::Stats& after, Cycles span) {
  std::printf("soak: %llu frames offered in %.1f s of board time, %llu dropped at the controller, %llu frames sent\n",
              (unsigned long long)(after.frames_in - before.frames_in), span / 48e6,
              (unsigned long long)(after.frames_dropped - before.frames_dropped),
              (unsigned long long)(after.frames_out - before.frames_out));
  std::printf("soak: %llu characters typed, %llu reached the client, %llu echo replies, %llu ARP frames\n",
              (unsigned long long)soak.Typed(), (unsigned long long)t.serial_to_client,
              (unsigned long long)t.echo_replies, (unsigned long long)t.arp_replies);
  std::printf(
      "soak: frames lost at the controller per burst of k pings or datagrams while the line is busy "
      "(%llu frame(s) were already waiting in the ring at some burst):\n",
      (unsigned long long)t.burst_waiting);
  for (unsigned k = 1; k <= kMaxBurst; k++)
    std::printf("soak:   k=%2u  %llu bursts, %llu lost (%.1f per burst)\n", k, (unsigned long long)t.bursts[k],
                (unsigned long long)t.burst_lost[k], t.bursts[k] ? double(t.burst_lost[k]) / t.bursts[k] : 0.0);
}

// Still answering and still bridging.
void StillAnswersAndBridges(Soak& soak) {
  fuzzrig::Rig& rig = fuzzrig::Rig::Get();
  soak.Offer(ArpReply(kClient));
  rig.Settle(CyclesFromMillis(1000));
  rig.ClearOutput();
  const Bytes ping = Ping(kClient, 60, 0xBEEF);
  rig.Inject(ping.data(), ping.size());
  rig.Settle(CyclesFromMillis(1000));
  Soak::Out out = soak.Collect();
  ASSERT_EQ(out.echo_sequences.size(), 1u);
  EXPECT_EQ(out.echo_sequences[0], 0xBEEF);

  const Bytes hello = Datagram(kClient, kBoardIp, BOARD_UDP_PORT, {'s', 't', 'i', 'l', 'l'});
  rig.Inject(hello.data(), hello.size());
  const uint8_t typed[] = {'o', 'k'};
  rig.Type(typed, sizeof typed);
  rig.Settle(CyclesFromMillis(2000));
  EXPECT_EQ(rig.SerialOut(), "still\r\n");
  out = soak.Collect();
  EXPECT_EQ(out.serial_bytes_to_client, 2u);
  rig.CheckPool(false);
}

TEST(SoakTest, MillionMixedFramesAndSerialAtLineRate) {
  Soak soak;
  fuzzrig::Rig& rig = fuzzrig::Rig::Get();
  board::Board& board = rig.Board();
  const Cycles start = rig.Now();
  const board::Stats before = board.GetStats();

  // The client makes itself known: its MAC, then a datagram.
  soak.Offer(ArpReply(kClient));
  soak.Offer(Datagram(kClient, kBoardIp, BOARD_UDP_PORT, Letters(4)));
  soak.Run(CyclesFromMillis(5));

  Tally tally;
  while (soak.Offered() < kFrames) {
    switch (soak.Pick(10)) {
      case 0: ArpFlood(soak); break;
      case 1: PingFlood(soak, tally); break;
      case 2: HeldUpBurst(soak, tally); break;
      default: MixedTraffic(soak, tally); break;
    }
    if (::testing::Test::HasFailure()) break;
  }

  QuietAndWhole(soak, tally);
  const board::Stats& after = board.GetStats();
  Report(soak, tally, before, after, rig.Now() - start);
  EXPECT_GE(after.frames_in - before.frames_in, kFrames);
  StillAnswersAndBridges(soak);
}

}  // namespace
}  // namespace soaktest
