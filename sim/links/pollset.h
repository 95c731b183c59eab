// One poll() round shared by every link: each link adds the descriptors it
// waits on (and may shorten the timeout), the simulator sleeps once, then
// each link handles what became ready.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim::links {

struct PollSet {
  std::vector<pollfd> fds;
  int64_t timeout_ns = -1;  // -1: no limit

  size_t Add(int fd, short events) {
    fds.push_back(pollfd{fd, events, 0});
    return fds.size() - 1;
  }
  short Revents(size_t index) const { return index < fds.size() ? fds[index].revents : short{0}; }
  void LimitTimeout(int64_t ns) {
    if (ns < 0) ns = 0;
    if (timeout_ns < 0 || ns < timeout_ns) timeout_ns = ns;
  }
};

class Pollable {
 public:
  virtual ~Pollable() = default;
  // Adds this link's descriptors to `set` before the simulator sleeps.
  virtual void Prepare(PollSet& set) = 0;
  // Handles this link's ready descriptors and due timers. Called exactly
  // once after every Prepare, also when poll() failed or timed out.
  virtual void Dispatch(const PollSet& set) = 0;
};

// Monotonic host time in nanoseconds.
int64_t HostNanos();

}  // namespace sim::links
