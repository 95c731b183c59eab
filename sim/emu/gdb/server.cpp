// The debugger connection and the run control around it (see server.h).
#include "sim/emu/gdb/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/emu/debug/debugcore.h"
#include "sim/emu/gdb/packet.h"
#include "sim/emu/gdb/protocol.h"
#include "sim/emu/gdb/coreadaptor.h"
#include "sim/links/refusals.h"

namespace sim::gdb {

namespace {

// Board time one step may take at most (an instruction, or an interrupt
// entry, takes a few cycles; more means the step hook is missing).
constexpr board::Cycles kStepLimit = board::kCpuHz;
// Replies the debugger does not read are dropped with the connection
// beyond this.
constexpr size_t kMaxOutput = 1 << 20;

std::string HexWord(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

class GdbServer final : public RunControl {
 public:
  GdbServer(EmuTarget& target, int listen_fd, std::string socket_path, bool wait, const LogLine& log)
      : target_(target),
        core_(target),
        session_(&core_),
        listen_fd_(listen_fd),
        socket_path_(std::move(socket_path)),
        wait_(wait),
        held_(wait),
        log_(log) {}
  ~GdbServer() override {
    if (client_fd_ >= 0) close(client_fd_);
    close(listen_fd_);
    if (!socket_path_.empty()) unlink(socket_path_.c_str());
  }

  bool Held() const override { return held_; }
  bool QuitRequested() const override { return quit_; }

  void AfterRun() override {
    // Once held, the stop has been reported, by Step for one; a second stop reply would be one gdb
    // did not ask for.
    if (client_fd_ < 0 || held_ || !target_.DebugStopped()) return;
    Stop(ReportOf(target_.Debug().LastStop()));
  }

  bool TakeFault() override {
    if (client_fd_ < 0) return false;
    // Logged and reported once: Stop sets held_, so further calls for the same fault only return
    // true.
    if (!held_) {
      log_("firmware fault, held for the debugger: " + target_.FaultReport());
      StopReport report;
      report.signal = FaultSignal(target_.LastFault());
      Stop(report);
    }
    return true;
  }

  void Prepare(sim::links::PollSet& set) override {
    listen_index_ = set.Add(listen_fd_, POLLIN);
    client_index_ = client_fd_ >= 0 ? set.Add(client_fd_, static_cast<short>(POLLIN | (out_.empty() ? 0 : POLLOUT)))
                                    : SIZE_MAX;
    refused_.Prepare(set);
  }

  void Dispatch(const sim::links::PollSet& set) override {
    refused_.Dispatch(set);
    if (set.Revents(listen_index_) & POLLIN) Accept();
    if (client_index_ == SIZE_MAX || client_fd_ < 0) return;
    short revents = set.Revents(client_index_);
    if (revents & POLLOUT) Flush();
    if (client_fd_ >= 0 && (revents & (POLLIN | POLLHUP | POLLERR))) Receive();
  }

 private:
  void Accept() {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (client_fd_ >= 0) {
      // The answer to the debugger's first packet: an error reply, which
      // gdb shows with its text ("Remote failure reply: E.another ...").
      refused_.Add(fd, "+" + EncodePacket("E.another debugger is attached to this board; one at a time"), true);
      log_("refused a second debugger connection: one is attached");
      return;
    }
    if (socket_path_.empty()) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    client_fd_ = fd;
    session_ = Session(&core_);
    reader_.Reset();
    out_.clear();
    last_packet_.clear();
    closing_ = false;
    // gdb expects a stopped target when it connects.
    held_ = true;
    session_.Stopped(StopReport{});
    log_("debugger attached");
  }

  void Receive() {
    uint8_t buffer[4096];
    while (client_fd_ >= 0) {
      ssize_t n = recv(client_fd_, buffer, sizeof buffer, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        Drop(reader_.InPacket() ? "debugger connection lost in the middle of a packet" : "debugger connection closed");
        return;
      }
      if (n < 0) return;
      // Each event is handled before the next byte is fed, because a following '$' would clear the
      // payload in use. After a detach the bytes left over are read and ignored.
      for (ssize_t i = 0; i < n && client_fd_ >= 0 && !closing_; ++i) OnEvent(reader_.Feed(buffer[i]));
    }
  }

  void OnEvent(PacketReader::Event event) {
    switch (event) {
      case PacketReader::Event::kNone:
      case PacketReader::Event::kAck: return;
      case PacketReader::Event::kNak:
        if (!session_.NoAck() && !last_packet_.empty()) Write(last_packet_);
        return;
      case PacketReader::Event::kBadChecksum:
        if (!session_.NoAck()) Write("-");
        return;
      case PacketReader::Event::kTooLong:
        // Acknowledged although refused: a '-' would make gdb send the same oversized packet
        // again.
        if (!session_.NoAck()) Write("+");
        Send("E01");
        return;
      case PacketReader::Event::kInterrupt:
        // Ctrl-C on a held core is ignored, as its stop was already reported; otherwise the reply
        // is "T02".
        if (!held_) Stop(StopReport{Signal::kInt, false, emu::WatchKind::kWrite, 0});
        return;
      case PacketReader::Event::kPacket: break;
    }
    // Goes out before Handle, so the packet that turns acknowledgements off is still acknowledged
    // itself.
    if (!session_.NoAck()) Write("+");
    std::string reply;
    Action action;
    bool has_reply = session_.Handle(reader_.Payload(), &reply, &action);
    // The reply goes before the action, as a kill or detach closes the connection.
    if (has_reply) Send(reply);
    switch (action) {
      case Action::kNone: break;
      case Action::kContinue:
        if (target_.Faulted()) target_.ClearFault();
        held_ = false;
        break;
      case Action::kStep: Step(); break;
      case Action::kKill:
        log_("the debugger ended the run");
        quit_ = true;
        Drop(nullptr);
        break;
      case Action::kDetach:
        log_("debugger detached; the run goes on");
        // A breakpoint left behind would stop the core with nobody there to continue it.
        target_.Debug().ClearAll();
        held_ = false;
        // Set before Flush, which closes the connection once the "OK" is out. If the socket is
        // full, a later POLLOUT finishes the job.
        closing_ = true;
        Flush();
        break;
    }
  }

  // Runs the core right here, not in the main loop, and replies before returning. If neither a
  // fault nor a debug stop is found, the report keeps its default, "T05".
  void Step() {
    if (target_.Faulted()) target_.ClearFault();
    emu::DebugCore& debug = target_.Debug();
    debug.SetStepping(true);
    target_.RunUntil(target_.Board().Now() + kStepLimit);
    // Turned off at once, or the next continue would run in stepping mode too.
    debug.SetStepping(false);
    StopReport report;
    if (target_.Faulted()) {
      report.signal = FaultSignal(target_.LastFault());
    } else if (target_.DebugStopped()) {
      report = ReportOf(debug.LastStop());
    }
    held_ = false;  // Stop() holds it again and replies
    Stop(report);
  }

  // Stops of other kinds keep the default trap signal; a data abort becomes "T0b" (11).
  StopReport ReportOf(const emu::DebugStop& stop) {
    StopReport report;
    if (stop.kind == emu::DebugStopKind::kWatchpoint) {
      report.watch = true;
      report.kind = stop.watch;
      report.data_address = stop.data_address;
    } else if (stop.kind == emu::DebugStopKind::kDataAbort) {
      report.signal = Signal::kSegv;
      log_("data abort at the debugger's stop: access to " + HexWord(stop.data_address) +
           " nothing answers; continue takes it through the data abort vector");
    }
    return report;
  }

  void Stop(const StopReport& report) {
    // Must precede Send: if sending fails, Drop decides held_, and setting it afterwards would
    // leave the core held with no debugger.
    held_ = true;
    Send(session_.Stopped(report));
  }

  void Send(const std::string& payload) {
    // Kept for a resend on '-'. Bare '+' and '-' go straight to Write and so never replace it.
    last_packet_ = EncodePacket(payload);
    Write(last_packet_);
  }

  void Write(const std::string& bytes) {
    if (client_fd_ < 0) return;
    out_ += bytes;
    if (out_.size() > kMaxOutput) {
      Drop("the debugger does not read its replies");
      return;
    }
    Flush();
  }

  void Flush() {
    while (client_fd_ >= 0 && !out_.empty()) {
      // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
      // would by default end the process.
      ssize_t n = send(client_fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        Drop("debugger connection lost");
        return;
      }
      // send may take only part; the rest stays queued for the next round or the next POLLOUT.
      out_.erase(0, static_cast<size_t>(n));
    }
    if (closing_ && out_.empty()) Drop(nullptr);
  }

  // Ends the connection: nothing stays set; the core runs on, or waits for
  // the next debugger with --gdb-wait.
  void Drop(const char* why) {
    if (client_fd_ < 0) return;
    if (closing_) why = nullptr;  // detached: gdb closing its end is no loss
    close(client_fd_);
    client_fd_ = -1;
    closing_ = false;
    out_.clear();
    target_.Debug().ClearAll();
    // Held again only with wait_ and after an unexpected loss. Detach and kill arrive here with
    // `why` null, so the core is not held.
    held_ = wait_ && !quit_ && why != nullptr;
    if (why != nullptr) log_(std::string(why) + (held_ ? "; the core waits for a debugger" : "; the run goes on"));
  }

  EmuTarget& target_;
  CoreAdaptor core_;
  Session session_;
  PacketReader reader_;
  int listen_fd_;
  std::string socket_path_;  // a local socket's, removed at the end
  sim::links::Refusals refused_;
  int client_fd_ = -1;
  // Positions in the poll set of the last Prepare, renewed by each call.
  size_t listen_index_ = SIZE_MAX, client_index_ = SIZE_MAX;
  bool wait_, held_;
  bool quit_ = false, closing_ = false;
  std::string out_, last_packet_;
  LogLine log_;
};

}  // namespace

namespace {

// A TCP socket on 127.0.0.1:port, listening; -1 with *error set.
int ListenTcp(uint16_t port, uint16_t* bound, std::string* error) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("cannot open the debugger socket: ") + std::strerror(errno);
    return -1;
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    *error = "cannot listen for a debugger on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  *bound = ntohs(address.sin_port);
  return fd;
}

// A local socket at `path` that only this user may connect to; -1 with
// *error set. A socket file nobody listens on any more (a killed run's) is
// replaced; a live one, or a file of another kind, is left alone.
int ListenLocal(const std::string& path, std::string* error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof address.sun_path) {
    *error = "the debugger socket's path '" + path + "' is too long (at most 107 bytes)";
    return -1;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      *error = "cannot make the debugger socket '" + path + "': a file of another kind is there";
      return -1;
    }
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool live = probe >= 0 && connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0) close(probe);
    if (live) {
      *error = "cannot make the debugger socket '" + path + "': another program listens on it";
      return -1;
    }
    unlink(path.c_str());
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("cannot open the debugger socket: ") + std::strerror(errno);
    return -1;
  }
  // The socket file is made with the owner's permissions alone: connecting
  // needs write permission on it.
  const mode_t old_mask = umask(0177);
  const int bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const int err = errno;
  umask(old_mask);
  if (bound != 0 || listen(fd, 4) != 0) {
    *error = "cannot listen for a debugger on '" + path + "': " + std::strerror(bound != 0 ? err : errno);
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::unique_ptr<RunControl> ListenForDebugger(EmuTarget& target, const DebuggerEndpoint& endpoint, bool wait,
                                              const LogLine& log, std::string* error) {
  uint16_t port = 0;
  const bool local = !endpoint.socket_path.empty();
  const int fd = local ? ListenLocal(endpoint.socket_path, error) : ListenTcp(endpoint.port, &port, error);
  if (fd < 0) return nullptr;
  const std::string where = local ? endpoint.socket_path : "127.0.0.1:" + std::to_string(port);
  const std::string attach = local ? endpoint.socket_path : ":" + std::to_string(port);
  log("GDB server on " + where + " (gdb-multiarch: target remote " + attach + "); " +
      (wait ? "waiting for gdb: the core is held at the reset vector until it continues"
            : "the firmware runs, a debugger that attaches stops it"));
  return std::make_unique<GdbServer>(target, fd, local ? endpoint.socket_path : std::string(), wait, log);
}

}  // namespace sim::gdb
