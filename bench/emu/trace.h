// Instruction traces of the ARM image under the emulator: every block the
// core runs, with the instructions before it and the mode it runs in, cut
// into main-loop passes and call spans, and tallied per function.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/emu/elfimage.h"
#include "sim/emu/emulator.h"

namespace bench {

// The image's functions under their plain names ("PoolEthInterface", no
// parameter list or clone suffix).
class Symbols {
 public:
  explicit Symbols(const std::string& elf_path);
  uint32_t Address(const std::string& name) const;  // throws when the image lacks it
  uint32_t Object(const std::string& name) const;   // a variable's address; throws when absent
  const std::string& NameAt(uint32_t address) const;
  bool IsEntry(uint32_t address) const;  // the first instruction of a function

 private:
  std::vector<sim::emu::Symbol> functions_;
  std::vector<sim::emu::Symbol> objects_;
  std::map<std::string, uint32_t> by_name_;
  mutable std::map<uint32_t, std::string> names_;  // block address -> name, filled on demand
};

struct Block {
  uint32_t address = 0;
  uint64_t before = 0;   // instructions executed before the block
  uint64_t cycles = 0;   // CPU cycles before it (EmuTarget::CpuCycles)
  bool irq = false;      // runs in IRQ mode
  uint32_t lr = 0;       // link register at the block, for the entries asked for
  uint16_t watched = 0;  // the watched halfword, sampled at pass entries
};

// Watches every block: marks main-loop passes (the entry of a function the
// loop calls once per pass), runs an action at the start of a chosen pass,
// and records the blocks while asked to. At each pass entry it samples the
// halfword at `watch` (0: none), so a pass's effect on a variable shows as
// the difference between its sample and the next pass's.
class Tracer {
 public:
  Tracer(sim::EmuTarget& emu, uint32_t pass_entry, std::set<uint32_t> call_entries, uint32_t watch = 0);
  ~Tracer();

  void Record(bool on) { recording_ = on; }
  // Runs `action` at the start of the `nth` pass from now (1: the next).
  void AtPass(unsigned nth, std::function<void()> action);
  bool Fired() const { return countdown_ == 0 && fired_; }
  uint64_t FiredAt() const { return fired_at_; }
  uint64_t FiredAtCycles() const { return fired_cycles_; }
  // The recorded blocks, closed by an end marker at the present count.
  std::vector<Block> Take();

 private:
  void OnBlock(uint32_t address, uint64_t before);

  sim::EmuTarget& emu_;
  uint32_t pass_entry_;
  std::set<uint32_t> call_entries_;
  uint32_t watch_;
  bool recording_ = false;
  unsigned countdown_ = 0;
  bool fired_ = false;
  uint64_t fired_at_ = 0, fired_cycles_ = 0;
  std::function<void()> action_;
  std::vector<Block> blocks_;
};

// Instructions of a stretch of a trace, and their CPU cycles. User-mode
// work is split from interrupt handlers, from iterations of the wait for
// serial output space (their number depends on how soon the emulator sees
// the spin, not on the firmware) and from the periodic IP time service. An
// exception entry's cycles count with the handler, a taken branch's with
// the block it ends.
struct Tally {
  uint64_t user = 0, irq = 0, wait = 0, background = 0;
  uint64_t user_cycles = 0, irq_cycles = 0, wait_cycles = 0, background_cycles = 0;
  std::map<std::string, int64_t> functions;             // user-mode work per function
  std::map<std::string, uint64_t> irq_functions;        // interrupt work per function
  std::map<std::string, uint64_t> irq_function_cycles;  // their cycles
  std::map<std::string, uint64_t> irq_entries;          // handler entries
};

class TraceView {
 public:
  TraceView(const std::vector<Block>& blocks, const Symbols& symbols, sim::EmuTarget& emu, uint32_t pass_entry);

  Tally Count(size_t begin, size_t end) const;  // blocks [begin, end)
  // Indices of the blocks that start main-loop passes.
  const std::vector<size_t>& PassStarts() const { return pass_starts_; }
  // First block at `address` from `from` on (user mode); size() if none.
  size_t Find(uint32_t address, size_t from) const;
  // The block the call entered at `entry_index` returns to; size() if none.
  size_t Return(size_t entry_index) const;
  size_t size() const { return blocks_.size() - 1; }
  const Block& operator[](size_t i) const { return blocks_[i]; }

 private:
  bool IsWait(uint32_t address, uint64_t size) const;

  const std::vector<Block>& blocks_;
  const Symbols& symbols_;
  sim::EmuTarget& emu_;
  std::vector<size_t> pass_starts_;
  mutable std::map<uint32_t, bool> wait_blocks_;
};

}  // namespace bench
