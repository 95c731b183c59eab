// Line rate and emulator speed (see linebench.h).
#include "emu/linebench.h"

#include <memory>
#include <string>
#include <utility>

#include "emu/emuboard.h"

namespace bench {
namespace {

// Every emulator of this part runs without observers; its virtual time,
// instructions and the process time they took give the emulator's speed.
struct Speed {
  double cpu = 0, virtual_seconds = 0, instructions = 0, cpu_cycles = 0;
  void Write(Json& j, const char* key) const {
    j.BeginObject(key);
    j.Number("cpu_seconds", cpu);
    j.Number("virtual_seconds", virtual_seconds);
    j.Number("instructions", instructions);
    // Above 1 the emulator outruns the board: 3 virtual seconds in 0.5 CPU seconds give 6. At
    // least one board must have been booted and finished before, or cpu is still zero here.
    j.Number("virtual_per_cpu", virtual_seconds / cpu);
    // As if the firmware never idled: every CPU cycle it ran at the chip's 48 MHz.
    j.Number("executed_per_cpu", cpu_cycles / static_cast<double>(board::kCpuHz) / cpu);
    j.EndObject();
  }
};

// Each measurement runs on a board of its own, between Start, which boots it and reads the
// counters, and Finish, which books what was added since. So the traffic of one cannot disturb the
// next, and boot_ and run_ are sums over four boards.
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
    // Has to come after the measurements, because their Start and Finish calls fill boot_ and
    // run_.
    j.BeginObject("speed");
    boot_.Write(j, "boot");
    run_.Write(j, "running");
    j.EndObject();
  }

 private:
  // A booted board with the counter readings from the end of its boot. NewBoard is given the
  // address of cap, so cap stands before emu, which is then destroyed first, and the session lives
  // on the heap, where that address does not change.
  struct Session {
    Capture cap;
    std::unique_ptr<sim::EmuTarget> emu;
    double cpu = 0;
    Cycles cycles = 0;
    uint64_t instructions = 0, cpu_cycles = 0;
  };

  std::unique_ptr<Session> Start() {
    auto s = std::make_unique<Session>();
    const double cpu = CpuSeconds();
    s->emu = NewBoard(elf_, &s->cap);
    Boot(*s->emu, s->cap);
    // The board is new, so its totals up to here are the boot's share; only the process time needs
    // a reading from before.
    boot_.cpu += CpuSeconds() - cpu;
    boot_.virtual_seconds += static_cast<double>(s->emu->Board().Now()) / board::kCpuHz;
    boot_.instructions += static_cast<double>(s->emu->Instructions());
    boot_.cpu_cycles += static_cast<double>(s->emu->CpuCycles());
    // Starting readings for Finish, taken once the boot's share is booked, so that the boot does
    // not count as running time.
    s->cpu = CpuSeconds();
    s->cycles = s->emu->Board().Now();
    s->instructions = s->emu->Instructions();
    s->cpu_cycles = s->emu->CpuCycles();
    return s;
  }
  void Finish(Session& s) {
    run_.cpu += CpuSeconds() - s.cpu;
    run_.virtual_seconds += static_cast<double>(s.emu->Board().Now() - s.cycles) / board::kCpuHz;
    run_.instructions += static_cast<double>(s.emu->Instructions() - s.instructions);
    run_.cpu_cycles += static_cast<double>(s.emu->CpuCycles() - s.cpu_cycles);
  }

  // Counts line ends at or after the offset; a line still being printed does not count yet, so
  // "ab\r\ncd" gives 1.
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
    // Time for all lines with their CR and LF plus 500 spare characters: 24 datagrams of 64 bytes
    // get 24 * 66 + 500 = 2084 character times. A lost datagram thus ends the loop with "intact"
    // false instead of hanging it.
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
    // The time from the first character to the last holds one interval fewer than there are
    // characters, hence chars - 1 in the rate. With fewer than two characters the span and the
    // rate are 0.
    const double span = chars > 1 ? static_cast<double>(s->cap.serial_times.back() - s->cap.serial_times[base]) : 0;
    const double rate = span > 0 ? (chars - 1) * static_cast<double>(board::kCpuHz) / span : 0;
    j.BeginObject();
    j.Number("datagram_bytes", static_cast<double>(size));
    j.Number("datagrams", count);
    j.Bool("intact", out == expected);
    j.Number("line_bytes_per_second", rate);
    // Takes the CR and LF out of the rate: of the 1584 characters that 24 datagrams of 64 bytes
    // print, 1536 are payload, about 97 %.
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
    // Frames the board sent before the typing are not part of the measurement; the scan starts
    // behind them.
    const size_t frames = s->cap.frames.size();
    const wire::Bytes input = Payload(128 * blocks);
    const Cycles t0 = s->emu->Board().Now();
    Type(*s->emu, Text(input));
    // One second beyond the last character's arrival, so that lost characters end the loop too.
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
        // The frame's own time, not the loop's, so the 5 ms polling step does not enter the rate
        // or the latency.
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

  std::string elf_;
  Speed boot_, run_;  // start-up to past the banner; everything after
};

}  // namespace

void WriteLineRate(Json& j, const std::string& elf) { LineBench(elf).Run(j); }

}  // namespace bench
