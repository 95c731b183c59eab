// Guest errors: accesses the chip would not serve as the firmware meant them
// (an address no peripheral decodes, a reserved bit set, a write-only
// register read, a read-only one written, a peripheral used before its power
// or clock). The models report them here and carry on; the board's
// statistics count them and --stats lists them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace board {

struct GuestErrorEntry {
  uint32_t address = 0;
  std::string reg;   // the register's name, or empty where no register is
  std::string what;  // what went wrong
  uint64_t count = 0;
};

class GuestErrorLog {
 public:
  // Distinct errors kept (address and text); further ones are counted only.
  static constexpr size_t kMaxEntries = 64;

  void Report(uint32_t address, const char* reg, const std::string& what);
  uint64_t Count() const { return count_; }
  const std::vector<GuestErrorEntry>& Entries() const { return entries_; }
  // One line per distinct error: "0xADDRESS REGISTER: what (N times)".
  std::string Describe() const;

 private:
  uint64_t count_ = 0;
  std::vector<GuestErrorEntry> entries_;
};

}  // namespace board
