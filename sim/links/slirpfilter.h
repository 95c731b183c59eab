// What the board may send into the user-mode network: ARP, and UDP replies
// from its bridge port to host clients whose datagrams came in through the
// forward. Everything else (other destinations, other protocols, other
// ports, fragments) is dropped before libslirp sees it, so the board can
// answer its clients but cannot reach any other host service or the
// outside world.
//
// libslirp's own "restricted" mode cannot be used: it also drops the
// replies to forwarded UDP datagrams.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace sim::links {

class SlirpEgressFilter {
 public:
  SlirpEgressFilter(uint32_t board_address, uint16_t board_port, uint32_t host_address)
      : board_address_(board_address), board_port_(board_port), host_address_(host_address) {}

  // A frame libslirp hands to the board: remembers the client port of a
  // forwarded datagram.
  void NoteInbound(const uint8_t* frame, size_t length);
  // True when a frame from the board may go to libslirp.
  bool Allows(const uint8_t* frame, size_t length) const;

 private:
  struct Udp {
    uint32_t src, dst;
    uint16_t sport, dport;
  };
  static bool ParseUdp(const uint8_t* frame, size_t length, Udp* out);
  bool KnownClient(uint16_t port) const;

  uint32_t board_address_;
  uint16_t board_port_;
  uint32_t host_address_;
  std::array<uint16_t, 32> clients_{};  // recent client ports, oldest replaced first
  size_t next_ = 0;
  size_t count_ = 0;
};

}  // namespace sim::links
