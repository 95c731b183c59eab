// A recording register bus for unit tests: registers are plain memory cells,
// every access is logged, and hooks can stand in for a peripheral.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace testbus {

struct Access {
  bool write;
  uint32_t address;
  uint32_t value;
  bool operator==(const Access& o) const { return write == o.write && address == o.address && value == o.value; }
};

void Reset();                      // clears cells, log, vectors and hooks
const std::vector<Access>& Log();  // every access in order
std::vector<Access> Writes();      // the writes only, in order
void ClearLog();
void Set(uint32_t address, uint32_t value);  // preset a cell without logging
uint32_t Get(uint32_t address);              // a cell's value without logging
uintptr_t Vector(uint32_t address);          // handler written with HostBusWriteVector
uint64_t IdlePoints();                       // HostBusIdle calls since Reset
uint64_t BytesReads();                       // HostBusBytes calls since Reset (in-place reads)

// A read hook may replace the value a read returns (return true) ; a write
// hook sees every write after the cell was stored.
using ReadHook = std::function<bool(uint32_t address, uint32_t& value)>;
using WriteHook = std::function<void(uint32_t address, uint32_t value)>;
void SetReadHook(ReadHook hook);
void SetWriteHook(WriteHook hook);
using IdleHook = std::function<void()>;
void SetIdleHook(IdleHook hook);

}  // namespace testbus
