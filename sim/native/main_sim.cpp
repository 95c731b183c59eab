// zorilan-sim: the firmware compiled for the host, running on the simulated
// board, attached to the host's network and terminal.
#include "sim/common/cli.h"
#include "sim/common/options.h"
#include "sim/common/target.h"

int main(int argc, char** argv) {
  auto settings = [](const sim::Options&) { return sim::NativeSettingsRecord(); };
  auto factory = [](const board::BoardConfig& config, const sim::Options& options) {
    if (options.settings_record) sim::PatchNativeSettings(*options.settings_record);
    return sim::MakeNativeTarget(config);
  };
  return sim::RunSimulator(argc, argv, "zorilan-sim", false, settings, factory);
}
