// Connections that are told no (a second serial client, a second
// debugger): each is sent one message, its end shut down for writing, and
// what the peer still sends is read and dropped until it closes or
// kLingerNs pass. Closing at once would lose the message: a socket closed
// with unread input answers with a reset, and the peer's system may drop
// what it had not yet handed to the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/links/pollset.h"

namespace sim::links {

class Refusals : public Pollable {
 public:
  static constexpr size_t kMax = 4;  // a fifth refusal closes the oldest at once
  static constexpr int64_t kLingerNs = 2'000'000'000;

  Refusals() = default;
  ~Refusals() override;
  Refusals(const Refusals&) = delete;
  Refusals& operator=(const Refusals&) = delete;

  // Takes `fd` (non-blocking). With `after_input` the message waits until
  // the peer has sent something: a debugger speaks first and takes what
  // comes as the answer to it.
  void Add(int fd, std::string message, bool after_input);
  size_t Count() const { return pending_.size(); }

  void Prepare(PollSet& set) override;
  void Dispatch(const PollSet& set) override;

 private:
  struct Refused {
    int fd;
    std::string message;  // empty once sent
    int64_t deadline;
    size_t index;  // in the poll set, kNotPolled for one added since Prepare
  };
  static constexpr size_t kNotPolled = static_cast<size_t>(-1);
  void Send(Refused& p);
  std::vector<Refused> pending_;
};

}  // namespace sim::links
