// Benchmarks of the ARM image under the emulator, all in virtual time:
// instructions per operation (opbench), line rate of the bridge, burst
// loss and the emulator's speed (linebench). Writes one JSON document
// (--out FILE, default stdout). With --stack-marks every board's stacks are
// painted before boot and the document says which bytes were written.
#include <fstream>
#include <iostream>
#include <string>

#include "common/json.h"
#include "emu/linebench.h"
#include "emu/opbench.h"
#include "emu/stackpaint.h"
#include "sim/emu/emulator.h"

int main(int argc, char** argv) {
  std::string elf, out;
  bool stack_marks = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--elf" && i + 1 < argc) {
      elf = argv[++i];
    } else if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else if (a == "--stack-marks") {
      stack_marks = true;
    } else {
      std::cerr << "usage: " << argv[0] << " --elf zorilan.elf [--out results.json] [--stack-marks]\n";
      return 2;
    }
  }
  if (elf.empty()) {
    std::cerr << "usage: " << argv[0] << " --elf zorilan.elf [--out results.json] [--stack-marks]\n";
    return 2;
  }
  try {
    if (stack_marks) bench::EnableStackPaint();
    bench::Json j;
    j.BeginObject();
    j.Number("cycles_per_instruction", static_cast<double>(sim::kCyclesPerInstruction));
    j.Number("cpu_hz", static_cast<double>(board::kCpuHz));
    bench::WriteOperations(j, elf);
    j.BeginObject("line");
    bench::WriteLineRate(j, elf);
    j.EndObject();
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
