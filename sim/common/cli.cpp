// The simulators' command line: options, links, the run loop, --stats.
#include "sim/common/cli.h"

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include "board/links/pcapwriter.h"
#include "board/links/seriallink.h"
#include "board/links/slirplink.h"
#include "board/links/taplink.h"
#include "sim/common/options.h"

#ifndef ZORILAN_VERSION
#define ZORILAN_VERSION "unknown"
#endif
#ifndef ZORILAN_SIM_BOARD_IP
#define ZORILAN_SIM_BOARD_IP 0xC0A80037u
#define ZORILAN_SIM_BOARD_MASK 0xFFFFFF00u
#define ZORILAN_SIM_BOARD_GATEWAY 0xC0A800FEu
#define ZORILAN_SIM_BOARD_PORT 20001
#endif

namespace sim {
namespace {

using board::Cycles;
using board::links::HostNanos;

// Board time run per RunUntil call before the links are looked at again:
// keeps input and output moving while the firmware is busy.
constexpr Cycles kSlice = board::CyclesFromMillis(20);
// While idle, board events closer together than this are served in one
// wake-up (the board still sees each at its exact time): the two 4.8 ms
// ticks and the serial line's character times would otherwise wake the
// host hundreds of times a second.
constexpr int64_t kTimerSlackNs = 10'000'000;
// The slack applies only once the links have been quiet this long, so an
// exchange in progress is served at the board's exact event times.
constexpr int64_t kQuietNs = 200'000'000;
// How long the board runs without sleeping after input or output.
constexpr int64_t kChaseNs = 2'000'000;
// Longest sleep when nothing at all is scheduled.
constexpr int64_t kMaxSleepNs = 1'000'000'000;
// Serial input is read from the host only while the board has fewer
// characters than this waiting for RXD0.
constexpr size_t kSerialInputQueue = 64;

volatile sig_atomic_t g_stop_signal = 0;
void OnStopSignal(int sig) { g_stop_signal = sig; }

// Cable requests by signal (SIGUSR1 pulls the cable, SIGUSR2 plugs it in),
// kept in order. The handler runs only inside ppoll() on the loop's thread
// (the signals are blocked everywhere else), so the loop reads the queue
// without a race; requests beyond its size are dropped.
constexpr int kCableQueue = 16;
volatile sig_atomic_t g_cable_plug[kCableQueue];
volatile sig_atomic_t g_cable_count = 0;
void OnCableSignal(int sig) {
  if (g_cable_count < kCableQueue) g_cable_plug[g_cable_count++] = sig == SIGUSR2;
}

constexpr Cycles kPerMicro = board::CyclesFromMicros(1);
int64_t NanosFromCycles(Cycles c) {
  return static_cast<int64_t>(c / kPerMicro) * 1000 + static_cast<int64_t>(c % kPerMicro) * 1000 / kPerMicro;
}
Cycles CyclesFromNanos(int64_t ns) {
  if (ns <= 0) return 0;
  return static_cast<Cycles>(ns) / 1000 * kPerMicro + static_cast<Cycles>(ns % 1000) * kPerMicro / 1000;
}

// What the board produced during a RunUntil, handed to the links after it
// returns (the sinks may be called on the firmware's thread).
struct Outbox {
  struct Frame {
    Cycles when;
    std::vector<uint8_t> bytes;
  };
  std::mutex mutex;
  std::vector<Frame> frames;
  std::vector<uint8_t> serial;
};

class Reporter {
 public:
  Reporter(const char* program, bool raw_terminal) : program_(program), raw_(raw_terminal) {}
  // One line on stderr; CR LF while the terminal is in raw mode.
  void Line(const std::string& text) const {
    std::fprintf(stderr, "%s: %s%s", program_, text.c_str(), raw_ ? "\r\n" : "\n");
  }
  void SetRaw(bool raw) { raw_ = raw; }

