/*
 * Builds and takes apart Ethernet, ARP, IPv4, UDP and ICMP echo packets as byte vectors in network
 * byte order. Builders nest from the inside out: the result of Udp or IcmpEcho is the payload for
 * Ipv4, and that of Ipv4 or Arp the payload for Ethernet. Parsers go the other way, each taking
 * what the previous one left as payload. The field structures let a test send deliberately wrong
 * headers. A parser returns nothing when lengths do not fit, but reports a wrong checksum only
 * through checksum_ok.
 */
#include "wire.h"

#include <cstdio>

#include "board/board.h"

namespace wire {

namespace {

void Put16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void Put32(Bytes& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v >> 16));
  Put16(out, static_cast<uint16_t>(v));
}

void PutMac(Bytes& out, const Mac& mac) { out.insert(out.end(), mac.begin(), mac.end()); }

// Overwrites two bytes already in place, for checksums that can only be computed once the other
// bytes are there.
void Set16(Bytes& out, size_t at, uint16_t v) {
  out[at] = static_cast<uint8_t>(v >> 8);
  out[at + 1] = static_cast<uint8_t>(v);
}

// Does not check bounds; the parsers test the size before they read.
uint16_t Get16(const Bytes& in, size_t at) { return static_cast<uint16_t>((in[at] << 8) | in[at + 1]); }

uint32_t Get32(const Bytes& in, size_t at) { return (uint32_t{Get16(in, at)} << 16) | Get16(in, at + 2); }

Mac GetMac(const Bytes& in, size_t at) {
  Mac mac{};
  for (size_t i = 0; i < mac.size(); ++i) mac[i] = in[at + i];
  return mac;
}

// Sum of the UDP pseudo header: addresses, protocol, UDP length.
uint32_t PseudoHeaderSum(uint32_t source, uint32_t destination, uint16_t udp_length) {
  // Left unfolded: five 16-bit values and the protocol number cannot overflow 32 bits, and
  // Checksum folds the carries.
  return (source >> 16) + (source & 0xFFFF) + (destination >> 16) + (destination & 0xFFFF) + kProtoUdp + udp_length;
}

}  // namespace

// Internet checksum: adds big-endian 16-bit words to the starting sum, folds the carries back in
// and inverts. FF FF 00 02 adds up to 0x10001, folds to 0x0002 and gives 0xFFFD. Over data that
// already holds its correct checksum the result is 0, which is how the receiving side tests it.
uint16_t Checksum(const uint8_t* data, size_t length, uint32_t sum) {
  uint64_t total = sum;
  for (size_t i = 0; i + 1 < length; i += 2) total += static_cast<uint32_t>((data[i] << 8) | data[i + 1]);
  // An odd last byte counts as the high half of a word: 01 02 03 sums to 0x0102 + 0x0300 = 0x0402.
  if (length % 2 != 0) total += static_cast<uint32_t>(data[length - 1] << 8);
  while (total >> 16) total = (total & 0xFFFF) + (total >> 16);
  return static_cast<uint16_t>(~total);
}

// Sums the datagram as it stands, checksum field included: a correct datagram gives 0.
uint16_t UdpChecksum(uint32_t source, uint32_t destination, const Bytes& datagram) {
  return Checksum(datagram.data(), datagram.size(),
                  PseudoHeaderSum(source, destination, static_cast<uint16_t>(datagram.size())));
}

