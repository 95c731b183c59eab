// The simulators' command line: options, links, the run loop, --stats.
#include "sim/common/cli.h"

#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "sim/common/hostlinks.h"
#include "sim/common/options.h"
#include "sim/common/pacer.h"
#include "sim/common/stopsignals.h"

namespace sim {
namespace {

using board::Cycles;
using links::HostNanos;

// Serial input is read from the host only while the board has fewer
// characters than this waiting for RXD0.
constexpr size_t kSerialInputQueue = 64;

// What the board produced during a RunUntil, handed to the links after it
// returns. The sinks run inside RunUntil on the loop's own thread (the
// native firmware is a fiber of it, the emulator's core runs on it), so
// the box needs no lock.
struct Outbox {
  struct Frame {
    Cycles when;
    std::vector<uint8_t> bytes;
  };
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

void PrintStats(const char* program, const board::Board& b, Target& target) {
  const board::Stats& s = b.GetStats();
  std::fprintf(stderr,
               "%s: statistics after %.6f s of board time\n"
               "  frames in         %" PRIu64
               "\n"
               "  frames out        %" PRIu64
               "\n"
               "  frames dropped    %" PRIu64 " (%" PRIu64
               " by the receive filter)\n"
               "  serial bytes in   %" PRIu64
               "\n"
               "  serial bytes out  %" PRIu64
               "\n"
               "  serial overruns   %" PRIu64
               "\n"
               "  interrupts        %" PRIu64 " (%" PRIu64
               " spurious)\n"
               "  frames overrun    %" PRIu64 " (receive ring full; %" PRIu64
               " cut short, no descriptor)\n"
               "  fatal errors      %" PRIu64 " receive overruns (%" PRIu64 " frames lost while stopped), %" PRIu64
               " transmit underruns\n"
               "  frames collided   %" PRIu64 " (link mode mismatch; %" PRIu64
               " late collisions)\n"
               "  guest errors      %" PRIu64 "\n",
               program, static_cast<double>(b.Now()) / static_cast<double>(board::kCpuHz), s.frames_in, s.frames_out,
               s.frames_dropped, s.frames_filtered, s.serial_in, s.serial_out, s.serial_overruns, s.irqs,
               s.spurious_irqs, s.frames_overrun, s.frames_no_descriptor, s.rx_fatal_overruns, s.frames_rx_stopped,
               s.tx_fatal_underruns, s.frames_collided, s.late_collisions, s.guest_errors);
  if (s.guest_errors > 0) std::fprintf(stderr, "%s", b.GuestErrors().Describe().c_str());
  if (target.Instructions() > 0) std::fprintf(stderr, "  instructions      %" PRIu64 "\n", target.Instructions());
  // The board's count, and the firmware's own (-1 where it keeps none).
  std::fprintf(stderr, "  watchdog resets   %" PRIu64 " (the firmware's WatchdogResetCount %" PRId64 ")\n",
               s.watchdog_resets, target.WatchdogResetCount());
}

// One run: the target on its board, what it is attached to, and the
// loop's bookkeeping.
struct Run {
  const Options& options;
  Target& target;
  board::Board& board;
  RunControl* control;  // nullptr without a debugger
  HostLinks& links;
  const Reporter& report;
  StopSignals& signals;
  const bool realtime;
  Pacer pacer;
  Outbox outbox;
  uint64_t inputs = 0;   // frames and serial chunks handed to the board
  uint64_t outputs = 0;  // frames the board sent
  uint64_t inputs_seen = 0, outputs_seen = 0;
  bool pcap_failed = false;
};

void Capture(Run& r, Cycles when, const uint8_t* frame, size_t length) {
  if (r.links.pcap && !r.links.pcap->Write(when, frame, length) && !r.pcap_failed) {
    r.pcap_failed = true;
    r.report.Line("writing the capture file failed; capture stopped");
  }
}

// Hands what the board produced to the links.
void Drain(Run& r) {
  std::vector<Outbox::Frame> frames;
  std::vector<uint8_t> bytes;
  frames.swap(r.outbox.frames);
  bytes.swap(r.outbox.serial);
  r.outputs += frames.size();
  for (const Outbox::Frame& f : frames) {
    Capture(r, f.when, f.bytes.data(), f.bytes.size());
    if (r.links.net) r.links.net->Send(f.bytes.data(), f.bytes.size());
  }
  if (!bytes.empty()) r.links.serial->Write(bytes.data(), bytes.size());
}

// Connects the board's outputs and the links' inputs; Detach undoes it.
void Attach(Run& r) {
  board::Board& b = r.board;
  Outbox& outbox = r.outbox;
  b.SetEthernetSink([&outbox](Cycles when, const uint8_t* frame, size_t length) {
    outbox.frames.push_back(Outbox::Frame{when, std::vector<uint8_t>(frame, frame + length)});
  });
  b.SetSerialSink([&outbox](Cycles, uint8_t byte) { outbox.serial.push_back(byte); });
  if (std::FILE* trace = r.links.trace.get()) {
    b.SetRegisterTrace([trace](Cycles when, uint32_t address, const char* name, bool write, uint32_t value) {
      std::fprintf(trace, "%" PRIu64 " 0x%08" PRIX32 " %s %c 0x%08" PRIX32 "\n", when, address,
                   name != nullptr ? name : "-", write ? 'W' : 'R', value);
    });
  }
  if (r.links.net) {
    r.links.net->SetReceiver([&r](const uint8_t* frame, size_t length) {
      ++r.inputs;
      Capture(r, r.board.Now(), frame, length);
      r.board.EthernetReceive(frame, length);
    });
  }
  r.links.serial->SetReceiver([&r](const uint8_t* data, size_t length) {
    ++r.inputs;
    r.board.SerialReceive(data, length);
  });
}

void Detach(Run& r) {
  r.board.SetEthernetSink(nullptr);
  r.board.SetSerialSink(nullptr);
  r.board.SetRegisterTrace(nullptr);
}

// Runs the board up to `until` (never past the end of the run, not while
// the debugger holds the core) and hands on what it produced.
void RunTo(Run& r, Cycles until) {
  if (until > r.pacer.end) until = r.pacer.end;
  if (r.control && r.control->Held()) return;  // held by the debugger since the last look
  if (until <= r.board.Now()) return Drain(r);
  r.target.RunUntil(until);
  if (r.control) r.control->AfterRun();
  Drain(r);
}

// One round while the debugger holds the core: nothing but the debugger is
// served, board time stands still and input stays in its link until the
// core goes on. False once the debugger asked to end the run.
bool ServeHeld(Run& r) {
  r.pacer.Hold(HostNanos());
  links::PollSet set;
  r.control->Prepare(set);
  r.signals.Sleep(set, set.timeout_ns >= 0 ? std::min(set.timeout_ns, kMaxSleepNs) : kMaxSleepNs);
  r.control->Dispatch(set);
  Drain(r);  // what steps made the board send
  return !r.control->QuitRequested();
}

// How long the loop may sleep before the next round.
int64_t SleepTime(Run& r, const links::PollSet& set) {
  // Frames come in exchanges: the firmware copies a frame in, answers
  // it, takes the next. Its progress there shows in no board event
  // (Ethernet RAM copies change nothing the board counts), so for a short
  // while after any input or any frame sent it runs on without sleeping,
  // keeping pace with the host clock; then it sleeps until its next event.
  // Serial output needs no such help: each character is an event.
  if (r.inputs != r.inputs_seen || r.outputs != r.outputs_seen) r.pacer.NoteIo(HostNanos());
  r.inputs_seen = r.inputs;
  r.outputs_seen = r.outputs;
  int64_t wait_ns = 0;
  if (r.realtime) {
    const int64_t now = HostNanos();
    // A board behind the host clock by more than a slice catches up first.
    if (!r.pacer.Chasing(now) && !r.pacer.Lagging(r.board.Now(), now)) {
      wait_ns = r.pacer.SleepNanos(r.board.NextEventTime(), now);
    }
  }
  if (set.timeout_ns >= 0 && set.timeout_ns < wait_ns) wait_ns = set.timeout_ns;
  return wait_ns;
}

// Cable requests by signal, in the order they came, each at the board time
// it came at.
void ServeCableRequests(Run& r) {
  bool plug[StopSignals::kCableQueue];
  const int n = r.signals.TakeCableRequests(plug, StopSignals::kCableQueue);
  for (int i = 0; i < n; i++) {
    if (r.realtime) RunTo(r, r.pacer.HostBoardTime(HostNanos()));
    r.board.SetLink(plug[i]);
    r.report.Line(plug[i] ? "cable plugged in" : "cable pulled out");
  }
}

// Sleeps until a link is ready or the board's next event is due, then
// serves the links. False once the debugger asked to end the run.
bool ServeLinks(Run& r) {
  links::PollSet set;
  if (r.links.net) r.links.net->Prepare(set);
  r.links.serial->SetInputPaused(r.board.SerialReceivePending() >= kSerialInputQueue);
  r.links.serial->Prepare(set);
  if (r.control) r.control->Prepare(set);
  const int ready = r.signals.Sleep(set, SleepTime(r, set));
  ServeCableRequests(r);
  // Catch the board up to the host before input arrives, so input is
  // stamped with the time it came in. (After a plain time-out the next
  // round does that anyway.)
  if (r.realtime && ready > 0) RunTo(r, r.pacer.HostBoardTime(HostNanos()));
  if (r.links.net) r.links.net->Dispatch(set);
  r.links.serial->Dispatch(set);
  if (!r.control) return true;
  r.control->Dispatch(set);
  return !r.control->QuitRequested();
}

// The loop: runs the board slice by slice until the run ends, the user or
// the debugger quits, a stop signal comes or the firmware faults. Returns
// the exit status.
int Loop(Run& r) {
  while (r.signals.StopRequested() == 0) {
    if (r.control && r.control->Held()) {
      if (!ServeHeld(r)) break;
      continue;
    }
    r.pacer.Resume(HostNanos());
    const Cycles slice_end = r.board.Now() + kSlice;
    RunTo(r, r.realtime ? std::min(r.pacer.HostBoardTime(HostNanos()), slice_end) : slice_end);
    if (r.target.Faulted() && r.control && r.control->TakeFault()) continue;
    if (r.target.Faulted()) {
      r.report.Line("firmware fault: " + r.target.FaultReport());
      return 1;
    }
    if (r.board.Now() >= r.pacer.end || r.links.serial->QuitRequested()) break;
    if (!ServeLinks(r)) break;
  }
  return 0;
}

// After the loop: the last output goes out, to a peer that takes it (for a
// bounded time).
void Finish(Run& r) {
  if (r.signals.StopRequested() != 0) r.report.Line(std::string("stopped by ") + strsignal(r.signals.StopRequested()));
  Drain(r);
  r.links.serial->DrainAtEnd(
      [&r](links::PollSet& set, int64_t timeout_ns) { return r.signals.Sleep(set, timeout_ns); });
}

// Makes the target for the board the options describe; nullptr (reported)
// if it cannot start.
std::unique_ptr<Target> StartTarget(const Options& options, const TargetFactory& factory, const Reporter& report) {
  board::BoardConfig config;
  config.phy = options.phy;
  config.emac = options.emac;
  config.chip = options.chip;
  if (options.boot_loader_clock) {
    config.after_startup = false;  // the native target then runs the clock start-up itself
    config.boot_loader_clock = true;
    config.boot_loader_vic = true;
  }
  std::unique_ptr<Target> target;
  try {
    target = factory(config, options);
  } catch (const std::exception& e) {
    report.Line(std::string("cannot start the firmware: ") + e.what());
    return nullptr;
  }
  if (!target) report.Line("cannot start the firmware");
  if (target && options.hang_at != board::kNever) target->HangMainProgramAt(options.hang_at);
  return target;
}

// The record the board starts with (its own, --set applied: then also in
// Options::settings_record) and the settings the network follows (this
// build's when the firmware refuses the record); -1 to go on, else the exit status.
int TakeSettings(const SettingsSource& source, Options* options, const Reporter& report, BoardSettings* board) {
  SettingsRecord record;
  try {
    record = source(*options);
  } catch (const std::exception& e) {
    report.Line(std::string("cannot start the firmware: ") + e.what());
    return 1;
  }
  std::string error;
  if (!ApplySettings(options->settings, &record, &error)) {
    report.Line(error + " (see --help)");
    return 2;
  }
  if (!options->settings.empty()) options->settings_record = record;
  const std::string problem = SettingsProblem(record);
  *board = problem.empty() ? DecodeSettings(record) : BuildSettings();
  // An image without any record (a test program) is not the firmware: nothing to say.
  if (!problem.empty() && problem.rfind("no settings record", 0) != 0) {
    report.Line("the firmware refuses its settings record (" + problem +
                ") and runs with the values it was built with; the network is set up for this build's");
  }
  return -1;
}

// Parses the command line; -1 to go on, else the exit status.
int ParseCommandLine(int argc, char** argv, const char* program, bool needs_image, Options* options) {
  std::string error;
  switch (ParseOptions(argc, argv, needs_image, options, &error)) {
    case ParseResult::kHelp: std::fputs(Usage(program, needs_image).c_str(), stdout); return 0;
    case ParseResult::kVersion: std::printf("%s %s\n", program, ZORILAN_VERSION); return 0;
    case ParseResult::kError: std::fprintf(stderr, "%s: %s (see --help)\n", program, error.c_str()); return 2;
    case ParseResult::kRun: break;
  }
  return -1;
}

}  // namespace

int RunSimulator(int argc, char** argv, const char* program, bool needs_image, const SettingsSource& settings,
                 const TargetFactory& factory, const ControlFactory& control_factory) {
  Options options;
  const int parsed = ParseCommandLine(argc, argv, program, needs_image, &options);
  if (parsed >= 0) return parsed;
  Reporter report(program, false);
  BoardSettings board;
  const int taken = TakeSettings(settings, &options, report, &board);
  if (taken >= 0) return taken;
  std::string error;
  HostLinks links;
  if (!OpenLinks(options, board, &links, &error)) {
    report.Line(error);
    return 1;
  }
  StopSignals signals;
  std::unique_ptr<Target> target = StartTarget(options, factory, report);
  if (!target) return 1;
  std::unique_ptr<RunControl> control;
  if (control_factory) {
    control = control_factory(
        *target, options, [&report](const std::string& line) { report.Line(line); }, &error);
    if (!control && !error.empty()) {
      report.Line(error);
      return 1;
    }
  }
  if (!OpenTerminalLink(options, &links, &error)) {
    report.Line(error);
    return 1;
  }
  if (options.serial == SerialMode::kStdio) report.SetRaw(isatty(STDIN_FILENO) == 1);
  report.Line(links.net ? links.net->Describe() : std::string("network: none"));
  report.Line(links.serial->Describe());
  if (links.pcap) report.Line("capturing frames to " + options.pcap_path);

  board::Board& b = target->Board();
  const Cycles end = options.run_for == board::kNever ? board::kNever : b.Now() + options.run_for;
  Run r{options,
        *target,
        b,
        control.get(),
        links,
        report,
        signals,
        options.clock == ClockMode::kRealtime,
        Pacer{b.Now(), HostNanos(), end},
        {}};
  Attach(r);
  const int status = Loop(r);
  Finish(r);
  links.serial.reset();  // restores the terminal
  if (options.stats) PrintStats(program, b, *target);
  Detach(r);
  return status;
}

}  // namespace sim