 private:
  const char* program_;
  bool raw_;
};

void PrintStats(const char* program, const board::Board& b, const Target& target) {
  const board::Stats& s = b.GetStats();
  std::fprintf(stderr,
               "%s: statistics after %.6f s of board time\n"
               "  frames in         %" PRIu64 "\n"
               "  frames out        %" PRIu64 "\n"
               "  frames dropped    %" PRIu64 " (%" PRIu64 " by the receive filter)\n"
               "  serial bytes in   %" PRIu64 "\n"
               "  serial bytes out  %" PRIu64 "\n"
               "  serial overruns   %" PRIu64 "\n"
               "  interrupts        %" PRIu64 " (%" PRIu64 " spurious)\n"
               "  frames overrun    %" PRIu64 " (receive ring full)\n"
               "  frames collided   %" PRIu64 " (link mode mismatch; %" PRIu64 " late collisions)\n"
               "  guest errors      %" PRIu64 "\n",
               program, static_cast<double>(b.Now()) / static_cast<double>(board::kCpuHz), s.frames_in,
               s.frames_out, s.frames_dropped, s.frames_filtered, s.serial_in, s.serial_out, s.serial_overruns,
               s.irqs, s.spurious_irqs, s.frames_overrun, s.frames_collided, s.late_collisions, s.guest_errors);
  if (s.guest_errors > 0) std::fprintf(stderr, "%s", b.GuestErrors().Describe().c_str());
  if (target.Instructions() > 0) std::fprintf(stderr, "  instructions      %" PRIu64 "\n", target.Instructions());
}

}  // namespace

int RunSimulator(int argc, char** argv, const char* program, bool needs_image, const TargetFactory& factory,
                 const ControlFactory& control_factory) {
  Options options;
  std::string error;
  switch (ParseOptions(argc, argv, needs_image, &options, &error)) {
    case ParseResult::kHelp:
      std::fputs(Usage(program, needs_image).c_str(), stdout);
      return 0;
    case ParseResult::kVersion:
      std::printf("%s %s\n", program, ZORILAN_VERSION);
      return 0;
    case ParseResult::kError:
      std::fprintf(stderr, "%s: %s (see --help)\n", program, error.c_str());
      return 2;
    case ParseResult::kRun:
      break;
  }
  Reporter report(program, false);

  // Files and links first: a bad path or a missing device stops here,
  // before the firmware starts.
  std::unique_ptr<board::links::PcapWriter> pcap;
  if (!options.pcap_path.empty()) {
    pcap = board::links::PcapWriter::Open(options.pcap_path, &error);
    if (!pcap) {
      report.Line(error);
      return 1;
    }
  }
  std::FILE* trace = nullptr;
  if (!options.trace_path.empty()) {
    trace = std::fopen(options.trace_path.c_str(), "w");
    if (trace == nullptr) {
      report.Line("cannot write register trace '" + options.trace_path + "': " + std::strerror(errno));
      return 1;
    }
    std::setvbuf(trace, nullptr, _IOFBF, 1 << 20);
  }
  struct TraceCloser {
    std::FILE* f;
    ~TraceCloser() {
      if (f) std::fclose(f);
    }
  } trace_closer{trace};

  std::unique_ptr<board::links::EthernetLink> net;
  if (options.net == NetMode::kSlirp) {
    board::links::SlirpLinkConfig sc;
    sc.board_address = ZORILAN_SIM_BOARD_IP;
    sc.netmask = ZORILAN_SIM_BOARD_MASK;
    sc.network = ZORILAN_SIM_BOARD_IP & ZORILAN_SIM_BOARD_MASK;
    sc.host_address = ZORILAN_SIM_BOARD_GATEWAY;
    sc.board_port = ZORILAN_SIM_BOARD_PORT;
    sc.host_port = options.host_port;
    net = board::links::SlirpLink::Create(sc, &error);
  } else if (options.net == NetMode::kTap) {
    net = board::links::TapLink::Open(options.tap_name, &error);
  }
  if (options.net != NetMode::kNone && !net) {
    report.Line(error);
    return 1;
  }

  std::unique_ptr<board::links::SerialLink> serial;
  switch (options.serial) {
    case SerialMode::kStdio: break;  // opened last: it may switch the terminal to raw mode
    case SerialMode::kPty: serial = board::links::OpenPtySerial(&error); break;
    case SerialMode::kTcp: serial = board::links::OpenTcpSerial(options.serial_port, &error); break;
  }
  if (options.serial != SerialMode::kStdio && !serial) {
    report.Line(error);
    return 1;
  }

  // SIGINT/SIGTERM/SIGHUP end the run cleanly. They stay blocked except
  // while the loop sleeps in ppoll(), so a stop request is never lost
  // between checking the flag and sleeping; threads the target starts
  // inherit the blocked mask and never take them.
  sigset_t stop_signals, sleep_mask;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGHUP);
  sigaddset(&stop_signals, SIGUSR1);
  sigaddset(&stop_signals, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &stop_signals, &sleep_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) sigdelset(&sleep_mask, sig);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  sa.sa_handler = OnCableSignal;
  sigaddset(&sa.sa_mask, SIGUSR1);  // one cable handler at a time
  sigaddset(&sa.sa_mask, SIGUSR2);
  for (int sig : {SIGUSR1, SIGUSR2}) sigaction(sig, &sa, nullptr);
  std::signal(SIGPIPE, SIG_IGN);  // a serial client that went away is seen by write()

