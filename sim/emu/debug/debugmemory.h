// The emulated memory map as a debugger reads and writes it: flash, SRAM
// and the Ethernet RAM through unicorn, the peripheral regions through the
// board (reads by its side-effect-free peek, writes as the CPU's).
#pragma once

#include <unicorn/unicorn.h>

#include <cstddef>
#include <cstdint>

#include "board/board.h"

namespace sim::emu {

// False if any byte of the range has nothing behind it (`data` then holds
// what was read up to there).
bool PeekMemory(uc_engine* uc, const board::Board& board, uint32_t address, uint8_t* data, size_t length);
// All or nothing: false, with nothing written, if any byte of the range has
// nothing behind it. Writes to code (flash included) drop its translations.
bool PokeMemory(uc_engine* uc, board::Board& board, uint32_t address, const uint8_t* data, size_t length);

}  // namespace sim::emu
