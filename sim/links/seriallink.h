// What the board's serial line (UART0) is attached to: the terminal, a
// pseudo-terminal for picocom/screen, or one TCP client on 127.0.0.1.
//
// Bytes from the board are buffered and written as the peer takes them,
// never blocking the simulator; while nobody listens (pty without reader,
// TCP without client) at most kSerialBacklog bytes are kept, the oldest
// dropped first, so a client that attaches late still sees the latest
// output (the banner, if it attaches soon after start). A pty or TCP line
// opened to wait for its client holds the board in reset until one comes
// (terminal programs discard what waited before they opened the port).
//
// On the terminal, Ctrl-] starts a monitor key (kEscapeKey, then a letter
// for the simulator; Ctrl-] twice sends one Ctrl-] to the board). A pty or
// TCP line carries every byte as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sim/links/pollset.h"

namespace sim::links {

constexpr size_t kSerialBacklog = 64 * 1024;
constexpr uint8_t kEscapeKey = 0x1D;  // Ctrl-]

class SerialLink : public Pollable {
 public:
  using Receiver = std::function<void(const uint8_t* data, size_t length)>;

  // Bytes typed by the user, for the board's RXD0.
  void SetReceiver(Receiver receiver) { receiver_ = std::move(receiver); }
  // The key typed after Ctrl-] on the terminal (any byte but Ctrl-]).
  using MonitorKey = std::function<void(uint8_t key)>;
  void SetMonitor(MonitorKey monitor) { monitor_ = std::move(monitor); }
  // One line for the user about the line's state (a client came, went or
  // was refused), printed as the simulator's own messages are.
  using Log = std::function<void(const std::string& line)>;
  void SetLog(Log log) { log_ = std::move(log); }
  // True while the line waits for its first client (",wait"): the board is
  // held in reset until then.
  virtual bool WaitingForClient() const { return false; }
  // While paused no input is read: it waits in the host's buffers, so a
  // fast sender cannot queue unbounded input ahead of the baud rate.
  void SetInputPaused(bool paused) { input_paused_ = paused; }
  // Bytes the board sent on TXD0.
  void Write(const uint8_t* data, size_t length);
  // The terminal closed (or the user asked to quit).
  bool QuitRequested() const { return quit_; }
  void RequestQuit() { quit_ = true; }
  virtual std::string Describe() const = 0;
  size_t Pending() const { return out_.size(); }
  // Whether anyone takes the output now: false only on a TCP line without
  // a client (the terminal and a pseudo-terminal always take it).
  virtual bool PeerConnected() const { return true; }

  // Waits on `set` for at most `timeout_ns`, as the run loop sleeps.
  using Sleeper = std::function<int(PollSet& set, int64_t timeout_ns)>;
  static constexpr int kEndRounds = 16;
  static constexpr int64_t kEndRoundNs = 50'000'000;
  // At the end of a run: serves the line while output is pending and a
  // peer takes it, for at most kEndRounds sleeps of kEndRoundNs. Without a
  // peer it returns at once: the backlog waits for a client to come, and
  // none comes once the run is over.
  void DrainAtEnd(const Sleeper& sleep);

 protected:
  void Deliver(const uint8_t* data, size_t length) {
    if (receiver_ && length > 0) receiver_(data, length);
  }
  void Monitor(uint8_t key) {
    if (monitor_) monitor_(key);
  }
  void Note(const std::string& line) const {
    if (log_) log_(line);
  }
  // Writes as much of the buffered output to `fd` as it takes without
  // blocking (at most `chunk` bytes); false when the peer is gone.
  bool Flush(int fd, size_t chunk);
  // On closing: writes what is still buffered to `fd`, for a bounded number
  // of attempts, until the peer stops taking it.
  void FlushRemaining(int fd);
  bool InputPaused() const { return input_paused_; }

  std::string out_;

 private:
  Receiver receiver_;
  MonitorKey monitor_;
  Log log_;
  bool input_paused_ = false;
  bool quit_ = false;
};

// The terminal: stdin to RXD0, TXD0 to stdout. When stdin is a terminal it
// is switched to raw mode (every key goes to the board, Ctrl-C included;
// Ctrl-] starts a monitor key) and restored on every exit path, crashes
// included. The terminal's input is read in every state, so that a monitor
// key is seen while the board cannot take input (the core held by the
// debugger); what is typed meanwhile waits here, up to kTypedAhead bytes.
std::unique_ptr<SerialLink> OpenStdioSerial(std::string* error);
constexpr size_t kTypedAhead = 64 * 1024;

// A new pseudo-terminal; Describe() names its path. The simulator keeps the
// slave side open once a client has come, so clients may come and go. With
// `wait` the line waits for the first client to open the slave, then for
// kClientSettleNs, in which a terminal program sets the line up and
// discards what is waiting.
std::unique_ptr<SerialLink> OpenPtySerial(bool wait, std::string* error);
constexpr int64_t kClientSettleNs = 250'000'000;

// A TCP server on 127.0.0.1:port that serves one client at a time; a
// further client is told the line is taken and closed. Port 0 picks a free
// port. With `wait` the line waits for its first client.
std::unique_ptr<SerialLink> OpenTcpSerial(uint16_t port, bool wait, std::string* error);

// Puts back the terminal settings saved by OpenStdioSerial (async-signal-
// safe; harmless when nothing was changed).
void RestoreTerminal();

}  // namespace sim::links
