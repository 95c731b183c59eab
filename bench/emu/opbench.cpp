// Instructions per operation (see opbench.h).
#include "emu/opbench.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "drivers/uart0.h"
#include "emu/emuboard.h"
#include "emu/trace.h"

namespace bench {
namespace {

// What a run measured, by "operation.field" ("udp_rx_64.cycles",
// "udp_rx_64.to_handler.instructions").
using Figures = std::map<std::string, double>;

sim::EmuOptions WithTiming(sim::Timing timing, unsigned eth_ram_waits = sim::WaitStates{}.eth_ram) {
  sim::EmuOptions options;
  options.timing = timing;
  options.waits.eth_ram = eth_ram_waits;
  return options;
}

// One run of every operation. The flat-timed run writes the document; a
// run under cycle timing before it gives each figure's cycles (`cycled`),
// which stand beside the instructions, and its own instruction count where
// that differs (only waits for time can: the boot's PHY polling).
class OpBench {
 public:
  OpBench(const std::string& elf, const sim::EmuOptions& options, const Figures* cycled, Figures* out)
      : cycled_(cycled),
        out_(out),
        symbols_(elf),
        emu_(NewBoard(elf, &cap_, options)),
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
    // Minimum-size frames the board drops anyway (a datagram to another
    // port): one alone, and a ring's worth at once, released in one batch.
    const size_t printed = cap_.serial.size();
    MeasureFrames(j, "udp_drop_min", {OtherPortDatagram(c)}, Ms(2), {});
    MeasureFrames(j, "udp_drop_min_x32", std::vector<wire::Bytes>(32, OtherPortDatagram(c)), Ms(2), {});
    Check(cap_.serial.size() == printed, "a datagram to another port was printed");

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
    // The largest echo request a frame holds, last: the figures above stay
    // as they were measured before it.
    MeasureFrame(j, "ping_1472", Ping(c, 1472, 2), Ms(3), {to_send, send});
    Check(LastFrameIs(wire::kTypeIpv4) && cap_.frames.back().bytes.size() == 14 + 20 + 8 + 1472,
          "no whole echo reply to the 1472-byte ping");
    j.EndObject();
    Interrupts(j);
  }

 private:
  // kBetween runs from the entry of `from` to the next entry of `to`; kCall runs from the entry of
  // `from` to its return and leaves `to` unused.
  struct Span {
    const char* label;
    enum Kind { kBetween, kCall } kind;
    uint32_t from, to;
  };

  // `key`'s instructions as this run counted them and its cycles as the
  // cycle-timed run counted them.
  void Cost(Json& j, const std::string& key, double instructions, double cycles, const char* field = "instructions") {
    const std::string cycles_field = std::string(field) == "instructions" ? "cycles" : std::string(field) + "_cycles";
    j.Number(field, instructions);
    if (out_ != nullptr) {
      (*out_)[key + "." + field] = instructions;
      (*out_)[key + "." + cycles_field] = cycles;
    }
    if (cycled_ == nullptr) return;
    auto c = cycled_->find(key + "." + cycles_field);
    auto i = cycled_->find(key + "." + field);
    Check(c != cycled_->end() && i != cycled_->end(), key + ": not measured under cycle timing");
    j.Number(cycles_field.c_str(), c->second);
    if (i->second != instructions) j.Number((std::string(field) + "_under_cycles").c_str(), i->second);
  }
  static double Diff(uint64_t a, uint64_t b, int64_t times = 1) {
    return static_cast<double>(a) - static_cast<double>(b) * static_cast<double>(times);
  }

  bool LastFrameIs(uint16_t type) const {
    if (cap_.frames.empty()) return false;
    auto eth = wire::ParseEthernet(cap_.frames.back().bytes);
    return eth && eth->type == type;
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
    irq_.irq_cycles += t.irq_cycles;
    for (const auto& [name, n] : t.irq_functions) irq_.irq_functions[name] += n;
    for (const auto& [name, n] : t.irq_function_cycles) irq_.irq_function_cycles[name] += n;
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
    Cost(j, "boot", static_cast<double>(tracer_.FiredAt()), static_cast<double>(tracer_.FiredAtCycles()));
    j.Number("user", static_cast<double>(boot.user + boot.wait + boot.background));
    j.Number("irq", static_cast<double>(boot.irq));
    Cost(j, "boot", static_cast<double>(boot_time), static_cast<double>(boot_time), "board_cycles");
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
    Cost(j, "idle_pass", static_cast<double>(idle_), static_cast<double>(one.user_cycles));
    j.Number("passes_seen", static_cast<double>(starts.empty() ? 0 : starts.size() - 1));
    j.Number("distinct_lengths", static_cast<double>(lengths.size()));
    WriteFunctions(j, "functions", one.functions);
    j.EndObject();
  }