// Adds no padding and no frame check sequence, so a short payload makes a short frame.
Bytes Ethernet(const Mac& destination, const Mac& source, uint16_t type, const Bytes& payload) {
  Bytes out;
  PutMac(out, destination);
  PutMac(out, source);
  Put16(out, type);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// The lengths in f change only the header bytes; the addresses are always written with 6 and 4
// bytes.
Bytes Arp(uint16_t operation, const Mac& sender_mac, uint32_t sender_ip, const Mac& target_mac, uint32_t target_ip,
          const ArpFields& f) {
  Bytes out;
  Put16(out, f.hardware_type);
  Put16(out, f.protocol_type);
  out.push_back(f.hardware_length);
  out.push_back(f.protocol_length);
  Put16(out, operation);
  PutMac(out, sender_mac);
  Put32(out, sender_ip);
  PutMac(out, target_mac);
  Put32(out, target_ip);
  return out;
}

Bytes Ipv4(uint32_t source, uint32_t destination, uint8_t protocol, const Bytes& payload, const Ipv4Fields& f) {
  // header_words sets the real size of the header, header_words_sent only what the header claims.
  // It must be at least 3, since the checksum goes into bytes 10 and 11, and below 5 the addresses
  // are cut.
  const size_t header = size_t{f.header_words} * 4;
  Bytes out;
  out.push_back(static_cast<uint8_t>((f.version << 4) | (f.header_words_sent.value_or(f.header_words) & 0xF)));
  out.push_back(0);
  Put16(out, f.total_length.value_or(static_cast<uint16_t>(header + payload.size())));
  Put16(out, f.identification);
  Put16(out, f.flags_fragment);
  out.push_back(f.ttl);
  out.push_back(protocol);
  Put16(out, 0);
  Put32(out, source);
  Put32(out, destination);
  // Words beyond the fifth become zero option bytes; with header_words 6 the payload starts at
  // byte 24.
  out.resize(header, 0);
  // Computed last, while the field is still 0, so a header with other fields falsified still has a
  // valid checksum unless f overrides it.
  Set16(out, 10, f.checksum.value_or(Checksum(out.data(), header)));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes Udp(uint32_t source, uint32_t destination, uint16_t source_port, uint16_t destination_port, const Bytes& data,
          const UdpFields& f) {
  const uint16_t true_length = static_cast<uint16_t>(8 + data.size());
  const uint16_t length = f.length.value_or(true_length);
  Bytes out;
  Put16(out, source_port);
  Put16(out, destination_port);
  Put16(out, length);
  Put16(out, 0);
  out.insert(out.end(), data.begin(), data.end());
  // The pseudo header uses the length as sent, so a false length alone does not also make the
  // checksum wrong.
  uint16_t checksum = Checksum(out.data(), out.size(), PseudoHeaderSum(source, destination, length));
  // UDP reserves 0 for "no checksum", so a computed 0 goes out as 0xFFFF; f.checksum can still
  // force a 0.
  if (checksum == 0) checksum = 0xFFFF;
  Set16(out, 6, f.checksum.value_or(checksum));
  return out;
}

Bytes IcmpEcho(uint8_t type, uint8_t code, uint16_t identifier, uint16_t sequence, const Bytes& data) {
  Bytes out{type, code, 0, 0};
  Put16(out, identifier);
  Put16(out, sequence);
  out.insert(out.end(), data.begin(), data.end());
  // ICMP has no pseudo header; the sum covers the message alone.
  Set16(out, 2, Checksum(out.data(), out.size()));
  return out;
}

std::optional<EthernetView> ParseEthernet(const Bytes& frame) {
  if (frame.size() < 14) return std::nullopt;
  EthernetView v;
  v.destination = GetMac(frame, 0);
  v.source = GetMac(frame, 6);
  v.type = Get16(frame, 12);
  // Padding of a short frame stays in the payload; ParseIpv4 cuts it off by the total length and
  // ParseArp ignores it.
  v.payload.assign(frame.begin() + 14, frame.end());
  return v;
}

std::optional<ArpView> ParseArp(const Bytes& p) {
  if (p.size() < 28) return std::nullopt;
  ArpView v;
  v.hardware_type = Get16(p, 0);
  v.protocol_type = Get16(p, 2);
  v.hardware_length = p[4];
  v.protocol_length = p[5];
  v.operation = Get16(p, 6);
  v.sender_mac = GetMac(p, 8);
  v.sender_ip = Get32(p, 14);
  v.target_mac = GetMac(p, 18);
  v.target_ip = Get32(p, 24);
  return v;
}

std::optional<Ipv4View> ParseIpv4(const Bytes& p) {
  if (p.size() < 20) return std::nullopt;
  Ipv4View v;
  v.version = p[0] >> 4;
  v.header_words = p[0] & 0xF;
  const size_t header = size_t{v.header_words} * 4;
  v.tos = p[1];
  v.total_length = Get16(p, 2);
  // Guards the reads of the whole header and the payload range below. The version is not checked,
  // only reported.
  if (header < 20 || p.size() < header || v.total_length < header || p.size() < v.total_length) return std::nullopt;
  v.identification = Get16(p, 4);
  v.flags_fragment = Get16(p, 6);
  v.ttl = p[8];
  v.protocol = p[9];
  v.checksum = Get16(p, 10);
  v.source = Get32(p, 12);
  v.destination = Get32(p, 16);
  v.checksum_ok = Checksum(p.data(), header) == 0;
  // Ends at total_length: a 46-byte payload with total length 28 and a 20-byte header leaves 8
  // bytes.
  v.payload.assign(p.begin() + static_cast<long>(header), p.begin() + v.total_length);
  return v;
}

std::optional<UdpView> ParseUdp(const Ipv4View& ip) {
  const Bytes& p = ip.payload;
  if (ip.protocol != kProtoUdp || p.size() < 8) return std::nullopt;
  UdpView v;
  v.source_port = Get16(p, 0);
  v.destination_port = Get16(p, 2);
  v.length = Get16(p, 4);
  v.checksum = Get16(p, 6);
  if (v.length < 8 || v.length > p.size()) return std::nullopt;
  // A zero checksum field counts as not ok, although UDP over IPv4 permits it.
  v.checksum_ok = v.checksum != 0 &&
                  Checksum(p.data(), v.length, PseudoHeaderSum(ip.source, ip.destination, v.length)) == 0;
  v.data.assign(p.begin() + 8, p.begin() + v.length);
  return v;
}

std::optional<IcmpView> ParseIcmp(const Ipv4View& ip) {
  const Bytes& p = ip.payload;
  if (ip.protocol != kProtoIcmp || p.size() < 8) return std::nullopt;
  IcmpView v;
  v.type = p[0];
  v.code = p[1];
  v.checksum = Get16(p, 2);
  v.identifier = Get16(p, 4);
  v.sequence = Get16(p, 6);
  // Covers the whole payload, so it relies on ParseIpv4 having removed the padding.
  v.checksum_ok = Checksum(p.data(), p.size()) == 0;
  v.data.assign(p.begin() + 8, p.end());
  return v;
}

// Board time of one character: 10 bits of 16 baud clocks each, with the divisor rounded to the
// nearest integer. For 115200, 750000 / 115200 is 6 with remainder 58800; twice that exceeds the
// rate, so the divisor is 7. The rate must not be 0.
uint64_t CharCycles(uint32_t baud_rate) {
  const uint32_t base = 12'000'000u >> 4;
  uint32_t divisor = base / baud_rate;
  if (baud_rate <= 2 * (base % baud_rate)) ++divisor;
  return uint64_t{10} * 16 * divisor * board::kPclkDivider;
}

std::string Hex(const Bytes& bytes) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
    if (i != 0) out += ' ';
    out += buf;
  }
  return out;
}

std::string MacText(const Mac& mac) {
  // 17 characters and the terminating zero.
  char buf[18];
  std::snprintf(buf, sizeof buf, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return buf;
}

// Takes the address as a number with the first octet on top: 0xC0A80001 gives 192.168.0.1.
std::string IpText(uint32_t ip) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
  return buf;
}

}  // namespace wire
