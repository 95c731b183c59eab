// The GDB server of zorilan-emu: listens on 127.0.0.1:PORT for one
// debugger at a time (a second connection is told so and closed), holds
// the core while the debugger has it stopped, and turns the emulator's
// stops (breakpoint, watchpoint, step, fault) and Ctrl-C into stop replies.
#pragma once

#include <memory>
#include <string>

#include "sim/common/cli.h"
#include "sim/emu/emulator.h"

namespace sim::gdb {

// Listens on 127.0.0.1:port (0: any free port; the one taken is logged).
// With `wait` the core is held at the reset vector until a debugger says
// continue, and again whenever the debugger vanishes. nullptr with *error
// set if the port cannot be had.
std::unique_ptr<RunControl> ListenForDebugger(EmuTarget& target, uint16_t port, bool wait, const LogLine& log,
                                              std::string* error);

}  // namespace sim::gdb
