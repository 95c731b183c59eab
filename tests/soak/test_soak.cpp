// Soak in board time: a million mixed frames (valid, malformed, floods of
// ARP requests and pings, datagrams to the bridge, bursts while the serial
// line is busy, spoofed sources, frames for other stations) with serial
// input at line rate the whole time, on the robustness rig, which checks
// every frame the board sends. Afterwards the
// frame pool is whole, the ARP table and the send queue are consistent, and
// the board still answers ping and still bridges both ways.
//
// Frames lost at the controller are reported per burst size: k pings or
// datagrams to the bridge that arrive back to back while the main loop is
// held up printing a datagram. The receive ring keeps three frames, so
// k - 3 must be lost there, and every frame that got into the ring must be
// answered or printed.
//
// The sanitizer build runs a tenth of the frames.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "boardconfig.h"
#include "tests/support/rig/rig.h"
#include "tests/support/wire.h"

namespace {

using board::Cycles;
using board::CyclesFromMicros;
using board::CyclesFromMillis;
using wire::Bytes;

#if defined(__SANITIZE_ADDRESS__)
constexpr uint64_t kFrames = 100'000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr uint64_t kFrames = 100'000;
#else
constexpr uint64_t kFrames = 1'000'000;
#endif
#else
constexpr uint64_t kFrames = 1'000'000;
#endif

constexpr unsigned kMaxBurst = 16;
constexpr unsigned kRingFrames = 3;  // receive descriptors the controller can fill before the driver takes one
constexpr uint32_t kRxProduceIndex = 0xFFE00114u, kRxConsumeIndex = 0xFFE00118u;

const wire::Mac kBoardMac{BOARD_MAC_ADDRESS};
constexpr uint32_t kBoardIp = BOARD_IP_ADDRESS;
constexpr uint32_t kSubnet = BOARD_IP_ADDRESS & BOARD_NET_MASK;

struct Peer {
  wire::Mac mac;
  uint32_t ip;
  uint16_t port;
};

Peer Host(uint8_t n) { return {{0x02, 0x00, 0x00, 0x00, 0x01, n}, kSubnet | (100u + n), static_cast<uint16_t>(5000 + n)}; }
const Peer kClient = Host(0);  // the bridge's client: it sends datagrams and gets the serial data

Bytes Letters(size_t n, uint8_t first = 'a') {
  Bytes out(n);
  for (size_t i = 0; i < n; i++) out[i] = static_cast<uint8_t>(first + i % 26);
  return out;
}

// A short datagram payload that names its sequence number.
Bytes Tag(uint16_t sequence) {
  const std::string text = "#" + std::to_string(sequence);
  return Bytes(text.begin(), text.end());
}

Bytes Ping(const Peer& from, uint16_t total_length, uint16_t sequence) {
  return wire::Ethernet(kBoardMac, from.mac, wire::kTypeIpv4,
                        wire::Ipv4(from.ip, kBoardIp, wire::kProtoIcmp,
                                   wire::IcmpEcho(8, 0, 0x5A5A, sequence, Letters(total_length - 28u, '0'))));
}

Bytes Datagram(const Peer& from, uint32_t to, uint16_t port, const Bytes& data, const wire::Mac& mac = kBoardMac) {
  return wire::Ethernet(mac, from.mac, wire::kTypeIpv4,
                        wire::Ipv4(from.ip, to, wire::kProtoUdp, wire::Udp(from.ip, to, from.port, port, data)));
}

Bytes ArpRequest(const Peer& from, uint32_t target) {
  return wire::Ethernet(wire::kBroadcastMac, from.mac, wire::kTypeArp,
                        wire::Arp(1, from.mac, from.ip, wire::kZeroMac, target));
}

Bytes ArpReply(const Peer& from) {
  return wire::Ethernet(kBoardMac, from.mac, wire::kTypeArp, wire::Arp(2, from.mac, from.ip, kBoardMac, kBoardIp));
}

class Soak {
 public:
  Soak() : rig_(fuzzrig::Rig::Get()), board_(rig_.Board()) {}

  // What the board sent since the last call, sorted by kind.
  struct Out {
    unsigned arp_replies = 0, echo_replies = 0, datagrams = 0, other = 0;
    bool client_asked = false;  // the board asked for the client's MAC address
    std::vector<uint16_t> echo_sequences;
    size_t serial_bytes_to_client = 0;
  };
  Out Collect() {
    Out out;
    for (const Bytes& f : rig_.FramesOut()) {
      const auto eth = wire::ParseEthernet(f);
      if (eth && eth->type == wire::kTypeArp) {
        const auto arp = wire::ParseArp(eth->payload);
        if (arp && arp->operation == 1 && arp->target_ip == kClient.ip) out.client_asked = true;
        out.arp_replies++;
        continue;
      }
      const auto ip = eth ? wire::ParseIpv4(eth->payload) : std::nullopt;
      if (ip && ip->protocol == wire::kProtoIcmp) {
        const auto icmp = wire::ParseIcmp(*ip);
        out.echo_replies++;
        if (icmp) out.echo_sequences.push_back(icmp->sequence);
      } else if (ip && ip->protocol == wire::kProtoUdp) {
        const auto udp = wire::ParseUdp(*ip);
        out.datagrams++;
        if (udp && ip->destination == kClient.ip && udp->destination_port == kClient.port)
          out.serial_bytes_to_client += udp->data.size();
      } else {
        out.other++;
      }
    }
    rig_.ClearOutput();
    // The client answers when the board asks for it (a crowded ARP table
    // may have pushed it out).
    if (out.client_asked) Offer(ArpReply(kClient));
    return out;
  }

