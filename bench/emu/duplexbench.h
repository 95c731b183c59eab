// Both directions of the bridge at once, for 20 s of board time under the
// emulator's cycle model: datagrams of 1, 16, 64, 256, 1024 and 1472 bytes
// at the line's rate and 20 % above it while characters arrive back to
// back at the line's rate. Per run: typed characters that never reached the
// client, datagrams not printed (and of those, how many the line could have
// carried), and the line's use each way.
#pragma once

#include <string>

#include "common/json.h"

namespace bench {

// Writes the "full_duplex" array.
void WriteFullDuplex(Json& j, const std::string& elf);

}  // namespace bench
