// The emulated board as the benchmarks drive it (see emuboard.h).
#include "emu/emuboard.h"

#include <time.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "drivers/uart0.h"

#include "emu/stackpaint.h"

namespace bench {

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

// The sinks keep the bare `cap` pointer, so the capture must stay at its address for as long as
// the board runs.
std::unique_ptr<sim::EmuTarget> NewBoard(const std::string& elf, Capture* cap, const sim::EmuOptions& options) {
  auto emu = sim::MakeEmulator(board::BoardConfig{}, elf, options);
  emu->Board().SetSerialSink([cap](Cycles when, uint8_t byte) {
    // Both vectors grow together: serial_times[i] is the time of serial[i], which callers rely on
    // when they index one by the other's size.
    cap->serial.push_back(static_cast<char>(byte));
    cap->serial_times.push_back(when);
  });
  emu->Board().SetEthernetSink([cap](Cycles when, const uint8_t* frame, size_t length) {
    cap->frames.push_back({when, wire::Bytes(frame, frame + length)});
  });
  // Has to come before the first run, since stack bytes the firmware had already written would be
  // painted over.
  PaintStacks(*emu);
  return emu;
}

void RunFor(sim::EmuTarget& emu, Cycles span) {
  emu.RunUntil(emu.Board().Now() + span);
  // Noted before the fault check, so the stacks of a run that faulted are recorded before the
  // exception leaves.
  NoteStacks(emu);
  Check(!emu.Faulted(), "the firmware faulted:\n" + emu.FaultReport());
}

void Send(sim::EmuTarget& emu, const wire::Bytes& frame) { emu.Board().EthernetReceive(frame.data(), frame.size()); }

void Type(sim::EmuTarget& emu, const std::string& text) {
  emu.Board().SerialReceive(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string Text(const wire::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

uint32_t FirmwareWord(sim::EmuTarget& emu, const char* symbol, uint32_t offset) {
  uint32_t address = 0, value = 0;
  Check(emu.SymbolAddress(symbol, &address), std::string("the image has no ") + symbol);
  Check(emu.ReadMemory(address + offset, &value, sizeof value), std::string("cannot read ") + symbol);
  return value;
}

uint32_t DroppedLines(sim::EmuTarget& emu) {
  // The offset is computed by the host's compiler from the firmware's own header, so the host and
  // the image must lay the record out alike.
  return FirmwareWord(emu, "UART0OutDrops", offsetof(OutSerialDropRecT, DroppedLines));
}

void Boot(sim::EmuTarget& emu, const Capture& cap) {
  RunFor(emu, Ms(2500));
  Check(cap.serial.find("*****") != std::string::npos, "no banner on the serial line");
}

void MeetClient(sim::EmuTarget& emu, Capture& cap) {
  Send(emu, ArpReply(Client()));
  RunFor(emu, Ms(2));
  const size_t mark = cap.serial.size();
  Send(emu, DatagramWith(Client(), wire::Bytes{'h', 'i'}));
  RunFor(emu, Ms(20));
  // Compares everything printed since `mark`, so extra output fails the check just as a missing
  // line does.
  Check(cap.serial.substr(mark) == "hi\r\n", "the client's first datagram was not printed");
}

// Returns after the first half second that adds no character, so even a quiet board is run for 500
// ms.
void Drain(sim::EmuTarget& emu, Capture& cap) {
  for (int i = 0; i < 120; ++i) {
    const size_t before = cap.serial.size();
    RunFor(emu, Ms(500));
    if (cap.serial.size() == before) return;
  }
  Check(false, "the serial output does not end");
}

// One pass over both sequences: a datagram that does not match at the current position is taken as
// lost and never tried again, so a line out of order is not accepted. With A, B and C sent and
// "A\r\nC\r\n" printed, B is skipped and the result is 2 printed, intact. Of datagrams with equal
// content, the earliest one left is matched.
Lines MatchLines(const std::string& printed, const std::vector<wire::Bytes>& sent) {
  Lines out;
  size_t at = 0, next = 0;
  while (at < printed.size()) {
    while (next < sent.size() && printed.compare(at, sent[next].size() + 2, Text(sent[next]) + "\r\n") != 0) ++next;
    // No remaining datagram fits here, so counting stops: lines after a cut or mixed one are not
    // counted, even if they are whole.
    if (next == sent.size()) {
      out.intact = false;
      return out;
    }
    at += sent[next++].size() + 2;
    ++out.printed;
  }
  return out;
}

std::string ReceivedByClient(const Capture& cap, size_t from, Cycles* last) {
  std::string got;
  for (size_t i = from; i < cap.frames.size(); ++i) {
    wire::Bytes data;
    // Skips whatever else the board transmits, such as ARP frames and echo replies, which also
    // leaves `last` at the final datagram.
    if (!DatagramData(cap.frames[i].bytes.data(), cap.frames[i].bytes.size(), Client(), &data)) continue;
    got += Text(data);
    if (last != nullptr) *last = cap.frames[i].when;
  }
  return got;
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

void WriteFunctions(Json& j, const char* key, const std::map<std::string, int64_t>& functions) {
  std::vector<std::pair<std::string, int64_t>> rows(functions.begin(), functions.end());
  rows.erase(std::remove_if(rows.begin(), rows.end(), [](const auto& r) { return r.second == 0; }), rows.end());
  // The rows come out of the map in name order and the sort is stable, so functions with equal
  // counts stay alphabetical and the output is repeatable.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  j.BeginObject(key);
  for (const auto& [name, n] : rows) j.Number(name.c_str(), static_cast<double>(n));
  j.EndObject();
}

}  // namespace bench
