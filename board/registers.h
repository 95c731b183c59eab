// The records of the register tables: one per register, giving its offset
// in the block, the chip maker's name, its access and its reserved bits.
// Each block's table sits beside its model's offsets (timertable.h,
// uarttable.h, victable.h, sysregstable.h, emactable.h) and feeds both the
// access rules of the bus and the register names of the trace, placed at
// the blocks' bases by memorymap.cpp; the PHY's table gives its read-only
// set (phy.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace board {

enum class Access : uint8_t { kReadWrite, kReadOnly, kWriteOnly };

constexpr uint8_t kAnyChip = 0xFF;

// A read and a write that reach different registers at one offset (a
// receive and a transmit buffer) have one record each, the read-only one
// first: it names the read, the write-only one the write.
struct RegisterInfo {
  uint32_t offset;
  const char* name;
  Access access;
  uint32_t reserved;  // bits that must be written 0
  // The chip on which `reserved` applies (a board::Chip value), or kAnyChip.
  uint8_t reserved_on;
};

constexpr Access RW = Access::kReadWrite, RO = Access::kReadOnly, WO = Access::kWriteOnly;

// A table in the form the lookups rely on: offsets in steps of `unit` (a
// word on the bus) below `block_size`, rising, and an offset shared only by a
// read-only register followed by a write-only one. Checked at compile time
// against each table.
template <size_t N>
constexpr bool WellFormed(const RegisterInfo (&table)[N], uint32_t block_size, uint32_t unit = 4) {
  for (size_t i = 0; i < N; ++i) {
    if (table[i].offset % unit != 0 || table[i].offset >= block_size || table[i].name == nullptr) return false;
    if (i == 0) continue;
    const RegisterInfo &before = table[i - 1], &r = table[i];
    if (r.offset < before.offset) return false;
    if (r.offset == before.offset && !(before.access == RO && r.access == WO)) return false;
  }
  return true;
}

}  // namespace board
