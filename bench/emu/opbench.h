// Instructions per operation of the ARM image under the emulator, counted
// exactly from the moment a frame is in the controller's receive ring (or
// characters are on the serial line) until the main loop is idle again,
// less the idle passes in between, split per function and into spans; the
// boot, one idle pass, and the interrupt handlers' share.
#pragma once

#include <string>

#include "common/json.h"

namespace bench {

// Writes the "ops" and "interrupts" objects (instructions, and the cycle
// model's cycles beside them) and "ethernet_ram_waits" (the receive path's
// cycles with the Ethernet RAM at 0 and at 2 wait states).
void WriteOperations(Json& j, const std::string& elf);

}  // namespace bench
