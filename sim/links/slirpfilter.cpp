/*
 * Parses raw Ethernet frames to decide which of the board's frames may go on. Inbound datagrams
 * from the host address to the board's port leave their source port in a small ring, and an
 * outbound datagram passes only when its destination port is in that ring. A port must therefore
 * be noted before a reply to it is checked.
 */
#include "sim/links/slirpfilter.h"

namespace sim::links {
namespace {

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Get32(const uint8_t* p) { return static_cast<uint32_t>(Get16(p)) << 16 | Get16(p + 2); }

constexpr size_t kEthHeader = 14;
constexpr uint16_t kTypeIpv4 = 0x0800;
constexpr uint16_t kTypeArp = 0x0806;
constexpr uint8_t kProtoUdp = 17;

}  // namespace

bool SlirpEgressFilter::ParseUdp(const uint8_t* frame, size_t length, Udp* out) {
  if (length < kEthHeader + 20 || Get16(frame + 12) != kTypeIpv4) return false;
  const uint8_t* ip = frame + kEthHeader;
  // The low nibble counts 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
  size_t header = (ip[0] & 0x0F) * 4u;
  if ((ip[0] >> 4) != 4 || header < 20 || ip[9] != kProtoUdp) return false;
  // The mask covers more-fragments and the offset but ignores don't-fragment (0x4000).
  if ((Get16(ip + 6) & 0x3FFF) != 0) return false;  // a fragment
  size_t total = Get16(ip + 2);
  // Both bounds together keep the port reads below inside the frame.
  if (total < header + 8 || kEthHeader + total > length) return false;
  out->src = Get32(ip + 12);
  out->dst = Get32(ip + 16);
  out->sport = Get16(ip + header);
  out->dport = Get16(ip + header + 2);
  return true;
}

bool SlirpEgressFilter::KnownClient(uint16_t port) const {
  for (size_t i = 0; i < count_; ++i) {
    if (clients_[i] == port) return true;
  }
  return false;
}

void SlirpEgressFilter::NoteInbound(const uint8_t* frame, size_t length) {
  Udp u;
  if (!ParseUdp(frame, length, &u)) return;
  if (u.src != host_address_ || u.dst != board_address_ || u.dport != board_port_ || KnownClient(u.sport)) return;
  clients_[next_] = u.sport;
  next_ = (next_ + 1) % clients_.size();
  if (count_ < clients_.size()) ++count_;
}

bool SlirpEgressFilter::Allows(const uint8_t* frame, size_t length) const {
  if (length >= kEthHeader && Get16(frame + 12) == kTypeArp) return true;
  Udp u;
  return ParseUdp(frame, length, &u) && u.src == board_address_ && u.sport == board_port_ && u.dst == host_address_ &&
         KnownClient(u.dport);
}

}  // namespace sim::links
