// The register tables of the peripheral models: one record per register,
// giving its offset in the block, the chip maker's name, its access and its
// reserved bits. A block's table feeds both the access rules of the bus
// (memorymap.h) and the register names of the trace.
#pragma once

#include <cstddef>
#include <cstdint>

namespace board {

enum class Access : uint8_t { kReadWrite, kReadOnly, kWriteOnly };

constexpr uint8_t kAnyChip = 0xFF;

struct RegisterInfo {
  uint32_t offset;
  const char* name;
  Access access;
  uint32_t reserved;    // bits that must be written 0
  // The chip on which `reserved` applies (a board::Chip value), or kAnyChip.
  uint8_t reserved_on;
};

// A read and a write that reach different registers at one offset (a
// receive and a transmit buffer) have one record each: the read-only one
// names the read, the write-only one the write.
struct RegisterTable {
  const RegisterInfo* registers;
  size_t count;
};

constexpr Access RW = Access::kReadWrite, RO = Access::kReadOnly, WO = Access::kWriteOnly;

}  // namespace board