  void Offer(const Bytes& frame) {
    rig_.Inject(frame.data(), frame.size());
    offered_++;
  }

  // Serial input at line rate: the board takes one character per character
  // time from its queue, which is topped up before it runs dry.
  void Run(Cycles span) {
    const Cycles until = rig_.Now() + span;
    while (rig_.Now() < until) {
      if (board_.SerialReceivePending() < 16) {
        const Bytes text = Letters(64, static_cast<uint8_t>('A' + typed_ % 26));
        rig_.Type(text.data(), text.size());
        typed_ += text.size();
      }
      rig_.RunFor(std::min<Cycles>(until - rig_.Now(), CyclesFromMillis(10)));
    }
  }

  uint64_t Offered() const { return offered_; }
  uint64_t Typed() const { return typed_; }
  unsigned Pick(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_); }

  // A damaged copy of a valid frame (cut short, or bytes changed), or noise
  // addressed to the board.
  Bytes Malformed() {
    const Peer peer = Host(1 + Pick(8));
    Bytes f;
    switch (Pick(4)) {
      case 0:
        f = Ping(peer, static_cast<uint16_t>(28 + Pick(100)), 1);
        break;
      case 1:
        f = Datagram(peer, kBoardIp, BOARD_UDP_PORT, Letters(1 + Pick(40)));
        break;
      case 2:
        f = ArpRequest(peer, kBoardIp);
        break;
      default:
        f.resize(6 + Pick(200));
        for (uint8_t& b : f) b = static_cast<uint8_t>(Pick(256));
        std::copy(kBoardMac.begin(), kBoardMac.end(), f.begin());
        return f;
    }
    const unsigned size = static_cast<unsigned>(f.size());
    switch (Pick(3)) {
      case 0:  // cut short
        f.resize(6 + Pick(size - 6));
        break;
      case 1:  // a few bytes anywhere after the Ethernet header
        for (unsigned n = 1 + Pick(4); n > 0; n--) f[14 + Pick(size - 14)] ^= static_cast<uint8_t>(1 + Pick(255));
        break;
      default:  // one byte of the IP or ARP header
        f[14 + Pick(20)] ^= static_cast<uint8_t>(1 + Pick(255));
        break;
    }
    return f;
  }

