// The simulators' run loop (see runloop.h).
#include "sim/common/runloop.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace sim {
namespace {

using board::Cycles;
using links::HostNanos;

// Serial input is handed to the board only while it has fewer characters
// than this waiting for RXD0.
constexpr size_t kSerialInputQueue = 64;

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

// The board does not run: the debugger holds the core, or the serial line
// waits for its first client.
bool Held(const Run& r) { return (r.control && r.control->Held()) || r.links.serial->WaitingForClient(); }

// Cable requests by signal, in the order they came, each at the board time
// it came at.
void ServeCableRequests(Run& r) {
  bool plug[StopSignals::kCableQueue];
  const int n = r.signals.TakeCableRequests(plug, StopSignals::kCableQueue);
  for (int i = 0; i < n; i++) SetCable(r, plug[i], plug[i] ? "SIGUSR2" : "SIGUSR1");
}

// One round while the board is held: the serial line (its monitor keys
// and output; what is typed for the board waits), the debugger and the
// signals are served, board time stands still and network input stays in
// its link until the board goes on. False once the debugger asked to end
// the run.
bool ServeHeld(Run& r) {
  r.pacer.Hold(HostNanos());
  links::PollSet set;
  r.links.serial->SetInputPaused(true);
  r.links.serial->Prepare(set);
  if (r.control) r.control->Prepare(set);
  r.signals.Sleep(set, set.timeout_ns >= 0 ? std::min(set.timeout_ns, kMaxSleepNs) : kMaxSleepNs);
  ServeCableRequests(r);
  r.links.serial->Dispatch(set);
  if (r.control) r.control->Dispatch(set);
  ServeMonitorKeys(r);
  Drain(r);  // what steps made the board send
  return !(r.control && r.control->QuitRequested());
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
  if (r.control) r.control->Dispatch(set);
  ServeMonitorKeys(r);
  return !(r.control && r.control->QuitRequested());
}

}  // namespace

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
  r.links.serial->SetMonitor([&r](uint8_t key) { r.monitor_keys.push_back(key); });
  r.phy_seen = b.PhyLinkState();
}

void Detach(Run& r) {
  r.board.SetEthernetSink(nullptr);
  r.board.SetSerialSink(nullptr);
  r.board.SetRegisterTrace(nullptr);
}

void RunTo(Run& r, Cycles until) {
  if (until > r.pacer.end) until = r.pacer.end;
  if (Held(r)) return;  // held since the last look
  if (until <= r.board.Now()) return Drain(r);
  r.target.RunUntil(until);
  if (r.control) r.control->AfterRun();
  ReportBoardChanges(r);
  Drain(r);
}

int Loop(Run& r) {
  while (r.signals.StopRequested() == 0 && !r.links.serial->QuitRequested()) {
    if (Held(r)) {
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
    if (r.links.net && !r.links.net->Failure().empty()) {
      r.report.Line(r.links.net->Failure() + "; the run ends");
      return 1;
    }
  }
  return 0;
}

void Finish(Run& r) {
  if (r.signals.StopRequested() != 0) r.report.Line(std::string("stopped by ") + strsignal(r.signals.StopRequested()));
  Drain(r);
  r.links.serial->DrainAtEnd(
      [&r](links::PollSet& set, int64_t timeout_ns) { return r.signals.Sleep(set, timeout_ns); });
}

}  // namespace sim
