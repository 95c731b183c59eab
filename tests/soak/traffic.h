// The soak's traffic: the peers on the wire, the frames they send, and the
// driver that offers frames and serial input at line rate to the robustness
// rig and sorts what the board sends back.
#pragma once

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "boardconfig.h"
#include "tests/support/rig/rig.h"
#include "tests/support/wire.h"

namespace soaktest {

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

inline const wire::Mac kBoardMac{BOARD_MAC_ADDRESS};
constexpr uint32_t kBoardIp = BOARD_IP_ADDRESS;
constexpr uint32_t kSubnet = BOARD_IP_ADDRESS & BOARD_NET_MASK;

struct Peer {
  wire::Mac mac;
  uint32_t ip;
  uint16_t port;
};

inline Peer Host(uint8_t n) {
  return {{0x02, 0x00, 0x00, 0x00, 0x01, n}, kSubnet | (100u + n), static_cast<uint16_t>(5000 + n)};
}
inline const Peer kClient = Host(0);  // the bridge's client: it sends datagrams and gets the serial data

inline Bytes Letters(size_t n, uint8_t first = 'a') {
  Bytes out(n);
  for (size_t i = 0; i < n; i++) out[i] = static_cast<uint8_t>(first + i % 26);
  return out;
}

// A short datagram payload that names its sequence number.
inline Bytes Tag(uint16_t sequence) {
  const std::string text = "#" + std::to_string(sequence);
  return Bytes(text.begin(), text.end());
}

inline Bytes Ping(const Peer& from, uint16_t total_length, uint16_t sequence) {
  return wire::Ethernet(kBoardMac, from.mac, wire::kTypeIpv4,
                        wire::Ipv4(from.ip, kBoardIp, wire::kProtoIcmp,
                                   wire::IcmpEcho(8, 0, 0x5A5A, sequence, Letters(total_length - 28u, '0'))));
}

inline Bytes Datagram(const Peer& from, uint32_t to, uint16_t port, const Bytes& data,
                      const wire::Mac& mac = kBoardMac) {
  return wire::Ethernet(mac, from.mac, wire::kTypeIpv4,
                        wire::Ipv4(from.ip, to, wire::kProtoUdp, wire::Udp(from.ip, to, from.port, port, data)));
}

inline Bytes ArpRequest(const Peer& from, uint32_t target) {
  return wire::Ethernet(wire::kBroadcastMac, from.mac, wire::kTypeArp,
                        wire::Arp(1, from.mac, from.ip, wire::kZeroMac, target));
}

inline Bytes ArpReply(const Peer& from) {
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
      case 0: f = Ping(peer, static_cast<uint16_t>(28 + Pick(100)), 1); break;
      case 1: f = Datagram(peer, kBoardIp, BOARD_UDP_PORT, Letters(1 + Pick(40))); break;
      case 2: f = ArpRequest(peer, kBoardIp); break;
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

}  // namespace soaktest
