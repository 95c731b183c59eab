// What a run has counted, as --stats prints it at the end and the
// terminal's monitor (Ctrl-] s) prints it at any time: the board's counters
// (frames, serial characters, interrupts, guest errors) and the firmware's
// own drop counters, read from its variables by name.
#pragma once

#include <cstdint>
#include <string>

#include "sim/common/target.h"

namespace sim {

// One counter word of the firmware, found by its variable's name.
struct FirmwareCounter {
  const char* label;    // as the statistics show it, at most 17 characters
  const char* symbol;   // the firmware's variable
  uint32_t offset;      // of the 32-bit counter in it
  const char* meaning;  // shown after the value, in parentheses
};

// The counters shown; one more is one more line here. A counter whose
// variable the image lacks (a test program) is left out.
extern const FirmwareCounter kFirmwareCounters[];
extern const size_t kFirmwareCounterCount;

// "statistics after S s of board time" and one indented line per counter,
// each ended by LF.
std::string StatsText(Target& target);

}  // namespace sim
