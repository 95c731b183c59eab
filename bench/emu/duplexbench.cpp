// Full duplex at and above the line's rate (see duplexbench.h).
#include "emu/duplexbench.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "boardconfig.h"
#include "emu/emuboard.h"

namespace bench {
namespace {

constexpr Cycles kSpan = Ms(20'000);
constexpr size_t kFlushSize = 128;

void FullDuplex(Json& j, const std::string& elf, size_t size, double of_line_rate) {
  Capture cap;
  auto emu = NewBoard(elf, &cap);
  Boot(*emu, cap);
  MeetClient(*emu, cap);

  // Whole flushes of typed characters, back to back for the 20 s (19,200
  // at 9600 baud): each leaves at its 128th character, none waits for the
  // flush delay, so the rate each way is the line's own.
  const std::string typed = Text(Payload(kSpan / CharTime() / kFlushSize * kFlushSize));
  const size_t frames = cap.frames.size(), serial = cap.serial.size();
  const uint32_t lines_dropped = DroppedLines(*emu);
  const uint64_t overruns = emu->Board().GetStats().serial_overruns;
  const Cycles line_time = (size + 2) * CharTime();
  const auto interval = static_cast<Cycles>(static_cast<double>(line_time) / of_line_rate);
  const Cycles t0 = emu->Board().Now();
  Type(*emu, typed);
  std::vector<wire::Bytes> sent;
  for (Cycles at = t0; at < t0 + kSpan; at += interval) {
    RunFor(*emu, at - emu->Board().Now());
    sent.push_back(Numbered(static_cast<unsigned>(sent.size()), size));
    Send(*emu, DatagramWith(Client(), sent.back()));
  }
  RunFor(*emu, t0 + kSpan - emu->Board().Now());
  const size_t in_span = cap.serial.size() - serial;
  RunFor(*emu, Ms(600));  // the flush delay, should characters remain
  Drain(*emu, cap);

  const Lines lines = MatchLines(cap.serial.substr(serial), sent);
  Cycles last = t0;
  const std::string got = ReceivedByClient(cap, frames, &last);
  // What the bridge can print of them at most: the lines the line finishes
  // in the span, those the output ring holds at its end, and the one then
  // leaving the transmitter.
  const size_t can_carry = kSpan / line_time + (BOARD_SERIAL_OUTPUT_RING - 1) / (size + 2) + 1;
  const size_t not_printed = sent.size() - lines.printed;
  const size_t beyond_line = sent.size() > can_carry ? sent.size() - can_carry : 0;
  const double span_chars = static_cast<double>(kSpan) / static_cast<double>(CharTime());

  j.BeginObject();
  j.Number("datagram_bytes", static_cast<double>(size));
  j.Number("of_line_rate", of_line_rate);
  j.Number("seconds", static_cast<double>(kSpan) / board::kCpuHz);
  j.Number("datagrams", static_cast<double>(sent.size()));
  j.Number("printed", static_cast<double>(lines.printed));
  j.Bool("printed_whole_in_order", lines.intact);
  j.Number("not_printed", static_cast<double>(not_printed));
  j.Number("lines_dropped", static_cast<double>(DroppedLines(*emu) - lines_dropped));
  j.Number("line_can_carry", static_cast<double>(can_carry));
  j.Number("lost_beyond_line", static_cast<double>(not_printed > beyond_line ? not_printed - beyond_line : 0));
  j.Number("typed", static_cast<double>(typed.size()));
  j.Number("received", static_cast<double>(got.size()));
  j.Number("serial_lost", static_cast<double>(typed.size() > got.size() ? typed.size() - got.size() : 0));
  j.Bool("serial_intact", got == typed);
  j.Number("serial_overruns", static_cast<double>(emu->Board().GetStats().serial_overruns - overruns));
  j.Number("dropped_at_controller", static_cast<double>(emu->Board().GetStats().frames_dropped));
  // Line use: UDP to serial, the characters that left in the span over what
  // the line takes in it; serial to UDP, the characters received over the
  // time from the first one's start to the last datagram.
  j.Number("udp_to_serial_line_use", static_cast<double>(in_span) / span_chars);
  j.Number("serial_to_udp_line_use", last > t0 ? static_cast<double>(got.size()) * static_cast<double>(CharTime()) /
                                                     static_cast<double>(last - t0)
                                               : 0.0);
  j.EndObject();
}

}  // namespace

void WriteFullDuplex(Json& j, const std::string& elf) {
  j.BeginArray("full_duplex");
  for (size_t size : {1, 16, 64, 256, 1024, 1472}) {
    for (double rate : {1.0, 1.2}) FullDuplex(j, elf, size, rate);
  }
  j.EndArray();
}

}  // namespace bench
