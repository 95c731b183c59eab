// Bursts of 64-byte datagrams (see burstbench.h).
#include "emu/burstbench.h"

#include <memory>
#include <vector>

#include "emu/emuboard.h"
#include "emu/wirefeed.h"

namespace bench {
namespace {

constexpr size_t kBurstDatagram = 64;
constexpr size_t kLongDatagram = 1472;
constexpr unsigned kLargestBurst = 128;

class BurstBench {
 public:
  BurstBench(const std::string& elf, bool busy) : busy_(busy), emu_(NewBoard(elf, &cap_)) {
    Boot(*emu_, cap_);
    MeetClient(*emu_, cap_);
  }

  // One burst of `n`, after the one before has drained. Busy: the burst
  // comes 20 ms after a 1472-byte datagram, whose line is then printing.
  void Burst(Json& j, unsigned n) {
    const board::Stats before = emu_->Board().GetStats();
    const uint32_t lines_dropped = DroppedLines(*emu_);
    const size_t base = cap_.serial.size();
    std::vector<wire::Bytes> sent;
    if (busy_) {
      sent.push_back(Numbered(number_++, kLongDatagram));
      Send(*emu_, DatagramWith(Client(), sent.back()));
      RunFor(*emu_, Ms(20));
    }
    const Cycles arrival = emu_->Board().Now();
    // Due together, the frames follow each other on the wire with only the
    // inter-frame gap between them.
    WireFeed feed(*emu_, {});
    for (unsigned i = 0; i < n; ++i) {
      sent.push_back(Numbered(number_++, kBurstDatagram));
      feed.At(arrival, DatagramWith(Client(), sent.back()));
    }
    const size_t long_line = busy_ ? kLongDatagram + 2 : 0;
    feed.RunUntil(arrival + (long_line + n * (kBurstDatagram + 2) + 20) * CharTime());
    Drain(*emu_, cap_);

    const std::string out = cap_.serial.substr(base);
    const Lines lines = MatchLines(out, sent);
    const bool long_printed = busy_ && out.compare(0, long_line, Text(sent.front()) + "\r\n") == 0;
    const size_t delivered = lines.printed - (long_printed ? 1 : 0);
    // Line use while the burst drains: from the end of the long line's last
    // character (or the burst's arrival) to the burst's last character.
    const size_t burst_base = base + (long_printed ? long_line : 0);
    const size_t end = cap_.serial.size();
    double rate = 0;
    if (end > burst_base) {
      const Cycles from = long_printed ? cap_.serial_times[burst_base - 1] : arrival;
      rate = static_cast<double>(end - burst_base) * static_cast<double>(board::kCpuHz) /
             static_cast<double>(cap_.serial_times[end - 1] - from);
    }
    const board::Stats& after = emu_->Board().GetStats();
    j.BeginObject();
    j.Bool("serial_busy", busy_);
    j.Number("burst", n);
    j.Number("delivered", static_cast<double>(delivered));
    j.Number("lost", static_cast<double>(n) - static_cast<double>(delivered));
    j.Bool("intact", lines.intact && (!busy_ || long_printed));
    j.Number("dropped_at_controller", static_cast<double>(after.frames_dropped - before.frames_dropped));
    j.Number("ring_full", static_cast<double>(after.frames_overrun - before.frames_overrun));
    j.Number("cut_short", static_cast<double>(after.frames_no_descriptor - before.frames_no_descriptor));
    j.Number("lines_dropped", static_cast<double>(DroppedLines(*emu_) - lines_dropped));
    j.Number("line_bytes_per_second", rate);
    j.Number("of_line_limit", rate / LineBytesPerSecond());
    j.EndObject();
  }

 private:
  bool busy_;
  Capture cap_;
  std::unique_ptr<sim::EmuTarget> emu_;
  unsigned number_ = 0;
};

}  // namespace

void WriteBursts(Json& j, const std::string& elf) {
  j.BeginArray("bursts");
  for (bool busy : {true, false}) {
    BurstBench bench(elf, busy);
    for (unsigned n = 1; n <= kLargestBurst; ++n) bench.Burst(j, n);
  }
  j.EndArray();
}

}  // namespace bench
