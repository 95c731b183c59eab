// What the board's serial line (UART0) is attached to: the terminal, a
// pseudo-terminal for picocom/screen, or one TCP client on 127.0.0.1.
//
// Bytes from the board are buffered and written as the peer takes them,
// never blocking the simulator; while nobody listens (pty without reader,
// TCP without client) at most kSerialBacklog bytes are kept, the oldest
// dropped first, so a client that attaches late still sees the latest
// output (the banner, if it attaches soon after start).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "sim/links/pollset.h"

namespace sim::links {

constexpr size_t kSerialBacklog = 64 * 1024;
constexpr uint8_t kQuitKey = 0x1D;  // Ctrl-]

class SerialLink : public Pollable {
 public:
  using Receiver = std::function<void(const uint8_t* data, size_t length)>;

  // Bytes typed by the user, for the board's RXD0.
  void SetReceiver(Receiver receiver) { receiver_ = std::move(receiver); }
  // While paused no input is read: it waits in the host's buffers, so a
  // fast sender cannot queue unbounded input ahead of the baud rate.
  void SetInputPaused(bool paused) { input_paused_ = paused; }
  // Bytes the board sent on TXD0.
  void Write(const uint8_t* data, size_t length);
  // The user asked to quit (Ctrl-] on the terminal).
  bool QuitRequested() const { return quit_; }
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
  // Writes as much of the buffered output to `fd` as it takes without
  // blocking (at most `chunk` bytes); false when the peer is gone.
  bool Flush(int fd, size_t chunk);
  // On closing: writes what is still buffered to `fd`, for a bounded number
  // of attempts, until the peer stops taking it.
  void FlushRemaining(int fd);
  bool InputPaused() const { return input_paused_; }
  void RequestQuit() { quit_ = true; }

  std::string out_;

 private:
  Receiver receiver_;
  bool input_paused_ = false;
  bool quit_ = false;
};

// The terminal: stdin to RXD0, TXD0 to stdout. When stdin is a terminal it
// is switched to raw mode (every key goes to the board, Ctrl-C included;
// Ctrl-] quits) and restored on every exit path, crashes included.
std::unique_ptr<SerialLink> OpenStdioSerial(std::string* error);

// A new pseudo-terminal; Describe() names its path. The simulator keeps the
// slave side open, so clients may come and go.
std::unique_ptr<SerialLink> OpenPtySerial(std::string* error);

// A TCP server on 127.0.0.1:port that serves one client at a time; further
// clients are refused while one is connected. Port 0 picks a free port.
std::unique_ptr<SerialLink> OpenTcpSerial(uint16_t port, std::string* error);

// Puts back the terminal settings saved by OpenStdioSerial (async-signal-
// safe; harmless when nothing was changed).
void RestoreTerminal();

}  // namespace sim::links
