// Benchmarks of the ARM image under the emulator, all in virtual time:
// instructions and cycles per operation (opbench), line rate of the bridge
// and the emulator's speed (linebench), bursts (burstbench), both
// directions at once (duplexbench), the flood and the longest main-loop
// pass (floodbench). Writes one JSON document (--out FILE, default stdout).
// With --stack-marks every board's stacks are painted before boot and the
// document says which bytes were written. With --bursts-only the bursts
// alone, for the images built with other output rings; with --ops-only the
// operations alone, for a quick look at a change to the fast path.
#include <fstream>
#include <iostream>
#include <string>

#include "common/json.h"
#include "emu/burstbench.h"
#include "emu/duplexbench.h"
#include "emu/floodbench.h"
#include "emu/linebench.h"
#include "emu/opbench.h"
#include "emu/stackpaint.h"
#include "sim/emu/emulator.h"

namespace {

int Usage(const char* program) {
  std::cerr << "usage: " << program
            << " --elf zorilan.elf [--out results.json] [--stack-marks] [--bursts-only | --ops-only]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string elf, out;
  bool stack_marks = false, bursts_only = false, ops_only = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--elf" && i + 1 < argc) {
      elf = argv[++i];
    } else if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (a == "--stack-marks") {
      stack_marks = true;
    } else if (a == "--bursts-only") {
      bursts_only = true;
    } else if (a == "--ops-only") {
      ops_only = true;
    } else {
      return Usage(argv[0]);
    }
  }
  if (elf.empty()) return Usage(argv[0]);
  try {
    if (stack_marks) bench::EnableStackPaint();
    bench::Json j;
    j.BeginObject();
    j.Number("cycles_per_instruction", static_cast<double>(sim::kCyclesPerInstruction));
    j.Number("cpu_hz", static_cast<double>(board::kCpuHz));
    if (!bursts_only) bench::WriteOperations(j, elf);
    if (!bursts_only && !ops_only) {
      j.BeginObject("line");
      bench::WriteLineRate(j, elf);
      j.EndObject();
    }
    if (!ops_only) bench::WriteBursts(j, elf);
    if (!bursts_only && !ops_only) {
      bench::WriteFullDuplex(j, elf);
      bench::WriteFlood(j, elf);
    }
    if (stack_marks) bench::WriteStackMarks(j);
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