  board::BoardConfig config;
  config.phy = options.phy;
  config.chip = options.chip;
  if (options.boot_loader_clock) {
    config.after_startup = false;  // the native target then runs the clock start-up itself
    config.boot_loader_clock = true;
  }
  std::unique_ptr<Target> target;
  try {
    target = factory(config, options);
  } catch (const std::exception& e) {
    report.Line(std::string("cannot start the firmware: ") + e.what());
    return 1;
  }
  if (!target) {
    report.Line("cannot start the firmware");
    return 1;
  }
  board::Board& b = target->Board();
  std::unique_ptr<RunControl> control;
  if (control_factory) {
    control = control_factory(*target, options, [&report](const std::string& line) { report.Line(line); }, &error);
    if (!control && !error.empty()) {
      report.Line(error);
      return 1;
    }
  }

  if (options.serial == SerialMode::kStdio) {
    serial = board::links::OpenStdioSerial(&error);
    if (!serial) {
      report.Line(error);
      return 1;
    }
    report.SetRaw(isatty(STDIN_FILENO) == 1);
  }
  report.Line(net ? net->Describe() : std::string("network: none"));
  report.Line(serial->Describe());
  if (pcap) report.Line("capturing frames to " + options.pcap_path);

  Outbox outbox;
  b.SetEthernetSink([&outbox](Cycles when, const uint8_t* frame, size_t length) {
    std::lock_guard<std::mutex> lock(outbox.mutex);
    outbox.frames.push_back(Outbox::Frame{when, std::vector<uint8_t>(frame, frame + length)});
  });
  b.SetSerialSink([&outbox](Cycles, uint8_t byte) {
    std::lock_guard<std::mutex> lock(outbox.mutex);
    outbox.serial.push_back(byte);
  });
  if (trace != nullptr) {
    b.SetRegisterTrace([trace](Cycles when, uint32_t address, const char* name, bool write, uint32_t value) {
      std::fprintf(trace, "%" PRIu64 " 0x%08" PRIX32 " %s %c 0x%08" PRIX32 "\n", when, address,
                   name != nullptr ? name : "-", write ? 'W' : 'R', value);
    });
  }
  uint64_t inputs = 0;   // frames and serial chunks handed to the board
  uint64_t outputs = 0;  // frames the board sent
  bool pcap_failed = false;
  auto capture = [&](Cycles when, const uint8_t* frame, size_t length) {
    if (pcap && !pcap->Write(when, frame, length) && !pcap_failed) {
      pcap_failed = true;
      report.Line("writing the capture file failed; capture stopped");
    }
  };
  if (net) {
    net->SetReceiver([&](const uint8_t* frame, size_t length) {
      ++inputs;
      capture(b.Now(), frame, length);
      b.EthernetReceive(frame, length);
    });
  }
  serial->SetReceiver([&](const uint8_t* data, size_t length) {
    ++inputs;
    b.SerialReceive(data, length);
  });

  auto drain = [&]() {
    std::vector<Outbox::Frame> frames;
    std::vector<uint8_t> bytes;
    {
      std::lock_guard<std::mutex> lock(outbox.mutex);
      frames.swap(outbox.frames);
      bytes.swap(outbox.serial);
    }
    outputs += frames.size();
    for (const Outbox::Frame& f : frames) {
      capture(f.when, f.bytes.data(), f.bytes.size());
      if (net) net->Send(f.bytes.data(), f.bytes.size());
    }
    if (!bytes.empty()) serial->Write(bytes.data(), bytes.size());
  };

  const bool realtime = options.clock == ClockMode::kRealtime;
  const Cycles board0 = b.Now();
  int64_t host0 = HostNanos();  // moves on by the time the core is held
  const Cycles end = options.run_for == board::kNever ? board::kNever : board0 + options.run_for;
  auto host_board_time = [&]() { return board0 + CyclesFromNanos(HostNanos() - host0); };
  auto run_to = [&](Cycles until) {
    if (until > end) until = end;
    if (control && control->Held()) return;  // held by the debugger since the last look
    if (until <= b.Now()) return drain();
    target->RunUntil(until);
    if (control) control->AfterRun();
    drain();
  };

