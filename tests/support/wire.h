// Frames as a peer on the wire builds and reads them: Ethernet II, ARP,
// IPv4, ICMP echo and UDP, with checksum code of their own, so that no test
// (unit, system, fault, fuzz, soak) judges the firmware by the firmware's
// own helpers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wire {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

constexpr Mac kBroadcastMac{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr Mac kZeroMac{0, 0, 0, 0, 0, 0};
constexpr uint16_t kTypeIpv4 = 0x0800;
constexpr uint16_t kTypeArp = 0x0806;
constexpr uint8_t kProtoIcmp = 1;
constexpr uint8_t kProtoUdp = 17;

constexpr uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return (uint32_t{a} << 24) | (uint32_t{b} << 16) | (uint32_t{c} << 8) | d;
}

// The Internet checksum (RFC 1071) of `data`, starting from the partial sum
// `sum` (for a pseudo header): the one's complement of the folded sum.
uint16_t Checksum(const uint8_t* data, size_t length, uint32_t sum = 0);
inline uint16_t Checksum(const std::vector<uint8_t>& data) { return Checksum(data.data(), data.size()); }
// The checksum over a UDP datagram as given, with the pseudo header for its
// size: 0 when the datagram's own checksum field is right.
uint16_t UdpChecksum(uint32_t source, uint32_t destination, const std::vector<uint8_t>& datagram);

Bytes Ethernet(const Mac& destination, const Mac& source, uint16_t type, const Bytes& payload);

// A 28-byte ARP packet; the defaults are those for Ethernet and IPv4.
struct ArpFields {
  uint16_t hardware_type = 1;
  uint16_t protocol_type = kTypeIpv4;
  uint8_t hardware_length = 6;
  uint8_t protocol_length = 4;
};
Bytes Arp(uint16_t operation, const Mac& sender_mac, uint32_t sender_ip, const Mac& target_mac, uint32_t target_ip,
          const ArpFields& fields = {});

// An IPv4 packet; the defaults give a well-formed header without options.
struct Ipv4Fields {
  uint8_t version = 4;
  uint8_t header_words = 5;                  // options (zero bytes) fill words beyond 5
  std::optional<uint8_t> header_words_sent;  // default: header_words; else the IHL field claims this instead
  uint16_t identification = 0x4D2;
  uint16_t flags_fragment = 0;  // flags in bits 15..13, offset in 12..0
  uint8_t ttl = 64;
  std::optional<uint16_t> total_length;  // default: header + payload
  std::optional<uint16_t> checksum;      // default: the correct one
};
Bytes Ipv4(uint32_t source, uint32_t destination, uint8_t protocol, const Bytes& payload,
           const Ipv4Fields& fields = {});

// A UDP datagram with its checksum over the pseudo header.
struct UdpFields {
  std::optional<uint16_t> length;    // default: 8 + data
  std::optional<uint16_t> checksum;  // default: the correct one (0 is sent as 0xFFFF)
};
Bytes Udp(uint32_t source, uint32_t destination, uint16_t source_port, uint16_t destination_port, const Bytes& data,
          const UdpFields& fields = {});

// An ICMP echo message (type 8 request, 0 reply) with a correct checksum.
Bytes IcmpEcho(uint8_t type, uint8_t code, uint16_t identifier, uint16_t sequence, const Bytes& data);

// ---- reading ----
struct EthernetView {
  Mac destination{};
  Mac source{};
  uint16_t type = 0;
  Bytes payload;  // everything after the header, padding included
};
std::optional<EthernetView> ParseEthernet(const Bytes& frame);

struct ArpView {
  uint16_t hardware_type = 0, protocol_type = 0;
  uint8_t hardware_length = 0, protocol_length = 0;
  uint16_t operation = 0;
  Mac sender_mac{}, target_mac{};
  uint32_t sender_ip = 0, target_ip = 0;
};
std::optional<ArpView> ParseArp(const Bytes& payload);

struct Ipv4View {
  uint8_t version = 0, header_words = 0, tos = 0, ttl = 0, protocol = 0;
  uint16_t total_length = 0, identification = 0, flags_fragment = 0, checksum = 0;
  uint32_t source = 0, destination = 0;
  bool checksum_ok = false;
  Bytes payload;  // total_length - header bytes
};
// Fails when the packet is shorter than its header or its total length.
std::optional<Ipv4View> ParseIpv4(const Bytes& packet);

struct UdpView {
  uint16_t source_port = 0, destination_port = 0, length = 0, checksum = 0;
  bool checksum_ok = false;  // over the pseudo header; a zero checksum is not ok here
  Bytes data;
};
std::optional<UdpView> ParseUdp(const Ipv4View& ip);

struct IcmpView {
  uint8_t type = 0, code = 0;
  uint16_t checksum = 0, identifier = 0, sequence = 0;
  bool checksum_ok = false;
  Bytes data;  // after identifier and sequence number
};
std::optional<IcmpView> ParseIcmp(const Ipv4View& ip);

// CPU cycles one 8N1 character takes on the serial line at `baud_rate`:
// 10 bits, 16 clocks per bit, the divisor rounded half up from the 12 MHz
// peripheral clock, 4 CPU cycles per peripheral clock.
uint64_t CharCycles(uint32_t baud_rate);

std::string Hex(const Bytes& bytes);
std::string MacText(const Mac& mac);
std::string IpText(uint32_t ip);

}  // namespace wire
