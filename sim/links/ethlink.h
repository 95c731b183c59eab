// What the board's Ethernet port is plugged into: frames from the board go
// out with Send(), frames from the network come in through the receiver.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "sim/links/pollset.h"

namespace sim::links {

class EthernetLink : public Pollable {
 public:
  using Receiver = std::function<void(const uint8_t* frame, size_t length)>;

  // Frames arriving from the network (destination MAC first, no FCS).
  void SetReceiver(Receiver receiver) { receiver_ = std::move(receiver); }
  // A frame the board transmitted.
  virtual void Send(const uint8_t* frame, size_t length) = 0;
  // One line for the user: what the board is attached to.
  virtual std::string Describe() const = 0;
  // Why the link can no longer carry frames (its device is gone), for the
  // user; empty while it works. The run ends once it is set.
  const std::string& Failure() const { return failure_; }

 protected:
  void Deliver(const uint8_t* frame, size_t length) {
    if (receiver_) receiver_(frame, length);
  }
  void Fail(const std::string& why) {
    if (failure_.empty()) failure_ = why;
  }

 private:
  Receiver receiver_;
  std::string failure_;
};

}  // namespace sim::links
