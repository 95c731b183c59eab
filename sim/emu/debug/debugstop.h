// Why the emulated core stopped for a debugger (no unicorn here: the GDB
// protocol and its fuzz harness use these alone).
#pragma once

#include <cstdint>

namespace sim::emu {

enum class WatchKind : uint8_t { kWrite, kRead, kAccess };

// kDataAbort: a load or store the bus refused, not yet taken (data_address: where).
enum class DebugStopKind : uint8_t { kNone, kBreakpoint, kWatchpoint, kStep, kDataAbort };

struct DebugStop {
  DebugStopKind kind = DebugStopKind::kNone;
  uint32_t data_address = 0;  // watchpoints: the watched address accessed; data aborts: the address
  WatchKind watch = WatchKind::kWrite;
};

}  // namespace sim::emu
