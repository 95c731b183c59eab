// Refused connections (see refusals.h).
#include "sim/links/refusals.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace sim::links {

Refusals::~Refusals() {
  for (Refused& p : pending_) close(p.fd);
}

void Refusals::Add(int fd, std::string message, bool after_input) {
  // Each entry gets the same linger and joins at the back, so the front is the oldest; one still
  // waiting for input is closed without its message.
  if (pending_.size() >= kMax) {
    close(pending_.front().fd);
    pending_.erase(pending_.begin());
  }
  pending_.push_back(Refused{fd, std::move(message), HostNanos() + kLingerNs, kNotPolled});
  if (!after_input) Send(pending_.back());
}

void Refusals::Send(Refused& p) {
  // An empty message marks one already sent, so Dispatch can call this on every later input.
  if (p.message.empty()) return;
  ssize_t n = send(p.fd, p.message.data(), p.message.size(), MSG_NOSIGNAL);
  (void)n;  // a few bytes into an empty socket buffer: all of them, or the peer is gone
  p.message.clear();
  shutdown(p.fd, SHUT_WR);
}

void Refusals::Prepare(PollSet& set) {
  for (Refused& p : pending_) {
    p.index = set.Add(p.fd, POLLIN);
    set.LimitTimeout(p.deadline - HostNanos());
  }
}

void Refusals::Dispatch(const PollSet& set) {
  const int64_t now = HostNanos();
  for (size_t i = 0; i < pending_.size();) {
    Refused& p = pending_[i];
    bool done = now >= p.deadline;
    // An entry added after Prepare has no slot in this set, so only its deadline is checked this
    // round.
    if (!done && p.index != kNotPolled && (set.Revents(p.index) & (POLLIN | POLLHUP | POLLERR))) {
      char sink[512];
      ssize_t n = recv(p.fd, sink, sizeof sink, 0);
      if (n > 0) {
        Send(p);
      } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        done = true;
      }
    }
    if (done) {
      close(p.fd);
      // The next entry slides into slot i, so i stays put; p is invalid from here on.
      pending_.erase(pending_.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
}

}  // namespace sim::links
