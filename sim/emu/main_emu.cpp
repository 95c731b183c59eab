// zorilan-emu: the ARM image (--image) under the CPU emulator on the
// simulated board, with the simulators' shared command line.
#include "sim/common/cli.h"
#include "sim/common/options.h"
#include "sim/emu/emutarget.h"

int main(int argc, char** argv) {
  return sim::RunSimulator(argc, argv, "zorilan-emu", true,
                           [](const board::BoardConfig& config, const sim::Options& options) {
                             return sim::MakeEmuTarget(config, options.image);
                           });
}
