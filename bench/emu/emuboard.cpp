// The emulated board as the benchmarks drive it (see emuboard.h).
#include "emu/emuboard.h"

#include <time.h>

#include <algorithm>
#include <stdexcept>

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

std::unique_ptr<sim::EmuTarget> NewBoard(const std::string& elf, Capture* cap, const sim::EmuOptions& options) {
  auto emu = sim::MakeEmulator(board::BoardConfig{}, elf, options);
  emu->Board().SetSerialSink([cap](Cycles when, uint8_t byte) {
    cap->serial.push_back(static_cast<char>(byte));
    cap->serial_times.push_back(when);
  });
  emu->Board().SetEthernetSink([cap](Cycles when, const uint8_t* frame, size_t length) {
    cap->frames.push_back({when, wire::Bytes(frame, frame + length)});
  });
  PaintStacks(*emu);
  return emu;
}

void RunFor(sim::EmuTarget& emu, Cycles span) {
  emu.RunUntil(emu.Board().Now() + span);
  NoteStacks(emu);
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

}  // namespace bench
