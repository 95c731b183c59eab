// The command line shared by both simulators (zorilan-sim, zorilan-emu):
// option parsing, links (network, serial, pcap, register trace), clock modes,
// the realtime loop and --stats. Each simulator's main() only says how to
// make its target.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "board/board.h"
#include "sim/common/runcontrol.h"
#include "sim/common/settingsrecord.h"
#include "sim/common/target.h"

namespace sim {

struct Options;  // defined in sim/common/options.h

// Makes the target once the options are parsed (the image path, for the
// emulator, is Options::image; the settings record patched by --set, if
// any, is Options::settings_record).
using TargetFactory = std::function<std::unique_ptr<Target>(const board::BoardConfig&, const Options&)>;

// The firmware's settings record as the target will start with it (the
// image's, or the native build's); throws std::runtime_error if it cannot
// be read.
using SettingsSource = std::function<SettingsRecord(const Options&)>;

// Makes what may hold the core between runs (the debugger server), once the
// target runs; nullptr with *error set if it cannot be set up, nullptr with
// *error empty if the options ask for none.
// `log` prints one line on stderr (as the simulator's own messages).
using LogLine = std::function<void(const std::string&)>;
using ControlFactory =
    std::function<std::unique_ptr<RunControl>(Target&, const Options&, const LogLine& log, std::string* error)>;

// Parses argv, reads the settings record and applies --set to it, builds
// the board configuration and the links (the network around the board
// follows the record's settings), runs the target until --run-for runs out
// or the user quits, prints --stats. Returns the process exit status (2 for
// a bad option or value).
int RunSimulator(int argc, char** argv, const char* program, bool needs_image, const SettingsSource& settings,
                 const TargetFactory& factory, const ControlFactory& control_factory = nullptr);

}  // namespace sim