  int status = 0;
  uint64_t inputs_seen = 0, outputs_seen = 0;
  int64_t last_io_ns = 0;
  int64_t held_since = -1;
  while (g_stop_signal == 0) {
    if (control && control->Held()) {
      // Nothing but the debugger is served: board time stands still and
      // input stays in its link until the core goes on.
      if (held_since < 0) held_since = HostNanos();
      board::links::PollSet set;
      control->Prepare(set);
      int64_t wait_ns = set.timeout_ns >= 0 ? std::min(set.timeout_ns, kMaxSleepNs) : kMaxSleepNs;
      timespec ts{static_cast<time_t>(wait_ns / 1'000'000'000), static_cast<long>(wait_ns % 1'000'000'000)};
      ppoll(set.fds.data(), set.fds.size(), &ts, &sleep_mask);
      control->Dispatch(set);
      drain();  // what steps made the board send
      if (control->QuitRequested()) break;
      continue;
    }
    if (held_since >= 0) {
      host0 += HostNanos() - held_since;
      held_since = -1;
    }
    run_to(realtime ? std::min(host_board_time(), b.Now() + kSlice) : b.Now() + kSlice);
    if (target->Faulted() && control && control->TakeFault()) continue;
    if (target->Faulted()) {
      report.Line("firmware fault: " + target->FaultReport());
      status = 1;
      break;
    }
    if (b.Now() >= end || serial->QuitRequested()) break;
    // Frames come in exchanges: the firmware copies a frame in, answers
    // it, takes the next. Its progress there shows in no board event
    // (Ethernet RAM copies change nothing the board counts), so for a short
    // while after any input or any frame sent it runs on without sleeping,
    // keeping pace with the host clock; then it sleeps until its next event.
    // Serial output needs no such help: each character is an event.
    if (inputs != inputs_seen || outputs != outputs_seen) last_io_ns = HostNanos();
    inputs_seen = inputs;
    outputs_seen = outputs;
    bool chasing = HostNanos() - last_io_ns < kChaseNs;

    board::links::PollSet set;
    if (net) net->Prepare(set);
    serial->SetInputPaused(b.SerialReceivePending() >= kSerialInputQueue);
    serial->Prepare(set);
    if (control) control->Prepare(set);
    int64_t wait_ns = 0;
    // A board behind the host clock by more than a slice catches up first.
    bool lagging = realtime && host_board_time() > b.Now() + kSlice;
    if (realtime && !chasing && !lagging) {
      // Sleep until the board's next event (or the end of the run), unless
      // a link wakes us first.
      Cycles next = std::min(b.NextEventTime(), end);
      wait_ns = next == board::kNever ? kMaxSleepNs
                                      : host0 + NanosFromCycles(next - board0) - HostNanos();
      wait_ns = std::min(wait_ns, kMaxSleepNs);
      if (HostNanos() - last_io_ns > kQuietNs) wait_ns = std::max(wait_ns, kTimerSlackNs);
      wait_ns = std::max<int64_t>(wait_ns, 0);
      if (end != board::kNever) {
        wait_ns = std::min(wait_ns, std::max<int64_t>(0, host0 + NanosFromCycles(end - board0) - HostNanos()));
      }
    }
    if (set.timeout_ns >= 0 && set.timeout_ns < wait_ns) wait_ns = set.timeout_ns;
    timespec ts{static_cast<time_t>(wait_ns / 1'000'000'000), static_cast<long>(wait_ns % 1'000'000'000)};
    int ready = ppoll(set.fds.data(), set.fds.size(), &ts, &sleep_mask);
    for (int i = 0; i < g_cable_count; i++) {
      const bool plug = g_cable_plug[i] != 0;
      if (realtime) run_to(host_board_time());
      b.SetLink(plug);
      report.Line(plug ? "cable plugged in" : "cable pulled out");
    }
    g_cable_count = 0;
    // Catch the board up to the host before input arrives, so input is
    // stamped with the time it came in. (After a plain time-out the next
    // round does that anyway.)
    if (realtime && ready > 0) run_to(host_board_time());
    if (net) net->Dispatch(set);
    serial->Dispatch(set);
    if (control) {
      control->Dispatch(set);
      if (control->QuitRequested()) break;
    }
  }
  if (g_stop_signal != 0) report.Line(std::string("stopped by ") + strsignal(g_stop_signal));

  drain();
  for (int i = 0; i < 16 && serial->Pending() > 0; ++i) {  // let the last output out
    board::links::PollSet set;
    serial->Prepare(set);
    timespec ts{0, 50'000'000};
    ppoll(set.fds.data(), set.fds.size(), &ts, &sleep_mask);
    serial->Dispatch(set);
  }
  serial.reset();  // restores the terminal
  if (options.stats) PrintStats(program, b, *target);
  b.SetEthernetSink(nullptr);
  b.SetSerialSink(nullptr);
  b.SetRegisterTrace(nullptr);
  return status;
}

}  // namespace sim
