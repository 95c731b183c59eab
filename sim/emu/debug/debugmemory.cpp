// Debugger access to the memory map (see debugmemory.h).
#include "sim/emu/debug/debugmemory.h"

#include <algorithm>

#include "board/memorymap.h"

namespace sim::emu {

namespace {

enum class Area : uint8_t { kNothing, kMemory, kPeripheral };

struct Span {
  Area area;
  uint32_t end;  // last byte of the area that holds `address`
};

constexpr uint32_t kMemoryAreas[][2] = {
    {board::kFlashBase, board::kFlashSize},
    {board::kSramBase, board::kSramSize},
    {board::kEthRamBase, board::kEthRamSize},
};

// Peripherals: the ranges the chip assigns; elsewhere its bus aborts.
Span Locate(const board::Board& board, uint32_t address) {
  for (const auto& a : kMemoryAreas) {
    if (address - a[0] < a[1]) return Span{Area::kMemory, a[0] + (a[1] - 1)};
  }
  const board::AddressRange* ranges;
  const size_t count = board::PeripheralRanges(board.Config().chip, &ranges);
  for (size_t i = 0; i < count; ++i) {
    if (address - ranges[i].base < ranges[i].size) {
      return Span{Area::kPeripheral, ranges[i].base + (ranges[i].size - 1)};
    }
  }
  return Span{Area::kNothing, address};
}

// One register access for each aligned piece: a word where four aligned
// bytes are asked for, else bytes.
unsigned PieceSize(uint32_t address, size_t left) {
  if ((address & 3) == 0 && left >= 4) return 4;
  if ((address & 1) == 0 && left >= 2) return 2;
  return 1;
}

// Walks the range area by area: `each(area, a, done, n)` handles bytes from
// `a` (byte `done` of the range), at most the `n` left in its area, and
// returns how many it took, or 0 to stop. False when the range wraps around
// the address space, meets nothing, or `each` stops.
template <typename Each>
bool Walk(const board::Board& board, uint32_t address, size_t length, Each each) {
  size_t done = 0;
  while (done < length) {
    uint32_t a = address + static_cast<uint32_t>(done);
    if (done > 0 && a == 0) return false;  // wrapped around the address space
    Span span = Locate(board, a);
    if (span.area == Area::kNothing) return false;
    const size_t took = each(span.area, a, done, std::min<size_t>(length - done, uint64_t{span.end} - a + 1));
    if (took == 0) return false;
    done += took;
  }
  return true;
}

}  // namespace

bool PeekMemory(uc_engine* uc, const board::Board& board, uint32_t address, uint8_t* data, size_t length) {
  return Walk(board, address, length, [&](Area area, uint32_t a, size_t done, size_t n) -> size_t {
    if (area == Area::kMemory) return uc_mem_read(uc, a, data + done, n) == UC_ERR_OK ? n : 0;
    unsigned size = PieceSize(a, n);
    uint32_t v = board.Peek(a, size);
    for (unsigned i = 0; i < size; ++i) data[done + i] = static_cast<uint8_t>(v >> (8 * i));
    return size;
  });
}

bool PokeMemory(uc_engine* uc, board::Board& board, uint32_t address, const uint8_t* data, size_t length) {
  // All or nothing: a range that runs off the end of a memory into nothing
  // is refused before any of it is written.
  if (!Walk(board, address, length, [](Area, uint32_t, size_t, size_t n) { return n; })) return false;
  return Walk(board, address, length, [&](Area area, uint32_t a, size_t done, size_t n) -> size_t {
    if (area == Area::kMemory) {
      // Flash is mapped read-only for the CPU; unicorn lets the host write it.
      if (uc_mem_write(uc, a, data + done, n) != UC_ERR_OK) return 0;
      if (a < board::kEthRamBase) uc_ctl_remove_cache(uc, a, uint64_t{a} + n);
      return n;
    }
    unsigned size = PieceSize(a, n);
    uint32_t v = 0;
    for (unsigned i = 0; i < size; ++i) v |= uint32_t{data[done + i]} << (8 * i);
    board.Write(a, v, size);
    return size;
  });
}

}  // namespace sim::emu
