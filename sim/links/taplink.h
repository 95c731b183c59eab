// The board's Ethernet port on an existing Linux TAP device: the host (or a
// network namespace) sees the board as a neighbour on that interface, with
// real ARP, ping and arping.
#pragma once

#include <memory>
#include <string>

#include "sim/links/ethlink.h"

namespace sim::links {

class TapLink : public EthernetLink {
 public:
  // Attaches to the TAP device `name`, which must exist already (it is not
  // created here); nullptr with a message in `error` otherwise.
  static std::unique_ptr<TapLink> Open(const std::string& name, std::string* error);
  ~TapLink() override;

  void Send(const uint8_t* frame, size_t length) override;
  std::string Describe() const override;
  void Prepare(PollSet& set) override;
  void Dispatch(const PollSet& set) override;

 private:
  TapLink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  void Gone(int err);
  int fd_;
  std::string name_;
  size_t index_ = 0;
};

}  // namespace sim::links
