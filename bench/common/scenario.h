// What the benchmarks put on the wire and the serial line: the board's
// built-in identity, one client on its subnet, and the frames of every
// measured operation, built with the system tests' independent encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "board/board.h"
#include "wire.h"

namespace bench {

using board::Cycles;

struct Peer {
  wire::Mac mac;
  uint32_t ip;
  uint16_t port;
};

wire::Mac BoardMac();
uint32_t BoardIp();
uint16_t BoardPort();
unsigned BaudRate();

const Peer& Client();   // a host on the board's subnet
const Peer& Flooder();  // another host on it, whose frames the board drops

// One 8N1 character time at the built-in baud rate, in CPU cycles.
Cycles CharTime();
// The line's own limit in bytes per second: 10 bits per character at the
// baud rate the divisor actually gives.
double LineBytesPerSecond();
// Time a frame of `length` bytes (no FCS) occupies a 100 Mbit/s wire:
// preamble, FCS and the inter-frame gap included.
Cycles WireTime(size_t length);

wire::Bytes Payload(size_t length);  // printable, "abc..." wrapping
// A payload that says which one it is: "0042:" and letters; below 5 bytes
// the letter n % 26 repeated.
wire::Bytes Numbered(unsigned n, size_t length);
wire::Bytes ArpRequest(const Peer& from);  // who has the board's address
wire::Bytes ArpReply(const Peer& from);    // `from` is at its MAC, to the board
wire::Bytes Ping(const Peer& from, size_t data_bytes, uint16_t sequence);
wire::Bytes Datagram(const Peer& from, size_t data_bytes);  // to the bridge port
wire::Bytes DatagramWith(const Peer& from, const wire::Bytes& data);
// A datagram of 18 bytes, the shortest whose frame needs no padding (60
// bytes, 84 on the wire), to a port nobody serves: dropped in place.
wire::Bytes OtherPortDatagram(const Peer& from);

// The board's transmitted frame as a UDP datagram to `to` from the bridge
// port: its data, or false when it is something else.
bool DatagramData(const uint8_t* frame, size_t length, const Peer& to, wire::Bytes* data);

// Board time in 48 MHz cycles.
constexpr Cycles Ms(uint64_t ms) { return board::CyclesFromMillis(ms); }
constexpr Cycles Us(uint64_t us) { return board::CyclesFromMicros(us); }
constexpr Cycles kTick = 230'400;  // Timer0 period, 4.8 ms

}  // namespace bench
