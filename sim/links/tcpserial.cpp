// Serial line on a TCP port of 127.0.0.1, one client at a time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/links/refusals.h"
#include "sim/links/seriallink.h"

namespace sim::links {
namespace {

constexpr size_t kNone = static_cast<size_t>(-1);

// Owns the listener and at most one client (client_ is -1 without one). Prepare stores each
// descriptor's slot in the poll set, and Dispatch must get that same set.
class TcpSerial : public SerialLink {
 public:
  TcpSerial(int listener, uint16_t port, bool wait) : listener_(listener), port_(port), waiting_(wait) {}
  ~TcpSerial() override {
    if (client_ >= 0) {
      FlushRemaining(client_);
      close(client_);
    }
    close(listener_);
  }

  std::string Describe() const override {
    return "serial line on TCP 127.0.0.1:" + std::to_string(port_) +
           (waiting_ ? " (the board is held in reset until a client connects, e.g. socat - TCP:127.0.0.1:" +
                           std::to_string(port_) + ")"
                     : "");
  }
  bool PeerConnected() const override { return client_ >= 0; }
  bool WaitingForClient() const override { return waiting_; }

  void Prepare(PollSet& set) override {
    listen_index_ = set.Add(listener_, POLLIN);
    // Cleared each round, so Dispatch never looks up the slot of a client that has left.
    client_index_ = kNone;
    if (client_ >= 0) {
      // A paused client is still polled with no events, because poll reports errors and hangups
      // regardless. POLLOUT is asked for only with output pending; an idle writable socket would
      // end every wait at once.
      short events = InputPaused() ? 0 : POLLIN;
      if (!out_.empty()) events |= POLLOUT;
      client_index_ = set.Add(client_, events);
    }
    refused_.Prepare(set);
  }

  void Dispatch(const PollSet& set) override {
    // The client comes before Accept: if it leaves in this round, a connection already queued gets
    // the line instead of a refusal.
    if (client_index_ != kNone) ServeClient(set.Revents(client_index_));
    refused_.Dispatch(set);
    if (set.Revents(listen_index_) & POLLIN) Accept();
  }

 private:
  void Accept() {
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    int fd = accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    const std::string who = "127.0.0.1:" + std::to_string(ntohs(peer.sin_port));
    if (client_ >= 0) {  // the line is taken
      // refused_ owns fd from here and closes it; false sends the message at once.
      refused_.Add(fd, "the board's serial line has a client already; one at a time\r\n", false);
      Note("refused a second serial client (" + who + "): the line has one");
      return;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    client_ = fd;
    client_name_ = who;
    Note("serial client " + who + " connected" + (waiting_ ? "; the board starts" : ""));
    // Cleared after the note that reads it, and never set again: a later disconnect does not make
    // the line wait.
    waiting_ = false;
  }

  void ServeClient(short r) {
    bool gone = (r & (POLLERR | POLLNVAL)) != 0;
    if (!gone && (r & POLLOUT)) gone = !Flush(client_, 16384);
    // On a hangup the read goes on, one buffer a round, so the client's last bytes reach the board
    // before read returns 0.
    if (!gone && (r & (POLLIN | POLLHUP)) && !InputPaused()) {
      uint8_t buf[256];
      ssize_t n = read(client_, buf, sizeof buf);
      if (n > 0) {
        Deliver(buf, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        gone = true;
      }
    } else if (!gone && (r & POLLHUP)) {
      // While input is paused no read can find the end, so the hangup itself ends the client;
      // otherwise poll would report it again every round.
      gone = true;
    }
    if (gone) {
      // out_ is left alone, so output not yet written goes to the next client.
      close(client_);
      client_ = -1;
      Note("serial client " + client_name_ + " went away; the line waits for the next");
    }
  }

  int listener_;
  uint16_t port_;
  bool waiting_;
  int client_ = -1;
  std::string client_name_;
  Refusals refused_;
  size_t listen_index_ = kNone;
  size_t client_index_ = kNone;
};

}  // namespace

std::unique_ptr<SerialLink> OpenTcpSerial(uint16_t port, bool wait, std::string* error) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("cannot create a TCP socket: ") + std::strerror(errno);
    return nullptr;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0) {
    *error = "cannot listen on TCP 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    // Closed only after the message is built, since close may change errno.
    close(fd);
    return nullptr;
  }
  socklen_t len = sizeof addr;
  // Reads back the bound port, which for port 0 is the one the system picked, so Describe names
  // the real one.
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return std::make_unique<TcpSerial>(fd, ntohs(addr.sin_port), wait);
}

}  // namespace sim::links
