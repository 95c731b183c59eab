/*
 * Queues the board's serial output in out_ and hands it to a descriptor in pieces, keeping
 * whatever a write did not take for the next attempt.
 */
#include "sim/links/seriallink.h"

#include <unistd.h>

#include <cerrno>

namespace sim::links {

void SerialLink::Write(const uint8_t* data, size_t length) {
  out_.append(reinterpret_cast<const char*>(data), length);
  // For example, 65,000 bytes queued plus 1,000 new make 66,000, so the first 464 go and 65,536
  // stay.
  if (out_.size() > kSerialBacklog) out_.erase(0, out_.size() - kSerialBacklog);
}

bool SerialLink::Flush(int fd, size_t chunk) {
  if (out_.empty()) return true;
  size_t n = out_.size() < chunk ? out_.size() : chunk;
  ssize_t written = write(fd, out_.data(), n);
  if (written > 0) {
    out_.erase(0, static_cast<size_t>(written));
    return true;
  }
  return written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

void SerialLink::DrainAtEnd(const Sleeper& sleep) {
  for (int i = 0; i < kEndRounds && !out_.empty() && PeerConnected(); ++i) {
    PollSet set;
    Prepare(set);
    sleep(set, kEndRoundNs);
    Dispatch(set);
  }
}

void SerialLink::FlushRemaining(int fd) {
  for (int i = 0; i < 64 && !out_.empty(); ++i) {
    if (!Flush(fd, out_.size())) break;
  }
}

}  // namespace sim::links
