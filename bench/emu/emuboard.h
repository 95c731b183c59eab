// The emulated board as the emulator benchmarks drive it: a fresh board
// running the image with its serial output and transmitted frames captured,
// runs that stop at a fault, frames and characters fed in, and the JSON
// helpers the benchmark parts share.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/scenario.h"
#include "sim/emu/emulator.h"

namespace bench {

// Process CPU time, for the emulator's speed figures.
double CpuSeconds();

// Throws std::runtime_error(what) unless ok: a benchmark that cannot
// measure what it means to stops with the reason.
void Check(bool ok, const std::string& what);

struct Capture {
  std::string serial;
  std::vector<Cycles> serial_times;
  struct Frame {
    Cycles when;
    wire::Bytes bytes;
  };
  std::vector<Frame> frames;
};

// The image on a fresh board, its output going to `cap`.
std::unique_ptr<sim::EmuTarget> NewBoard(const std::string& elf, Capture* cap,
                                         const sim::EmuOptions& options = sim::EmuOptions{});
// Runs `span` cycles of board time; throws if the firmware faulted.
void RunFor(sim::EmuTarget& emu, Cycles span);
void Send(sim::EmuTarget& emu, const wire::Bytes& frame);
void Type(sim::EmuTarget& emu, const std::string& text);
std::string Text(const wire::Bytes& bytes);

// A 32-bit word of the firmware's own state, by symbol and offset (the
// drop counters: UART0OutDrops, EMACDropCounters).
uint32_t FirmwareWord(sim::EmuTarget& emu, const char* symbol, uint32_t offset);
uint32_t DroppedLines(sim::EmuTarget& emu);  // UART0OutDrops.DroppedLines

// Runs a fresh board through its start-up, auto-negotiation and the banner
// (2.5 s of board time); throws if no banner was printed.
void Boot(sim::EmuTarget& emu, const Capture& cap);
// Makes Client() the bridge's client with its MAC address known (an ARP
// reply, then a datagram that is printed); throws if it is not printed.
void MeetClient(sim::EmuTarget& emu, Capture& cap);
// Runs until the serial output has been quiet for half a second (at most
// 60 s of board time).
void Drain(sim::EmuTarget& emu, Capture& cap);

// The serial output `printed` read as lines of the datagrams `sent`, in the
// order they were sent, each whole: how many were printed, and whether
// anything else (a cut or mixed line) came.
struct Lines {
  size_t printed = 0;
  bool intact = true;
};
Lines MatchLines(const std::string& printed, const std::vector<wire::Bytes>& sent);

// The data the board sent to Client() in the captured frames from `from` on;
// `last`, when given, is set to the board time of the last such datagram
// (left as it is when there is none).
std::string ReceivedByClient(const Capture& cap, size_t from, Cycles* last = nullptr);
bool EndsWith(const std::string& s, const std::string& tail);

// `functions` under `key`, most instructions first, zero counts left out.
void WriteFunctions(Json& j, const char* key, const std::map<std::string, int64_t>& functions);

}  // namespace bench
