// Benchmarks of the ARM image under the emulator, all in virtual time:
//  - instructions per operation, counted exactly from the moment a frame is
//    in the controller's receive ring until the main loop is idle again,
//    less the idle passes in between, split per function;
//  - line rate of the bridge in both directions and the loss of datagrams
//    arriving in bursts while the serial line is busy;
//  - how fast the emulator runs against the board's own clock.
// Writes one JSON document (--out FILE, default stdout).
#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/scenario.h"
#include "drivers/uart0.h"
#include "emu/trace.h"

namespace bench {
namespace {

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

struct Capture {
  std::string serial;
  std::vector<Cycles> serial_times;
  struct Frame {
    Cycles when;
    wire::Bytes bytes;
  };
  std::vector<Frame> frames;
};

std::unique_ptr<sim::EmuTarget> NewBoard(const std::string& elf, Capture* cap) {
  auto emu = sim::MakeEmulator(board::BoardConfig{}, elf);
  emu->Board().SetSerialSink([cap](Cycles when, uint8_t byte) {
    cap->serial.push_back(static_cast<char>(byte));
    cap->serial_times.push_back(when);
  });
  emu->Board().SetEthernetSink([cap](Cycles when, const uint8_t* frame, size_t length) {
    cap->frames.push_back({when, wire::Bytes(frame, frame + length)});
  });
  return emu;
}

void RunFor(sim::EmuTarget& emu, Cycles span) {
  emu.RunUntil(emu.Board().Now() + span);
  Check(!emu.Faulted(), "the firmware faulted:\n" + emu.FaultReport());
}

void Send(sim::EmuTarget& emu, const wire::Bytes& frame) { emu.Board().EthernetReceive(frame.data(), frame.size()); }

void Type(sim::EmuTarget& emu, const std::string& text) {
  emu.Board().SerialReceive(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string Text(const wire::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

void WriteFunctions(Json& j, const char* key, const std::map<std::string, int64_t>& functions) {
  std::vector<std::pair<std::string, int64_t>> rows(functions.begin(), functions.end());
  rows.erase(std::remove_if(rows.begin(), rows.end(), [](const auto& r) { return r.second == 0; }), rows.end());
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  j.BeginObject(key);
  for (const auto& [name, n] : rows) j.Number(name.c_str(), static_cast<double>(n));
  j.EndObject();
}

// ---- instructions per operation -------------------------------------------------------

class OpBench {
 public:
  explicit OpBench(const std::string& elf)
      : symbols_(elf),
        emu_(NewBoard(elf, &cap_)),
        pass_(symbols_.Address("IPLayerPool")),
        poll_(symbols_.Address("PoolEthInterface")),
        handler_(symbols_.Address("UDPStreamService")),
        flush_(symbols_.Address("SendBuffer")),
        emac_send_(symbols_.Address("EMACSendFrame")),
        input_read_(symbols_.Object("UART0InpBuffer") + offsetof(InpSerialBufferRecT, RdDataPointer)),
        tracer_(*emu_, pass_, {handler_, flush_, emac_send_}, input_read_) {}

  void Run(Json& j) {
    j.BeginObject("ops");
    Boot(j);
    Idle(j);
    const Peer& c = Client();
    const Span to_send{"to_send", Span::kBetween, poll_, emac_send_};
    const Span send{"send", Span::kCall, emac_send_, 0};
    const Span to_handler{"to_handler", Span::kBetween, poll_, handler_};
    const Span handler{"handler", Span::kCall, handler_, 0};

    MeasureFrame(j, "arp_request", ArpRequest(c), Ms(2), {to_send, send});
    Check(LastFrameIs(wire::kTypeArp), "no ARP reply");
    MeasureFrame(j, "ping_56", Ping(c, 56, 1), Ms(2), {to_send, send});
    Check(LastFrameIs(wire::kTypeIpv4), "no echo reply");
    MeasureFrame(j, "udp_rx_64", Datagram(c, 64), Ms(5), {to_handler, handler});
    RunFor(*emu_, 70 * CharTime());
    Check(EndsWith(cap_.serial, Text(Payload(64)) + "\r\n"), "the 64-byte datagram was not printed");
    MeasureFrame(j, "udp_rx_1024", Datagram(c, 1024), 1030 * CharTime(), {to_handler, handler});
    RunFor(*emu_, 140 * CharTime());
    Check(EndsWith(cap_.serial, Text(Payload(1024)) + "\r\n"), "the 1024-byte datagram was not printed");

    // The client's MAC address is not known yet: the flush asks for it and
    // parks the datagram; the reply sends it.
    size_t frames = cap_.frames.size();
    MeasureSerial(j, "udp_send_parked", "hello", 5 * CharTime() + 100 * kTick + Ms(20));
    Check(cap_.frames.size() == frames + 1 && LastFrameIs(wire::kTypeArp), "no ARP request for the client");
    MeasureFrame(j, "arp_resolved_send", ArpReply(c), Ms(2), {send});
    wire::Bytes data;
    Check(DatagramData(cap_.frames.back().bytes.data(), cap_.frames.back().bytes.size(), c, &data) &&
              Text(data) == "hello",
          "the parked datagram was not sent");
    MeasureSerial(j, "serial_flush_128", Text(Payload(128)), 128 * CharTime() + Ms(10));
    Check(DatagramData(cap_.frames.back().bytes.data(), cap_.frames.back().bytes.size(), c, &data) &&
              data == Payload(128),
          "the 128 characters did not leave as one datagram");
    j.EndObject();
    Interrupts(j);
  }

 private:
  struct Span {
    const char* label;
    enum Kind { kBetween, kCall } kind;
    uint32_t from, to;
  };

  bool LastFrameIs(uint16_t type) const {
    if (cap_.frames.empty()) return false;
    auto eth = wire::ParseEthernet(cap_.frames.back().bytes);
    return eth && eth->type == type;
  }
  static bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  }

  std::vector<Block> Record(const std::function<void()>& run) {
    tracer_.Record(true);
    run();
    tracer_.Record(false);
    std::vector<Block> blocks = tracer_.Take();
    return blocks;
  }

  void KeepInterrupts(const Tally& t) {
    irq_.irq += t.irq;
    for (const auto& [name, n] : t.irq_functions) irq_.irq_functions[name] += n;
    for (const auto& [name, n] : t.irq_entries) irq_.irq_entries[name] += n;
  }

  void Boot(Json& j) {
    Cycles boot_time = 0;
    tracer_.AtPass(1, [&] { boot_time = emu_->Board().Now(); });
    std::vector<Block> blocks = Record([&] {
      for (int step = 0; step < 400 && !tracer_.Fired(); ++step) RunFor(*emu_, Ms(10));
    });
    Check(tracer_.Fired(), "the firmware did not reach its main loop within 4 s");
    TraceView view(blocks, symbols_, *emu_, pass_);
    Check(!view.PassStarts().empty(), "no main-loop pass in the boot trace");
    Tally boot = view.Count(0, view.PassStarts().front());
    j.BeginObject("boot");
    j.Number("instructions", static_cast<double>(tracer_.FiredAt()));
    j.Number("user", static_cast<double>(boot.user + boot.wait + boot.background));
    j.Number("irq", static_cast<double>(boot.irq));
    j.Number("board_cycles", static_cast<double>(boot_time));
    WriteFunctions(j, "functions", boot.functions);
    j.EndObject();
    KeepInterrupts(boot);
    RunFor(*emu_, Ms(200));  // the banner has long left; settle
  }

  void Idle(Json& j) {
    std::vector<Block> blocks = Record([&] { RunFor(*emu_, Ms(20)); });
    TraceView view(blocks, symbols_, *emu_, pass_);
    const auto& starts = view.PassStarts();
    std::map<uint64_t, unsigned> lengths;
    Tally one;
    for (size_t p = 0; p + 1 < starts.size(); ++p) {
      Tally t = view.Count(starts[p], starts[p + 1]);
      if (t.background == 0) ++lengths[t.user];
    }
    Check(!lengths.empty(), "no idle main-loop pass recorded");
    auto common = std::max_element(lengths.begin(), lengths.end(),
                                   [](const auto& a, const auto& b) { return a.second < b.second; });
    for (size_t p = 0; p + 1 < starts.size(); ++p) {
      Tally t = view.Count(starts[p], starts[p + 1]);
      if (t.user == common->first) {
        one = t;
        break;
      }
    }
    idle_ = common->first;
    j.BeginObject("idle_pass");
    j.Number("instructions", static_cast<double>(idle_));
    j.Number("passes_seen", static_cast<double>(starts.size() > 0 ? starts.size() - 1 : 0));
    j.Number("distinct_lengths", static_cast<double>(lengths.size()));
    WriteFunctions(j, "functions", one.functions);
    j.EndObject();
  }

  // The frame is put into the receive ring at the start of a main-loop pass;
  // the operation lasts until a pass is no longer than the one before the
  // frame came. Its cost is the work of those passes less as many idle ones.
  void MeasureFrame(Json& j, const char* name, const wire::Bytes& frame, Cycles after, std::vector<Span> spans) {
    // The board steps over the frame's wire time, so that the ring holds
    // it at the pass's first instruction.
    tracer_.AtPass(3, [&] {
      Send(*emu_, frame);
      emu_->Board().AdvanceTo(emu_->Board().EthernetReceiveDone());
    });
    std::vector<Block> blocks = Record([&] {
      for (int step = 0; step < 2000 && !tracer_.Fired(); ++step) RunFor(*emu_, Us(100));
      Check(tracer_.Fired(), std::string(name) + ": the main loop made no passes");
      RunFor(*emu_, after);
    });
    TraceView view(blocks, symbols_, *emu_, pass_);
    const auto& starts = view.PassStarts();
    size_t p0 = 0;
    while (p0 < starts.size() && view[starts[p0]].before != tracer_.FiredAt()) ++p0;
    Check(p0 >= 1 && p0 < starts.size(), std::string(name) + ": the pass with the frame is not in the trace");
    const Tally before = view.Count(starts[p0 - 1], starts[p0]);
    size_t p = p0 + 1;
    while (p + 1 < starts.size() && view.Count(starts[p], starts[p + 1]).user > before.user) ++p;
    Check(p + 1 < starts.size(), std::string(name) + ": the main loop did not become idle again");
    // The idle pass after the operation is the reference: the operation may
    // leave less to do (a parked frame sent) than there was before.
    const Tally idle = view.Count(starts[p], starts[p + 1]);
    Tally op = view.Count(starts[p0], starts[p]);
    KeepInterrupts(op);
    const int64_t passes = static_cast<int64_t>(p - p0);
    std::map<std::string, int64_t> functions = op.functions;
    for (const auto& [fn, n] : idle.functions) functions[fn] -= n * passes;

    j.BeginObject(name);
    j.Number("instructions", static_cast<double>(op.user) - static_cast<double>(idle.user) * passes);
    j.Number("frame_bytes", static_cast<double>(frame.size()));
    j.Number("passes", static_cast<double>(passes));
    j.Number("idle_pass", static_cast<double>(idle.user));
    j.Number("idle_pass_before", static_cast<double>(before.user));
    j.Number("irq", static_cast<double>(op.irq));
    j.Number("wait", static_cast<double>(op.wait));
    j.BeginObject("spans");
    for (const Span& s : spans) {
      size_t from = view.Find(s.from, starts[p0]);
      size_t to = s.kind == Span::kCall ? view.Return(from) : view.Find(s.to, from);
      Check(from < starts[p] && to <= starts[p], std::string(name) + ": span " + s.label + " not found");
      Tally t = view.Count(from, to);
      j.BeginObject(s.label);
      j.Number("instructions", static_cast<double>(t.user));
      j.Number("wait", static_cast<double>(t.wait));
      WriteFunctions(j, "functions", t.functions);
      j.EndObject();
    }
    j.EndObject();
    WriteFunctions(j, "functions", functions);
    j.EndObject();
  }

  // Serial characters typed now; the flush (SendBuffer) is measured as a
  // call, and every pass that takes a character against the pass before it.
  // A pass takes one when the input ring's read index moves during it.
  void MeasureSerial(Json& j, const char* name, const std::string& text, Cycles run) {
    std::vector<Block> blocks = Record([&] {
      Type(*emu_, text);
      RunFor(*emu_, run);
    });
    TraceView view(blocks, symbols_, *emu_, pass_);
    size_t from = view.Find(flush_, 0);
    size_t to = view.Return(from);
    Check(from < view.size() && to < view.size(), std::string(name) + ": no complete flush in the trace");
    Tally flush = view.Count(from, to);
    KeepInterrupts(view.Count(0, view.size()));

    std::vector<int64_t> takes;
    const auto& starts = view.PassStarts();
    auto moved = [&](size_t p) { return view[starts[p]].watched != view[starts[p + 1]].watched; };
    for (size_t p = 1; p + 1 < starts.size(); ++p) {
      bool takes_char = moved(p);
      bool before_takes = moved(p - 1);
      bool flushes = view.Find(flush_, starts[p]) < starts[p + 1];
      if (!takes_char || before_takes || flushes) continue;
      Tally t = view.Count(starts[p], starts[p + 1]), prev = view.Count(starts[p - 1], starts[p]);
      if (t.background != 0 || prev.background != 0) continue;
      takes.push_back(static_cast<int64_t>(t.user) - static_cast<int64_t>(prev.user));
    }
    std::sort(takes.begin(), takes.end());

    j.BeginObject(name);
    j.Number("instructions", static_cast<double>(flush.user));
    j.Number("characters", static_cast<double>(text.size()));
    j.Number("wait", static_cast<double>(flush.wait));
    j.Number("char_take", takes.empty() ? 0.0 : static_cast<double>(takes[takes.size() / 2]));
    j.Number("char_takes_seen", static_cast<double>(takes.size()));
    WriteFunctions(j, "functions", flush.functions);
    j.EndObject();
  }

  void Interrupts(Json& j) {
    j.BeginObject("interrupts");
    for (const auto& [name, entries] : irq_.irq_entries) {
      if (entries == 0) continue;
      j.BeginObject(name.c_str());
      j.Number("entries", static_cast<double>(entries));
      j.Number("instructions", static_cast<double>(irq_.irq_functions[name]));
      j.Number("per_entry", static_cast<double>(irq_.irq_functions[name]) / static_cast<double>(entries));
      j.EndObject();
    }
    j.Number("all_irq_instructions", static_cast<double>(irq_.irq));
    j.EndObject();
  }

  Symbols symbols_;
  Capture cap_;
  std::unique_ptr<sim::EmuTarget> emu_;
  uint32_t pass_, poll_, handler_, flush_, emac_send_, input_read_;
  Tracer tracer_;
  uint64_t idle_ = 0;
  Tally irq_;
};

// ---- line rate ------------------------------------------------------------------------

// Every emulator of this part runs without observers; its virtual time,
// instructions and the process time they took give the emulator's speed.
struct Speed {
  double cpu = 0, virtual_seconds = 0, instructions = 0;
  void Write(Json& j, const char* key) const {
    j.BeginObject(key);
    j.Number("cpu_seconds", cpu);
    j.Number("virtual_seconds", virtual_seconds);
    j.Number("instructions", instructions);
    j.Number("virtual_per_cpu", virtual_seconds / cpu);
    // As if the firmware never idled: every instruction at the chip's rate.
    j.Number("executed_per_cpu", instructions * sim::kCyclesPerInstruction / static_cast<double>(board::kCpuHz) / cpu);
    j.EndObject();
  }
};

class LineBench {
 public:
  explicit LineBench(std::string elf) : elf_(std::move(elf)) {}

  void Run(Json& j) {
    j.Number("baud_rate", BaudRate());
    j.Number("line_limit_bytes_per_second", LineBytesPerSecond());
    j.Number("char_time_cycles", static_cast<double>(CharTime()));
    j.BeginArray("udp_to_serial");
    for (auto [size, count] : {std::pair<size_t, unsigned>{64, 24}, {256, 10}, {1024, 5}}) UdpToSerial(j, size, count);
    j.EndArray();
    SerialToUdp(j, 16);
    j.BeginArray("bursts");
    Bursts(j, true);
    Bursts(j, false);
    j.EndArray();
    j.BeginObject("speed");
    boot_.Write(j, "boot");
    run_.Write(j, "running");
    j.EndObject();
  }

 private:
  struct Session {
    Capture cap;
    std::unique_ptr<sim::EmuTarget> emu;
    double cpu = 0;
    Cycles cycles = 0;
    uint64_t instructions = 0;
  };

  std::unique_ptr<Session> Start() {
    auto s = std::make_unique<Session>();
    const double cpu = CpuSeconds();
    s->emu = NewBoard(elf_, &s->cap);
    RunFor(*s->emu, Ms(2500));  // start-up, auto-negotiation and the banner
    Check(s->cap.serial.find("*****") != std::string::npos, "no banner on the serial line");
    boot_.cpu += CpuSeconds() - cpu;
    boot_.virtual_seconds += static_cast<double>(s->emu->Board().Now()) / board::kCpuHz;
    boot_.instructions += static_cast<double>(s->emu->Instructions());
    s->cpu = CpuSeconds();
    s->cycles = s->emu->Board().Now();
    s->instructions = s->emu->Instructions();
    return s;
  }
  void Finish(Session& s) {
    run_.cpu += CpuSeconds() - s.cpu;
    run_.virtual_seconds += static_cast<double>(s.emu->Board().Now() - s.cycles) / board::kCpuHz;
    run_.instructions += static_cast<double>(s.emu->Instructions() - s.instructions);
  }

  static size_t CountLines(const std::string& s, size_t from) {
    size_t n = 0;
    for (size_t at = s.find("\r\n", from); at != std::string::npos; at = s.find("\r\n", at + 2)) ++n;
    return n;
  }

  // A sender that keeps at most three datagrams ahead of the printed lines,
  // so that the controller's ring never overflows and never runs dry.
  void UdpToSerial(Json& j, size_t size, unsigned count) {
    auto s = Start();
    const size_t base = s->cap.serial.size();
    const wire::Bytes frame = Datagram(Client(), size);
    unsigned sent = 0;
    size_t lines = 0;
    const Cycles limit = s->emu->Board().Now() + (count * (size + 2) + 500) * CharTime();
    while (lines < count && s->emu->Board().Now() < limit) {
      while (sent < count && sent < lines + 3) {
        Send(*s->emu, frame);
        ++sent;
      }
      RunFor(*s->emu, Ms(1));
      lines = CountLines(s->cap.serial, base);
    }
    const std::string out = s->cap.serial.substr(base);
    std::string expected;
    for (unsigned i = 0; i < count; ++i) expected += Text(Payload(size)) + "\r\n";
    const size_t chars = out.size();
    const double span = chars > 1 ? static_cast<double>(s->cap.serial_times.back() - s->cap.serial_times[base]) : 0;
    const double rate = span > 0 ? (chars - 1) * static_cast<double>(board::kCpuHz) / span : 0;
    j.BeginObject();
    j.Number("datagram_bytes", static_cast<double>(size));
    j.Number("datagrams", count);
    j.Bool("intact", out == expected);
    j.Number("line_bytes_per_second", rate);
    j.Number("payload_bytes_per_second", chars > 0 ? rate * static_cast<double>(size * count) / chars : 0);
    j.Number("of_line_limit", rate / LineBytesPerSecond());
    j.Number("dropped_at_controller", static_cast<double>(s->emu->Board().GetStats().frames_dropped));
    j.EndObject();
    Finish(*s);
  }

  // Characters arriving back to back at line speed, after a datagram has
  // made the client known and its ARP reply its MAC address.
  void SerialToUdp(Json& j, unsigned blocks) {
    auto s = Start();
    Send(*s->emu, Datagram(Client(), 1));
    RunFor(*s->emu, Ms(1));
    Send(*s->emu, ArpReply(Client()));
    RunFor(*s->emu, Ms(20));
    const size_t frames = s->cap.frames.size();
    const wire::Bytes input = Payload(128 * blocks);
    const Cycles t0 = s->emu->Board().Now();
    Type(*s->emu, Text(input));
    const Cycles limit = t0 + input.size() * CharTime() + Ms(1000);
    wire::Bytes got;
    Cycles last = t0;
    unsigned datagrams = 0;
    size_t seen = frames;
    while (got.size() < input.size() && s->emu->Board().Now() < limit) {
      RunFor(*s->emu, Ms(5));
      for (; seen < s->cap.frames.size(); ++seen) {
        wire::Bytes data;
        const auto& f = s->cap.frames[seen];
        if (!DatagramData(f.bytes.data(), f.bytes.size(), Client(), &data)) continue;
        got.insert(got.end(), data.begin(), data.end());
        last = f.when;
        ++datagrams;
      }
    }
    const double rate = last > t0 ? got.size() * static_cast<double>(board::kCpuHz) / (last - t0) : 0;
    j.BeginObject("serial_to_udp");
    j.Number("characters", static_cast<double>(input.size()));
    j.Number("datagrams", datagrams);
    j.Bool("intact", got == input);
    j.Number("payload_bytes_per_second", rate);
    j.Number("of_line_limit", rate / LineBytesPerSecond());
    j.Number("serial_overruns", static_cast<double>(s->emu->Board().GetStats().serial_overruns));
    // From the last character's arrival to its datagram on the wire.
    j.Number("last_char_to_wire_cycles",
             static_cast<double>(last) - static_cast<double>(t0 + input.size() * CharTime()));
    j.EndObject();
    Finish(*s);
  }

  // Bursts of 64-byte datagrams, back to back at 100 Mbit/s. Busy: they come
  // 20 ms after a 1024-byte datagram, whose printing holds the main loop in
  // the wait for serial output space for about a second.
  void Bursts(Json& j, bool busy) {
    auto s = Start();
    const uint32_t kRxDescriptorNumber = 0xFFE00110u;
    const unsigned descriptors = s->emu->Board().Read(kRxDescriptorNumber) + 1;
    const wire::Bytes small = Datagram(Client(), 64);
    const std::string line = Text(Payload(64)) + "\r\n";
    for (unsigned burst = 1; burst <= 16; ++burst) {
      const uint64_t dropped0 = s->emu->Board().GetStats().frames_dropped;
      const size_t base = s->cap.serial.size();
      size_t burst_base = base;
      if (busy) {
        Send(*s->emu, Datagram(Client(), 1024));
        RunFor(*s->emu, Ms(20));
      }
      const Cycles arrival = s->emu->Board().Now();
      for (unsigned i = 0; i < burst; ++i) {
        Send(*s->emu, small);
        RunFor(*s->emu, WireTime(small.size()));
      }
      RunFor(*s->emu, ((busy ? 1026 : 0) + burst * line.size() + 20) * CharTime());
      if (busy) burst_base = base + 1026;
      size_t delivered = 0;
      for (size_t at = s->cap.serial.find(line, burst_base); at != std::string::npos;
           at = s->cap.serial.find(line, at + line.size())) {
        ++delivered;
      }
      // Line use while the burst drains: from the end of the busy line's last
      // character (or the burst's arrival) to the burst's last character.
      const size_t end = s->cap.serial.size();
      double rate = 0;
      if (end > burst_base) {
        const Cycles from = busy ? s->cap.serial_times[burst_base - 1] : arrival;
        rate = (end - burst_base) * static_cast<double>(board::kCpuHz) /
               static_cast<double>(s->cap.serial_times[end - 1] - from);
      }
      j.BeginObject();
      j.Bool("serial_busy", busy);
      j.Number("burst", burst);
      j.Number("delivered", static_cast<double>(delivered));
      j.Number("lost", static_cast<double>(burst) - static_cast<double>(delivered));
      j.Number("dropped_at_controller", static_cast<double>(s->emu->Board().GetStats().frames_dropped - dropped0));
      j.Number("receive_descriptors", descriptors);
      j.Number("line_bytes_per_second", rate);
      j.Number("of_line_limit", rate / LineBytesPerSecond());
      j.EndObject();
    }
    Finish(*s);
  }

  std::string elf_;
  Speed boot_, run_;  // start-up to past the banner; everything after
};

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  std::string elf, out;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--elf" && i + 1 < argc) {
      elf = argv[++i];
    } else if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else {
      std::cerr << "usage: " << argv[0] << " --elf zorilan.elf [--out results.json]\n";
      return 2;
    }
  }
  if (elf.empty()) {
    std::cerr << "usage: " << argv[0] << " --elf zorilan.elf [--out results.json]\n";
    return 2;
  }
  try {
    bench::Json j;
    j.BeginObject();
    j.Number("cycles_per_instruction", static_cast<double>(sim::kCyclesPerInstruction));
    j.Number("cpu_hz", static_cast<double>(board::kCpuHz));
    bench::OpBench(elf).Run(j);
    j.BeginObject("line");
    bench::LineBench(elf).Run(j);
    j.EndObject();
    j.EndObject();
    if (out.empty()) {
      std::cout << j.Text();
    } else {
      std::ofstream(out) << j.Text();
    }
  } catch (const std::exception& e) {
    std::cerr << "zorilan-bench-emu: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
