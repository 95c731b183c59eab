// Where things are on the LPC23xx bus: the memories and the base of every
// peripheral block the board models. The one place these addresses are
// written; which ranges a chip assigns at all, and the rules of each
// register, are in memorymap.h.
#pragma once

#include <cstdint>

namespace board {

// Memories.
constexpr uint32_t kFlashBase = 0x00000000u, kFlashSize = 512 * 1024;
constexpr uint32_t kSramBase = 0x40000000u, kSramSize = 32 * 1024;
constexpr uint32_t kEthRamBase = 0x7FE00000u, kEthRamSize = 16 * 1024;

// APB peripherals: 16 KB slots from kApbBase.
constexpr uint32_t kApbBase = 0xE0000000u, kApbSlotSize = 0x4000u, kApbSlots = 128;
constexpr uint32_t kWdtBase = 0xE0000000u;     // watchdog, slot 0
constexpr uint32_t kTimer0Base = 0xE0004000u;  // slot 1
constexpr uint32_t kTimer1Base = 0xE0008000u;  // slot 2
constexpr uint32_t kUart0Base = 0xE000C000u;   // slot 3
constexpr uint32_t kPcbBase = 0xE002C000u;     // pin connect block, slot 11
constexpr uint32_t kScbBase = 0xE01FC000u;     // system control block, slot 127

// AHB peripherals: 16 KB blocks.
constexpr uint32_t kAhbBlockSize = 0x4000u;
constexpr uint32_t kEmacBase = 0xFFE00000u;   // Ethernet controller
constexpr uint32_t kGpdmaBase = 0xFFE04000u;  // DMA controller (not modelled)
constexpr uint32_t kEmcBase = 0xFFE08000u;    // external memory controller (144-pin chips)
constexpr uint32_t kUsbBase = 0xFFE0C000u;    // USB controller (not modelled)

// The VIC: 4 KB at the top of the address space.
constexpr uint32_t kVicBase = 0xFFFFF000u, kVicSize = 0x1000u;

}  // namespace board