 private:
  fuzzrig::Rig& rig_;
  board::Board& board_;
  std::mt19937 rng_{20260422};
  uint64_t offered_ = 0;
  uint64_t typed_ = 0;
};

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

  std::array<uint64_t, kMaxBurst + 1> bursts{}, burst_lost{};
  uint64_t burst_waiting = 0;  // frames already in the ring when a burst came
  uint64_t echo_replies = 0, arp_replies = 0;
  uint64_t serial_to_client = 0;
  unsigned next_burst = 1, burst_round = 0;
  uint16_t sequence = 0;

  while (soak.Offered() < kFrames) {
    switch (soak.Pick(10)) {
      case 0: {  // ARP flood: requests for the board back to back
        for (int round = 0; round < 4; round++) {
          for (int i = 0; i < 16; i++) soak.Offer(ArpRequest(Host(1 + soak.Pick(30)), kBoardIp));
          soak.Run(CyclesFromMillis(1));
        }
        break;
      }
      case 1: {  // ping flood
        for (int round = 0; round < 4; round++) {
          for (int i = 0; i < 16; i++)
            soak.Offer(Ping(Host(1 + soak.Pick(30)), static_cast<uint16_t>(28 + soak.Pick(60)), sequence++));
          soak.Run(CyclesFromMillis(1));
        }
        break;
      }
      case 2: {  // a burst of k pings or datagrams while the main loop is held up printing
        const unsigned k = next_burst;
        const bool datagrams = (burst_round / kMaxBurst) % 2 == 1;
        next_burst = next_burst % kMaxBurst + 1;
        burst_round++;
        const Soak::Out earlier = soak.Collect();
        echo_replies += earlier.echo_replies;
        serial_to_client += earlier.serial_bytes_to_client;
        soak.Offer(Datagram(kClient, kBoardIp, BOARD_UDP_PORT, Letters(300)));
        soak.Run(CyclesFromMillis(20));  // the output ring is full: the print waits for the line
        // Frames still waiting in the ring take room from the burst.
        const uint32_t waiting = (board.Read(kRxProduceIndex) + 4 - board.Read(kRxConsumeIndex)) % 4;
        const uint64_t dropped = board.GetStats().frames_dropped;
        const uint16_t first = sequence;
        for (unsigned i = 0; i < k; i++, sequence++) {
          if (datagrams)
            soak.Offer(Datagram(kClient, kBoardIp, BOARD_UDP_PORT, Tag(sequence)));
          else
            soak.Offer(Ping(kClient, 60, sequence));
        }
        soak.Run(CyclesFromMillis(datagrams ? 700 : 400));
        // The burst comes in at wire rate: its losses are counted once it is off the wire.
        const uint64_t lost = board.GetStats().frames_dropped - dropped;
        unsigned answered = 0;
        if (datagrams) {
          const std::string printed = rig.SerialOut();
          for (uint16_t s = first; s != sequence; s++) {
            const Bytes tag = Tag(s);
            answered += printed.find(std::string(tag.begin(), tag.end()) + "\r\n") != std::string::npos ? 1 : 0;
          }
        }
        const Soak::Out after = soak.Collect();
        for (uint16_t s : after.echo_sequences) answered += static_cast<uint16_t>(s - first) < k ? 1 : 0;
        const unsigned room = kRingFrames - waiting;
        // At most what does not fit: the firmware may take a frame or two while the burst is on the wire.
        EXPECT_LE(lost, k > room ? k - room : 0) << "burst of " << k << " with " << waiting << " frame(s) waiting";
        EXPECT_EQ(answered + lost, k) << "burst of " << k << ": a frame in the ring went unserved";
        bursts[k]++;
        burst_lost[k] += lost;
        burst_waiting += waiting;
        echo_replies += after.echo_replies;
        serial_to_client += after.serial_bytes_to_client;
        break;
      }
      default: {  // mixed traffic at an irregular pace
        for (int i = 0; i < 200; i++) {
          const unsigned what = soak.Pick(100);
          const Peer peer = Host(1 + soak.Pick(30));
          if (what < 30) {
            soak.Offer(Ping(peer, static_cast<uint16_t>(what < 2 ? 28 + soak.Pick(1472) : 28 + soak.Pick(60)), sequence++));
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
              soak.Offer(Ping(spoofed, 60, sequence++));
            else
              soak.Offer(Datagram(spoofed, kBoardIp, BOARD_UDP_PORT, Letters(1 + soak.Pick(24))));
          } else if (what < 66) {  // for another station that has the board's address too
            Bytes f = Ping(peer, 60, sequence++);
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
        echo_replies += out.echo_replies;
        arp_replies += out.arp_replies;
        serial_to_client += out.serial_bytes_to_client;
        EXPECT_EQ(out.other, 0u);
        break;
      }
    }
    if (::testing::Test::HasFailure()) break;
  }

  // Quiet again: the serial queue runs dry, the last flush leaves.
  soak.Run(CyclesFromMillis(1));
  rig.Settle(CyclesFromMillis(60'000));
  const Soak::Out tail = soak.Collect();
  serial_to_client += tail.serial_bytes_to_client;
  rig.CheckPool(true);
  rig.CheckSendQueue();
  rig.CheckArpTable();
  rig.ExpireParked();
  rig.CheckPool(false);

  const board::Stats& after = board.GetStats();
  const Cycles span = rig.Now() - start;
  std::printf("soak: %llu frames offered in %.1f s of board time, %llu dropped at the controller, %llu frames sent\n",
              (unsigned long long)(after.frames_in - before.frames_in), span / 48e6,
              (unsigned long long)(after.frames_dropped - before.frames_dropped),
              (unsigned long long)(after.frames_out - before.frames_out));
  std::printf("soak: %llu characters typed, %llu reached the client, %llu echo replies, %llu ARP frames\n",
              (unsigned long long)soak.Typed(), (unsigned long long)serial_to_client,
              (unsigned long long)echo_replies, (unsigned long long)arp_replies);
  std::printf("soak: frames lost at the controller per burst of k pings or datagrams while the line is busy "
              "(%llu frame(s) were already waiting in the ring at some burst):\n",
              (unsigned long long)burst_waiting);
  for (unsigned k = 1; k <= kMaxBurst; k++)
    std::printf("soak:   k=%2u  %llu bursts, %llu lost (%.1f per burst)\n", k, (unsigned long long)bursts[k],
                (unsigned long long)burst_lost[k], bursts[k] ? double(burst_lost[k]) / bursts[k] : 0.0);
  EXPECT_GE(after.frames_in - before.frames_in, kFrames);

  // Still answering and still bridging.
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

}  // namespace
