// Bursts of 64-byte datagrams back to back at 100 Mbit/s, of every size
// from 1 to 128, on an idle board and while a 1472-byte datagram is
// printing: how many are printed, how many the controller or the output
// ring lost, and the line's use while they drain. Board time under the
// emulator's cycle model.
#pragma once

#include <string>

#include "common/json.h"

namespace bench {

// Writes the "bursts" array.
void WriteBursts(Json& j, const std::string& elf);

}  // namespace bench