  // The frame is put into the receive ring at the start of a main-loop pass;
  // the operation lasts until a pass is no longer than the one before the
  // frame came. Its cost is the work of those passes less as many idle ones.
  void MeasureFrame(Json& j, const char* name, const wire::Bytes& frame, Cycles after, const std::vector<Span>& spans) {
    MeasureFrames(j, name, {frame}, after, spans);
  }

  // Frames put into the ring together; per_frame is the cost over their number.
  void MeasureFrames(Json& j, const char* name, const std::vector<wire::Bytes>& frames, Cycles after,
                     const std::vector<Span>& spans) {
    const wire::Bytes& frame = frames.front();
    // The board steps over the frames' wire time, so that the ring holds
    // them at the pass's first instruction.
    tracer_.AtPass(3, [&] {
      for (const wire::Bytes& f : frames) {
        Send(*emu_, f);
        emu_->Board().AdvanceTo(emu_->Board().EthernetReceiveDone());
      }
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
    const double instructions = Diff(op.user, idle.user, passes);
    const double cycles = Diff(op.user_cycles, idle.user_cycles, passes);
    Cost(j, name, instructions, cycles);
    if (frames.size() > 1) {
      const double n = static_cast<double>(frames.size());
      j.Number("frames", n);
      Cost(j, name, instructions / n, cycles / n, "per_frame");
    }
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
      Cost(j, std::string(name) + "." + s.label, static_cast<double>(t.user), static_cast<double>(t.user_cycles));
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

    std::vector<int64_t> takes, take_cycles;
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
      take_cycles.push_back(static_cast<int64_t>(t.user_cycles) - static_cast<int64_t>(prev.user_cycles));
    }
    std::sort(takes.begin(), takes.end());
    std::sort(take_cycles.begin(), take_cycles.end());
    const auto median = [](const std::vector<int64_t>& v) {
      return v.empty() ? 0.0 : static_cast<double>(v[v.size() / 2]);
    };

    j.BeginObject(name);
    Cost(j, name, static_cast<double>(flush.user), static_cast<double>(flush.user_cycles));
    j.Number("characters", static_cast<double>(text.size()));
    j.Number("wait", static_cast<double>(flush.wait));
    Cost(j, name, median(takes), median(take_cycles), "char_take");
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
      const double e = static_cast<double>(entries);
      Cost(j, "interrupts." + name, static_cast<double>(irq_.irq_functions[name]) / e,
           static_cast<double>(irq_.irq_function_cycles[name]) / e, "per_entry");
      j.EndObject();
    }
    j.Number("all_irq_instructions", static_cast<double>(irq_.irq));
    j.EndObject();
  }

  const Figures* cycled_;
  Figures* out_;
  // Members are initialised in this order: cap_ before emu_, whose sinks write to it, and tracer_
  // after the board and the addresses it is given. Destruction runs the other way, so the board
  // goes before its capture.
  Symbols symbols_;
  Capture cap_;
  std::unique_ptr<sim::EmuTarget> emu_;
  uint32_t pass_, poll_, handler_, flush_, emac_send_, input_read_;
  Tracer tracer_;
  // Reported by Idle alone; MeasureFrame takes its baseline from the passes of its own trace.
  uint64_t idle_ = 0;
  Tally irq_;
};

}  // namespace

Figures CycleRun(const std::string& elf, unsigned eth_ram_waits) {
  Figures figures;
  Json scratch;
  OpBench(elf, WithTiming(sim::Timing::kCycles, eth_ram_waits), nullptr, &figures).Run(scratch);
  return figures;
}

void WriteOperations(Json& j, const std::string& elf) {
  const Figures cycles = CycleRun(elf, sim::WaitStates{}.eth_ram);
  OpBench(elf, WithTiming(sim::Timing::kFlat), &cycles, nullptr).Run(j);
  // The receive path's cycles with the Ethernet RAM at 0 and at 2 wait
  // states (the model's figure is an assumption), the dropped frames of a
  // flood among them.
  j.BeginObject("ethernet_ram_waits");
  for (unsigned waits : {0u, 2u}) {
    const Figures f = CycleRun(elf, waits);
    j.BeginObject(std::to_string(waits).c_str());
    for (const char* key : {"udp_rx_64.to_handler.cycles", "udp_rx_1024.to_handler.cycles", "ping_56.cycles",
                            "udp_rx_64.cycles", "udp_drop_min.cycles", "udp_drop_min_x32.per_frame_cycles"}) {
      j.Number(key, f.at(key));
    }
    j.EndObject();
  }
  j.EndObject();
}

}  // namespace bench
