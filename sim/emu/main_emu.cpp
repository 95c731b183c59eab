// zorilan-emu: the ARM image (--image) under the CPU emulator on the
// simulated board, with the simulators' shared command line and, with
// --gdb, a GDB server.
#include <cstdlib>
#include <string>

#include "sim/common/cli.h"
#include "sim/common/options.h"
#include "sim/emu/emulator.h"
#include "sim/emu/gdb/server.h"

int main(int argc, char** argv) {
  return sim::RunSimulator(
      argc, argv, "zorilan-emu", true,
      [](const sim::Options& options) { return sim::ImageSettingsRecord(options.image); },
      [](const board::BoardConfig& config, const sim::Options& options) {
        // In realtime mode board time follows the host clock, so an
        // idle firmware is best detected as soon as can be proved.
        sim::EmuOptions emu;
        emu.quick_idle = options.clock == sim::ClockMode::kRealtime;
        // Every pass run as written: to compare against the pass skips.
        const char* no_skip = std::getenv("ZORILAN_EMU_NO_SKIP");
        emu.skip_passes = no_skip == nullptr || std::string(no_skip) != "1";
        const char* no_spin = std::getenv("ZORILAN_EMU_NO_SPIN");
        emu.prove_spinning = no_spin == nullptr || std::string(no_spin) != "1";
        // The cycle model unless --timing flat, or ZORILAN_EMU_TIMING=flat
        // where no --timing is given: to run the end-to-end tests as two
        // cycles per instruction would.
        const char* timing = std::getenv("ZORILAN_EMU_TIMING");
        const std::string chosen = !options.timing.empty() ? options.timing : timing != nullptr ? timing : "";
        emu.timing = chosen == "flat" ? sim::Timing::kFlat : sim::Timing::kCycles;
        emu.settings_record = options.settings_record;
        return std::unique_ptr<sim::Target>(sim::MakeEmulator(config, options.image, emu));
      },
      [](sim::Target& target, const sim::Options& options, const sim::LogLine& log,
         std::string* error) -> std::unique_ptr<sim::RunControl> {
        if (!options.gdb) return nullptr;
        const sim::gdb::DebuggerEndpoint endpoint{options.gdb_port, options.gdb_socket};
        return sim::gdb::ListenForDebugger(static_cast<sim::EmuTarget&>(target), endpoint, options.gdb_wait, log,
                                           error);
      });
}
