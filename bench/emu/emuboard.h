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

// `functions` under `key`, most instructions first, zero counts left out.
void WriteFunctions(Json& j, const char* key, const std::map<std::string, int64_t>& functions);

}  // namespace bench
