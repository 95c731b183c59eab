// The ARM image as the board's flash holds it: the bytes of every loadable
// segment placed at its load address (so the initialised-data image sits in
// flash, where the start-up code copies it from), and the function symbols
// for fault reports and per-function instruction counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::emu {

struct Symbol {
  std::string name;  // demangled ("IPLayerPool(_IPLayerInstanceRec*)")
  std::string raw;   // as in the symbol table ("_ZL11IPLayerPoolP19_IPLayerInstanceRec")
  uint32_t address = 0;
  uint32_t size = 0;  // bytes; a function without a size reaches to the next one (or the image's end)
};

struct ElfImage {
  std::vector<uint8_t> flash;     // the whole flash, 0xFF where nothing was loaded
  uint32_t flash_used = 0;        // one past the highest loaded byte
  std::vector<Symbol> functions;  // sorted by address
  std::vector<Symbol> labels;     // every other named symbol (no size)
  bool has_symbols = false;       // a symbol table was there
  bool has_thumb = false;         // the image contains Thumb code (or cannot tell)
};

// The largest image file read: far more than any image for the 512 KB
// flash (symbols and debug sections included), far less than what would
// take long to read.
constexpr size_t kMaxImageFile = 16u << 20;

// Reads an ARM ELF executable. The file is checked before it is read: a
// regular file (not a device or a FIFO, which could block or never end) of
// at most kMaxImageFile bytes. Throws std::runtime_error with a message that
// names the file and the problem (missing, too large, not a 32-bit
// little-endian ARM executable, a segment whose bytes would not be in
// flash, a segment that runs past the end of the SRAM or Ethernet RAM it
// starts in, segments that overlap).
ElfImage LoadElf(const std::string& path);

// The symbol called `name`: its table name, its demangled name, or that
// name without the parameter list ("IPLayerPool"); nullptr if none.
const Symbol* FindSymbol(const std::vector<Symbol>& symbols, const std::string& name);

// The function containing `address`, or nullptr.
const Symbol* FindFunction(const std::vector<Symbol>& functions, uint32_t address);

// "0x00001234": an address or a word as messages show it.
std::string Hex(uint32_t v);

// "0x00001234 <Name+0x1c>", or just the address outside every function.
std::string DescribeAddress(const std::vector<Symbol>& functions, uint32_t address);

// The boot loader starts the user code only if the eight vector words at 0
// add up to zero (the word at 0x14 holds the complement of the others).
bool VectorChecksumValid(const std::vector<uint8_t>& flash);

}  // namespace sim::emu
