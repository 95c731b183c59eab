#include "sim/links/taplink.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sim::links {
namespace {

// Frames read per Dispatch: a flood from the host cannot starve the board.
constexpr int kMaxFramesPerDispatch = 32;

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Why /dev/net/tun cannot be opened: its mode, and the usual one.
std::string TunHint() {
  struct stat st;
  char mode[8] = "?";
  if (stat("/dev/net/tun", &st) == 0) std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777u);
  return std::string("attaching to a TAP device needs read and write permission on /dev/net/tun; here its mode is ") +
         mode + ", where 0666 is usual: as root, chmod 0666 /dev/net/tun, or run the simulator as root";
}

// The command that makes the TAP device `name` for the user running this.
std::string OwnCommand(const std::string& name) {
  const passwd* pw = getpwuid(geteuid());
  const std::string user = pw != nullptr ? pw->pw_name : std::to_string(geteuid());
  return "ip tuntap del dev " + name + " mode tap; ip tuntap add dev " + name + " mode tap user " + user;
}

}  // namespace

std::unique_ptr<TapLink> TapLink::Open(const std::string& name, std::string* error) {
  if (name.empty() || name.size() >= IFNAMSIZ || name.find('/') != std::string::npos || name == "." || name == "..") {
    *error = "invalid TAP device name '" + name + "'";
    return nullptr;
  }
  const std::string sys = "/sys/class/net/" + name;
  if (!Exists(sys)) {
    *error = "TAP device '" + name + "' does not exist (create it first: ip tuntap add dev " + name + " mode tap)";
    return nullptr;
  }
  if (!Exists(sys + "/tun_flags")) {
    *error = "network device '" + name + "' is not a TAP device";
    return nullptr;
  }
  int fd = open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    *error = std::string("cannot open /dev/net/tun: ") + std::strerror(err) +
             (err == EACCES || err == EPERM ? " (" + TunHint() + ")" : std::string());
    return nullptr;
  }
  ifreq ifr;
  std::memset(&ifr, 0, sizeof ifr);
  ifr.ifr_flags = IFF_TAP | IFF_NO_PI;
  std::memcpy(ifr.ifr_name, name.data(), name.size());
  if (ioctl(fd, TUNSETIFF, &ifr) < 0) {
    int err = errno;
    close(fd);
    *error = "cannot attach to TAP device '" + name + "': " + std::strerror(err) +
             (err == EBUSY    ? " (another program uses it)"
              : err == EINVAL ? " (is it a TUN device?)"
              : err == EPERM  ? " (without CAP_NET_ADMIN only the device's own user may attach; as root, make "
                                "it this user's: " +
                                   OwnCommand(name) + ")"
                             : "");
    return nullptr;
  }
  return std::unique_ptr<TapLink>(new TapLink(fd, name));
}

TapLink::~TapLink() { close(fd_); }

// A TAP device that was deleted (or moved to another namespace) leaves the
// descriptor detached: poll() reports POLLERR at once, every time, and
// reads and writes fail with EBADFD. Nothing brings it back, so the link
// says so and the run ends instead of spinning on it.
void TapLink::Gone(int err) {
  Fail("TAP device '" + name_ + "' is gone (" + std::strerror(err) +
       "): it was deleted or moved to another network namespace");
}

void TapLink::Send(const uint8_t* frame, size_t length) {
  // Non-blocking: when the device queue is full the frame is lost, as on a
  // congested wire.
  ssize_t n = write(fd_, frame, length);
  if (n < 0 && (errno == EBADFD || errno == EIO || errno == ENXIO)) Gone(errno);
}

std::string TapLink::Describe() const { return "TAP device " + name_; }

void TapLink::Prepare(PollSet& set) { index_ = set.Add(fd_, POLLIN); }

void TapLink::Dispatch(const PollSet& set) {
  const short revents = set.Revents(index_);
  if ((revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) == 0) return;
  uint8_t frame[65536];
  for (int i = 0; i < kMaxFramesPerDispatch; ++i) {
    ssize_t n = read(fd_, frame, sizeof frame);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Gone(errno);
    if (n <= 0) break;
    Deliver(frame, static_cast<size_t>(n));
  }
  if (revents & (POLLERR | POLLHUP | POLLNVAL)) Gone(EBADFD);
}

}  // namespace sim::links
