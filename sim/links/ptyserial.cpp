// Serial line on a pseudo-terminal: picocom or screen attach to its slave.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/links/seriallink.h"

namespace sim::links {
namespace {

// How often a line that waits for its client looks whether one has opened
// the slave: the master reports a hang-up, at once and every time, while
// nobody has it open, so it cannot be polled for the opening itself.
constexpr int64_t kOpenCheckNs = 50'000'000;

class PtySerial : public SerialLink {
 public:
  PtySerial(int master, int slave, std::string path)
      : master_(master), slave_(slave), path_(std::move(path)), waiting_(slave < 0) {}
  ~PtySerial() override {
    if (slave_ >= 0) close(slave_);
    close(master_);
  }

  std::string Describe() const override {
    return "serial line on " + path_ +
           (waiting_ ? " (the board is held in reset until a terminal program opens it, e.g. picocom " + path_ + ")"
                     : "");
  }
  bool WaitingForClient() const override { return waiting_; }

  void Prepare(PollSet& set) override {
    if (waiting_) {
      index_ = kNone;
      set.LimitTimeout(opened_at_ >= 0 ? opened_at_ + kClientSettleNs - HostNanos() : kOpenCheckNs);
      return;
    }
    short events = InputPaused() ? 0 : POLLIN;
    if (!out_.empty()) events |= POLLOUT;
    index_ = set.Add(master_, events);
  }

  void Dispatch(const PollSet& set) override {
    if (waiting_) return LookForClient();
    short r = set.Revents(index_);
    if (r & POLLOUT) Flush(master_, 4096);
    if ((r & POLLIN) == 0 || InputPaused()) return;
    uint8_t buf[256];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) Deliver(buf, static_cast<size_t>(n));
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  // Once a client holds the slave the master stops reporting a hang-up;
  // the simulator then takes the slave too (so the line stays up between
  // clients) and, after the client's time to settle, lets the board start.
  void LookForClient() {
    if (opened_at_ < 0) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 0) < 0 || (p.revents & POLLHUP)) return;
      slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      opened_at_ = HostNanos();
      Note("a terminal program opened " + path_ + "; the board starts");
      return;
    }
    if (HostNanos() - opened_at_ >= kClientSettleNs) waiting_ = false;
  }

  int master_;
  int slave_;  // held open so the master never sees a hang-up between clients
  std::string path_;
  bool waiting_;
  int64_t opened_at_ = -1;  // host time a client opened the slave, while waiting
  size_t index_ = kNone;
};

}  // namespace

std::unique_ptr<SerialLink> OpenPtySerial(bool wait, std::string* error) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    *error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    if (master >= 0) close(master);
    return nullptr;
  }
  char path[128];
  if (ptsname_r(master, path, sizeof path) != 0) {
    *error = std::string("cannot name the pseudo-terminal: ") + std::strerror(errno);
    close(master);
    return nullptr;
  }
  int slave = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    *error = std::string("cannot open ") + path + ": " + std::strerror(errno);
    close(master);
    return nullptr;
  }
  // A serial line passes bytes unchanged: no echo, no line editing, no CR/LF
  // translation, until a client sets its own mode.
  termios raw;
  if (tcgetattr(slave, &raw) == 0) {
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
  }
  if (wait) {  // closed until the first client: its opening then shows
    close(slave);
    slave = -1;
  }
  return std::make_unique<PtySerial>(master, slave, path);
}

}  // namespace sim::links
