// User-mode networking through libslirp: no root, no devices. The board sits
// alone on a virtual IPv4 network whose host side answers at the gateway
// address; a host UDP port on 127.0.0.1 is forwarded to the board's port.
// The network is restricted: the board cannot open connections to the
// outside or to host services, it can only answer the clients whose
// datagrams came through the forward (SlirpEgressFilter).
//
// The glib/slirp headers stay inside slirplink.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/links/ethlink.h"

namespace sim::links {

struct SlirpLinkConfig {
  uint32_t network = 0xC0A80000u;  // 192.168.0.0, host order
  uint32_t netmask = 0xFFFFFF00u;
  uint32_t host_address = 0xC0A800FEu;   // slirp's own address: the board's gateway
  uint32_t board_address = 0xC0A80037u;  // where forwarded datagrams go
  uint16_t board_port = 20001;
  uint16_t host_port = 20001;  // UDP 127.0.0.1:host_port -> board_address:board_port
};

class SlirpLink : public EthernetLink {
 public:
  // nullptr with a message in `error` when slirp cannot start or the host
  // port cannot be bound.
  static std::unique_ptr<SlirpLink> Create(const SlirpLinkConfig& config, std::string* error);
  ~SlirpLink() override;

  void Send(const uint8_t* frame, size_t length) override;
  std::string Describe() const override;
  void Prepare(PollSet& set) override;
  void Dispatch(const PollSet& set) override;

  struct State;  // slirp instance, timers, poll bookkeeping

 private:
  explicit SlirpLink(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace sim::links
