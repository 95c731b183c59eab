/*
 * Folds repeated guest errors into one entry with a counter, and prints the entries in the order
 * they first came.
 */
#include "board/guesterrors.h"

#include <cinttypes>
#include <cstdio>

namespace board {

void GuestErrorLog::Report(uint32_t address, const char* reg, const std::string& what) {
  ++count_;
  const std::string name = reg != nullptr ? reg : "";
  for (GuestErrorEntry& e : entries_) {
    if (e.address == address && e.what == what && e.reg == name) {
      ++e.count;
      return;
    }
  }
  // Once the list is full a new error raises only count_, so the entries' counts may add up to
  // less than Count().
  if (entries_.size() < kMaxEntries) entries_.push_back(GuestErrorEntry{address, name, what, 1});
}

std::string GuestErrorLog::Describe() const {
  std::string text;
  char line[64];
  for (const GuestErrorEntry& e : entries_) {
    std::snprintf(line, sizeof line, "0x%08" PRIX32 " ", e.address);
    text += line;
    text += e.reg.empty() ? "(no register)" : e.reg;
    std::snprintf(line, sizeof line, " (%" PRIu64 " time%s)\n", e.count, e.count == 1 ? "" : "s");
    text += ": " + e.what + line;
  }
  return text;
}

}  // namespace board
