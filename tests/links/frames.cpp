/*
 * Takes Ethernet frames apart and builds them as plain byte vectors, and gives simulated links
 * their turns, so that a test can play the network peer. The accessors index without a bounds
 * check, so a received frame goes through IsArpRequestFor or IsUdp, which demand 42 bytes, before
 * ArpReply or UdpPayload reads it. Pump drives the links until the caller's condition holds.
 */
#include "frames.h"

#include <poll.h>

#include <cstring>

#include "tests/support/wire.h"

namespace linktest {

uint16_t Get16(const Bytes& f, size_t at) { return static_cast<uint16_t>(f[at] << 8 | f[at + 1]); }
uint32_t Get32(const Bytes& f, size_t at) { return static_cast<uint32_t>(Get16(f, at)) << 16 | Get16(f, at + 2); }

static void Put16(Bytes& f, size_t at, uint16_t v) {
  f[at] = static_cast<uint8_t>(v >> 8);
  f[at + 1] = static_cast<uint8_t>(v);
}

bool IsArpRequestFor(const Bytes& f, uint32_t target_ip) {
  return f.size() >= 42 && Get16(f, 12) == 0x0806 && Get16(f, 20) == 1 && Get32(f, 38) == target_ip;
}

Bytes ArpReply(const Bytes& request, const uint8_t mac[6]) {
  Bytes r(42, 0);
  std::memcpy(r.data(), &request[6], 6);
  std::memcpy(&r[6], mac, 6);
  Put16(r, 12, 0x0806);
  Put16(r, 14, 1);
  Put16(r, 16, 0x0800);
  r[18] = 6;
  r[19] = 4;
  Put16(r, 20, 2);
  std::memcpy(&r[22], mac, 6);
  std::memcpy(&r[28], &request[38], 4);   // sender IP: the address asked for
  std::memcpy(&r[32], &request[22], 10);  // target: the requester's MAC and IP
  return r;
}

bool IsUdp(const Bytes& f) { return f.size() >= 42 && Get16(f, 12) == 0x0800 && f[23] == 17; }

Bytes UdpFrame(const uint8_t dst_mac[6], const uint8_t src_mac[6], uint32_t src_ip, uint16_t src_port, uint32_t dst_ip,
               uint16_t dst_port, const Bytes& payload) {
  wire::Mac dst, src;
  std::memcpy(dst.data(), dst_mac, dst.size());
  std::memcpy(src.data(), src_mac, src.size());
  wire::Ipv4Fields ip;
  ip.identification = 0;
  return wire::Ethernet(dst, src, wire::kTypeIpv4,
                        wire::Ipv4(src_ip, dst_ip, wire::kProtoUdp,
                                   wire::Udp(src_ip, dst_ip, src_port, dst_port, payload), ip));
}

// The header length counts 32-bit words: 5 gives 20 bytes, so UDP starts at 34 and its data at 42.
// The UDP length sets the end, which leaves Ethernet padding out.
Bytes UdpPayload(const Bytes& f) {
  size_t ihl = (f[14] & 0x0F) * 4u;
  size_t udp = 14 + ihl;
  size_t len = Get16(f, udp + 4);
  if (len < 8 || udp + len > f.size()) return {};
  return Bytes(f.begin() + static_cast<long>(udp + 8), f.begin() + static_cast<long>(udp + len));
}

bool Pump(const std::vector<sim::links::Pollable*>& links, const std::function<bool()>& done, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    if (done()) return true;
    sim::links::PollSet set;
    for (auto* l : links) l->Prepare(set);
    // No timeout (negative) or a long one becomes 10 ms. Whole milliseconds reach poll, so 400'000
    // ns becomes 0 and does not sleep.
    int64_t ns = set.timeout_ns >= 0 && set.timeout_ns < 10'000'000 ? set.timeout_ns : 10'000'000;
    poll(set.fds.data(), set.fds.size(), static_cast<int>(ns / 1'000'000));
    for (auto* l : links) l->Dispatch(set);
  }
  // The last Dispatch may have met the condition.
  return done();
}

}  // namespace linktest
