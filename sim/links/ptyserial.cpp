// Serial line on a pseudo-terminal: picocom or screen attach to its slave.
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/links/seriallink.h"

namespace sim::links {
namespace {

class PtySerial : public SerialLink {
 public:
  PtySerial(int master, int slave, std::string path) : master_(master), slave_(slave), path_(std::move(path)) {}
  ~PtySerial() override {
    close(slave_);
    close(master_);
  }

  std::string Describe() const override { return "serial line on " + path_; }

  void Prepare(PollSet& set) override {
    short events = InputPaused() ? 0 : POLLIN;
    if (!out_.empty()) events |= POLLOUT;
    index_ = set.Add(master_, events);
  }

  void Dispatch(const PollSet& set) override {
    short r = set.Revents(index_);
    if (r & POLLOUT) Flush(master_, 4096);
    if ((r & POLLIN) == 0 || InputPaused()) return;
    uint8_t buf[256];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n > 0) Deliver(buf, static_cast<size_t>(n));
  }

 private:
  int master_;
  int slave_;  // held open so the master never sees a hang-up between clients
  std::string path_;
  size_t index_ = 0;
};

}  // namespace

std::unique_ptr<SerialLink> OpenPtySerial(std::string* error) {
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
  return std::make_unique<PtySerial>(master, slave, path);
}

}  // namespace sim::links
