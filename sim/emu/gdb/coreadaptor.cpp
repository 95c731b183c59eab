// The adaptor between the protocol and the emulated core (see coreadaptor.h).
#include "sim/emu/gdb/coreadaptor.h"

#include <cinttypes>
#include <cstdio>

namespace sim::gdb {

// Turns core faults into debugger signals and answers the debugger's monitor commands with text.
// The signal mapping is a plain switch in which a memory fault, and kNone as well, leaves by break
// and ends as kSegv. Monitor compares the whole command string, so case and extra spaces matter,
// and it reads its figures from the board and the target at the time of the call. Of its commands
// only reset changes the core.
Signal FaultSignal(FaultKind kind) {
  switch (kind) {
    case FaultKind::kUndefinedInstruction: return Signal::kIll;
    case FaultKind::kAlignment: return Signal::kBus;
    case FaultKind::kException: return Signal::kTrap;
    case FaultKind::kMemory:
    case FaultKind::kNone: break;
  }
  return Signal::kSegv;
}

std::string CoreAdaptor::Monitor(const std::string& command) {
  board::Board& b = target_.Board();
  // Sized for the stats text, the longest one formatted here: ten short lines with one or two
  // counters of at most 20 digits each.
  char text[640];
  if (command == "time") {
    std::snprintf(text, sizeof text, "board time %.9f s (%" PRIu64 " cycles at 48 MHz), %" PRIu64 " instructions\n",
                  static_cast<double>(b.Now()) / static_cast<double>(board::kCpuHz), b.Now(), target_.Instructions());
    return text;
  }
  if (command == "stats") {
    const board::Stats& s = b.GetStats();
    std::snprintf(text, sizeof text,
                  "frames in         %" PRIu64
                  "\n"
                  "frames out        %" PRIu64
                  "\n"
                  "frames dropped    %" PRIu64 " (%" PRIu64
                  " by the receive filter)\n"
                  "serial bytes in   %" PRIu64
                  "\n"
                  "serial bytes out  %" PRIu64
                  "\n"
                  "serial overruns   %" PRIu64
                  "\n"
                  "interrupts        %" PRIu64
                  "\n"
                  "watchdog resets   %" PRIu64
                  "\n"
                  "instructions      %" PRIu64
                  "\n"
                  "idle jumps        %" PRIu64 "\n",
                  s.frames_in, s.frames_out, s.frames_dropped, s.frames_filtered, s.serial_in, s.serial_out,
                  s.serial_overruns, s.irqs, s.watchdog_resets, target_.Instructions(), target_.IdleJumps());
    return text;
  }
  if (command == "reset") {
    target_.Reset();
    return "board and core reset: the core is at the reset vector\n";
  }
  // An empty command gets the help text too.
  if (command == "help" || command.empty()) {
    return "monitor commands: time (board time), stats (board counters), reset (board and core reset)\n";
  }
  // Echoing at most 64 characters keeps the reply short however long the command was.
  return "unknown monitor command '" + command.substr(0, 64) + "' (try: monitor help)\n";
}

}  // namespace sim::gdb
