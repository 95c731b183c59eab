// The peripheral address map of each chip variant and the access rules of
// the registers: which addresses the bus serves at all (elsewhere it answers
// with an abort), which registers are read-only or write-only, and which of
// their bits are reserved.
#pragma once

#include <cstddef>
#include <cstdint>

#include "board/board.h"

namespace board {

struct AddressRange {
  uint32_t base, size;
};

// The peripheral ranges assigned on `chip`, in address order: the APB slots
// (16 KB each) in use, the AHB peripherals and the VIC. Every other address
// from 0xE0000000 up is reserved, and an access there aborts.
size_t PeripheralRanges(Chip chip, const AddressRange** ranges);
bool PeripheralAssigned(Chip chip, uint32_t address);

enum class Access : uint8_t { kReadWrite, kReadOnly, kWriteOnly };

struct RegisterRule {
  uint32_t address;
  Access access;
  uint32_t reserved;  // bits that must be written 0
  // Only on this chip (LPC2368: reserved there, with `reserved` the bits;
  // kAnyChip: everywhere).
  uint8_t chip;
};
constexpr uint8_t kAnyChip = 0xFF;

// The rule of the register at `address` on `chip`, or nullptr if none
// applies (a plain read-write register with no reserved bits known).
const RegisterRule* FindRegisterRule(Chip chip, uint32_t address);

}  // namespace board
