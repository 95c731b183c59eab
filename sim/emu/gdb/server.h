// The GDB server of zorilan-emu: listens on 127.0.0.1:PORT or a local
// socket for one debugger at a time (a second connection is told so, as
// an error reply gdb shows, and closed), holds
// the core while the debugger has it stopped, and turns the emulator's
// stops (breakpoint, watchpoint, step, fault) and Ctrl-C into stop replies.
#pragma once

#include <memory>
#include <string>

#include "sim/common/cli.h"
#include "sim/emu/emulator.h"

namespace sim::gdb {

// Where the server listens: TCP 127.0.0.1:port (0: any free port; the one
// taken is logged), or a local socket at `socket_path` when that is set.
// A local socket is made accessible to its owner alone (mode 0600), so
// that no other user of the host can attach, and removed when the server
// ends; a stale one left by a run that was killed is replaced, a live one
// or any other file is refused.
struct DebuggerEndpoint {
  uint16_t port = 0;
  std::string socket_path;
};

// Listens at the endpoint. With `wait` the core is held at the reset
// vector until a debugger says continue, and again whenever the debugger
// vanishes. nullptr with *error set if the endpoint cannot be had.
std::unique_ptr<RunControl> ListenForDebugger(EmuTarget& target, const DebuggerEndpoint& endpoint, bool wait,
                                              const LogLine& log, std::string* error);

}  // namespace sim::gdb
