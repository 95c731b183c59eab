/*
 * Builds the frames the benchmarks feed to the board and takes apart the ones it sends back.
 * Frames are nested from the inside out: data in UDP or ICMP, that in IPv4, that in Ethernet, with
 * a Peer's addresses on one side and the board configuration's on the other. The datagram builders
 * end in UdpToBoard and differ only in port and data, while DatagramData undoes the layers in the
 * opposite order. The time helpers turn characters and frame lengths into CPU cycles.
 */
#include "common/scenario.h"

#include <cstdio>

#include "boardconfig.h"

namespace bench {
namespace {

// A UDP datagram from `from` to the board's `port`, as a frame.
wire::Bytes UdpToBoard(const Peer& from, uint16_t port, const wire::Bytes& data) {
  return wire::Ethernet(BoardMac(), from.mac, wire::kTypeIpv4,
                        wire::Ipv4(from.ip, BoardIp(), wire::kProtoUdp,
                                   wire::Udp(from.ip, BoardIp(), from.port, port, data)));
}

}  // namespace

wire::Mac BoardMac() { return wire::Mac{BOARD_MAC_ADDRESS}; }
uint32_t BoardIp() { return BOARD_IP_ADDRESS; }
uint16_t BoardPort() { return BOARD_UDP_PORT; }
unsigned BaudRate() { return BOARD_BAUD_RATE; }

const Peer& Client() {
  // 0x02 in the first byte marks a locally administered MAC address. The last byte, 0x0A, is also
  // the host number 10 set in the subnet's address.
  static const Peer peer{{0x02, 0x00, 0x00, 0x00, 0x00, 0x0A}, (BOARD_IP_ADDRESS & BOARD_NET_MASK) | 10, 5555};
  return peer;
}

const Peer& Flooder() {
  static const Peer peer{{0x02, 0x00, 0x00, 0x00, 0x00, 0x33}, (BOARD_IP_ADDRESS & BOARD_NET_MASK) | 51, 7777};
  return peer;
}

Cycles CharTime() { return wire::CharCycles(BOARD_BAUD_RATE); }

double LineBytesPerSecond() { return static_cast<double>(board::kCpuHz) / static_cast<double>(CharTime()); }

Cycles WireTime(size_t length) {
  const size_t on_wire = (length < 60 ? 60 : length) + 4 + 8 + 12;  // padding, FCS, preamble, gap
  // Multiplies first so that only the final result is truncated: a 60-byte frame is 84 bytes on
  // the wire, and 48 MHz * 84 * 8 / 100,000,000 gives 322 cycles.
  return board::kCpuHz * on_wire * 8 / 100'000'000;
}

wire::Bytes Payload(size_t length) {
  wire::Bytes out(length);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>('a' + i % 26);
  return out;
}

wire::Bytes Numbered(unsigned n, size_t length) {
  wire::Bytes out = Payload(length);
  if (length < 5) {
    for (auto& b : out) b = static_cast<uint8_t>('a' + n % 26);
    return out;
  }
  char tag[8];
  // The modulo keeps the tag at exactly five characters, so n = 10042 gets the same "0042:" as n =
  // 42.
  std::snprintf(tag, sizeof tag, "%04u:", n % 10000);
  for (size_t i = 0; i < 5; ++i) out[i] = static_cast<uint8_t>(tag[i]);
  return out;
}

wire::Bytes ArpRequest(const Peer& from) {
  return wire::Ethernet(wire::kBroadcastMac, from.mac, wire::kTypeArp,
                        wire::Arp(1, from.mac, from.ip, wire::kZeroMac, BoardIp()));
}

wire::Bytes ArpReply(const Peer& from) {
  return wire::Ethernet(BoardMac(), from.mac, wire::kTypeArp, wire::Arp(2, from.mac, from.ip, BoardMac(), BoardIp()));
}

wire::Bytes Ping(const Peer& from, size_t data_bytes, uint16_t sequence) {
  wire::Bytes data(data_bytes);
  for (size_t i = 0; i < data_bytes; ++i) data[i] = static_cast<uint8_t>(i);
  return wire::Ethernet(BoardMac(), from.mac, wire::kTypeIpv4,
                        wire::Ipv4(from.ip, BoardIp(), wire::kProtoIcmp, wire::IcmpEcho(8, 0, 0x1234, sequence, data)));
}

wire::Bytes Datagram(const Peer& from, size_t data_bytes) { return DatagramWith(from, Payload(data_bytes)); }

wire::Bytes DatagramWith(const Peer& from, const wire::Bytes& data) { return UdpToBoard(from, BoardPort(), data); }

wire::Bytes OtherPortDatagram(const Peer& from) {
  return UdpToBoard(from, static_cast<uint16_t>(BoardPort() + 1), Payload(18));
}

// Any layer that fails to parse or names another address, protocol or port ends the check, and
// *data is then left as it was.
bool DatagramData(const uint8_t* frame, size_t length, const Peer& to, wire::Bytes* data) {
  auto eth = wire::ParseEthernet(wire::Bytes(frame, frame + length));
  if (!eth || eth->type != wire::kTypeIpv4 || eth->destination != to.mac) return false;
  auto ip = wire::ParseIpv4(eth->payload);
  if (!ip || ip->protocol != wire::kProtoUdp || ip->destination != to.ip) return false;
  auto udp = wire::ParseUdp(*ip);
  if (!udp || udp->destination_port != to.port || udp->source_port != BoardPort()) return false;
  *data = udp->data;
  return true;
}

}  // namespace bench
