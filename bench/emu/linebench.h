// Line rate of the bridge under the emulator, in virtual time: datagrams
// to the serial line and characters back to the client at the line's
// limit, each direction alone, and how fast the emulator runs against the
// board's own clock.
#pragma once

#include <string>

#include "common/json.h"

namespace bench {

// Writes the members of the "line" object.
void WriteLineRate(Json& j, const std::string& elf);

}  // namespace bench
