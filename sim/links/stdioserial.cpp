// Serial line on the terminal (stdin/stdout).
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "sim/links/seriallink.h"

namespace sim::links {
namespace {

// Meaningful only while g_termios_saved is set. Both are globals because the exit and signal
// handlers take no context.
termios g_saved_termios;
volatile sig_atomic_t g_termios_saved = 0;

// After restoring the terminal, hands the signal to its default action, so the process still ends
// with the original signal as its cause.
void RestoreAndReraise(int sig) {
  RestoreTerminal();
  signal(sig, SIG_DFL);
  raise(sig);
}

void InstallCrashRestore() {
  // Keeps a repeated open from registering the exit handler again.
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(RestoreTerminal);
  for (int sig : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL}) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = RestoreAndReraise;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, nullptr);
  }
}

class StdioSerial : public SerialLink {
 public:
  explicit StdioSerial(bool terminal) : terminal_(terminal) {}
  ~StdioSerial() override {
    // Whatever the board still had for the terminal goes out before exit.
    FlushRemaining(STDOUT_FILENO);
    RestoreTerminal();
  }

  std::string Describe() const override {
    return terminal_ ? "serial line on this terminal (Ctrl-] h lists the monitor's keys, Ctrl-] q quits)"
                     : "serial line on stdin/stdout";
  }

  void Prepare(PollSet& set) override {
    // A terminal is read whenever there is room for what is typed (the
    // monitor's keys must come through while the board takes nothing); a
    // pipe only while the board takes input, so that its data waits in the
    // pipe rather than here.
    const bool read = stdin_open_ && (terminal_ ? typed_.size() < kTypedAhead : !InputPaused());
    in_index_ = read ? set.Add(STDIN_FILENO, POLLIN) : kNone;
    out_index_ = out_.empty() ? kNone : set.Add(STDOUT_FILENO, POLLOUT);
  }

  void Dispatch(const PollSet& set) override {
    if (out_index_ != kNone && (set.Revents(out_index_) & (POLLOUT | POLLERR | POLLHUP))) {
      if (!Flush(STDOUT_FILENO, 512)) out_.clear();  // nobody reads stdout any more
    }
    if (in_index_ != kNone && (set.Revents(in_index_) & (POLLIN | POLLHUP | POLLERR))) ReadInput();
    if (!typed_.empty() && !InputPaused()) {
      const size_t n = typed_.size() < kDeliverChunk ? typed_.size() : kDeliverChunk;
      Deliver(reinterpret_cast<const uint8_t*>(typed_.data()), n);
      typed_.erase(0, n);
    }
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  static constexpr size_t kDeliverChunk = 256;

  void ReadInput() {
    uint8_t buf[256];
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
      // End of input: a closed terminal ends the run, a pipe only stops
      // feeding the board.
      stdin_open_ = false;
      if (terminal_) RequestQuit();
      return;
    }
    if (!terminal_) {
      Deliver(buf, static_cast<size_t>(n));
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      const uint8_t b = buf[i];
      if (escaped_) {
        escaped_ = false;
        if (b != kEscapeKey) {
          Monitor(b);
          continue;
        }
      } else if (b == kEscapeKey) {
        escaped_ = true;
        continue;
      }
      typed_.push_back(static_cast<char>(b));
    }
  }

  bool terminal_;
  bool stdin_open_ = true;
  bool escaped_ = false;  // Ctrl-] came: the next byte is a monitor key
  std::string typed_;     // typed for the board, not yet handed to it
  size_t in_index_ = kNone;
  size_t out_index_ = kNone;
};

}  // namespace

void RestoreTerminal() {
  if (g_termios_saved) tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_termios);
}

std::unique_ptr<SerialLink> OpenStdioSerial(std::string* error) {
  bool terminal = isatty(STDIN_FILENO) == 1;
  if (terminal) {
    if (tcgetattr(STDIN_FILENO, &g_saved_termios) != 0) {
      *error = std::string("cannot read the terminal settings: ") + std::strerror(errno);
      return nullptr;
    }
    // The flag is set only after the settings are stored and before the mode changes, so a handler
    // cannot restore an unfilled record.
    g_termios_saved = 1;
    InstallCrashRestore();
    termios raw = g_saved_termios;
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) {
      *error = std::string("cannot switch the terminal to raw mode: ") + std::strerror(errno);
      RestoreTerminal();
      // Makes later RestoreTerminal calls do nothing.
      g_termios_saved = 0;
      return nullptr;
    }
  }
  return std::make_unique<StdioSerial>(terminal);
}

}  // namespace sim::links
