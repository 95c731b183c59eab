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
    MeasureFrames(j, name, {frame}, after, std::move(spans));
  }

  // A datagram of 18 bytes, the shortest whose frame needs no padding, to
  // a port nobody serves.
  static wire::Bytes OtherPortDatagram(const Peer& from) {
    return wire::Ethernet(BoardMac(), from.mac, wire::kTypeIpv4,
                          wire::Ipv4(from.ip, BoardIp(), wire::kProtoUdp,
                                     wire::Udp(from.ip, BoardIp(), from.port, BoardPort() + 1, Payload(18))));
  }

  // Frames put into the ring together; per_frame is the cost over their number.
  void MeasureFrames(Json& j, const char* name, const std::vector<wire::Bytes>& frames, Cycles after,
                     std::vector<Span> spans) {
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
    const double instructions = static_cast<double>(op.user) - static_cast<double>(idle.user) * passes;
    j.Number("instructions", instructions);
    if (frames.size() > 1) {
      j.Number("frames", static_cast<double>(frames.size()));
      j.Number("per_frame", instructions / static_cast<double>(frames.size()));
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

}  // namespace

void WriteOperations(Json& j, const std::string& elf) { OpBench(elf).Run(j); }

}  // namespace bench
