/*
 * Turns a run of the emulator into instruction and cycle counts per function, per main-loop pass
 * and per call. Symbols maps names to addresses and back. Tracer, hooked in as the emulator's
 * block observer, stores the running counters at the start of each block while recording, and Take
 * hands the list over with a closing entry. TraceView then finds passes and calls in that list and
 * sums ranges of it into a Tally. The entries hold counter readings, not costs: a block's cost is
 * the difference to the entry after it.
 */
#include "emu/trace.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace bench {

namespace {

// The low five bits of the ARM status register hold the processor mode; 0x12 is IRQ mode.
constexpr uint32_t kModeMask = 0x1F, kModeIrq = 0x12;
constexpr uint32_t kArmNop = 0xE1A00000u;  // mov r0, r0
constexpr unsigned kCpsr = 16, kLr = 14;

// Work the main loop does on its own schedule, not for an operation.
const std::set<std::string> kBackground = {"IPTimeService", "DiagARPTable"};

// "_ZL16PoolEthInterfacev" -> "PoolEthInterface"; "f(int) [clone .constprop.0]" -> "f".
std::string PlainName(const std::string& symbol) {
  // Names that are not mangled, such as those of C functions, make the demangler fail and are kept
  // as they are. The demangler's buffer comes from malloc, hence std::free as the deleter.
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status),
                                                   std::free);
  std::string name = status == 0 && demangled ? demangled.get() : symbol;
  size_t paren = name.find('(');
  if (paren != std::string::npos) name.resize(paren);
  size_t clone = name.find(" [clone");
  if (clone != std::string::npos) name.resize(clone);
  return name;
}

}  // namespace

Symbols::Symbols(const std::string& elf_path) {
  sim::emu::ElfImage image = sim::emu::LoadElf(elf_path);
  functions_ = std::move(image.functions);
  objects_ = std::move(image.labels);
  // emplace keeps the first entry, so of several overloads or clones with one plain name, Address
  // gives the one listed first.
  for (const auto& f : functions_) by_name_.emplace(PlainName(f.name), f.address);
}

uint32_t Symbols::Address(const std::string& name) const {
  auto it = by_name_.find(name);
  if (it == by_name_.end()) throw std::runtime_error("the image has no function " + name);
  return it->second;
}

uint32_t Symbols::Object(const std::string& name) const {
  const sim::emu::Symbol* s = sim::emu::FindSymbol(objects_, name);
  if (s == nullptr) throw std::runtime_error("the image has no variable " + name);
  return s->address;
}

// Looked up once per address and then kept, as a trace meets the same blocks again and again. An
// address in no function is named "?".
const std::string& Symbols::NameAt(uint32_t address) const {
  auto it = names_.find(address);
  if (it != names_.end()) return it->second;
  const sim::emu::Symbol* s = sim::emu::FindFunction(functions_, address);
  return names_.emplace(address, s != nullptr ? PlainName(s->name) : "?").first->second;
}

// Tells a block that begins a function from one further inside it, so that Count can count calls
// of a handler and not its blocks.
bool Symbols::IsEntry(uint32_t address) const {
  const sim::emu::Symbol* s = sim::emu::FindFunction(functions_, address);
  return s != nullptr && s->address == address;
}

// ---- tracer ----

Tracer::Tracer(sim::EmuTarget& emu, uint32_t pass_entry, std::set<uint32_t> call_entries, uint32_t watch)
    : emu_(emu), pass_entry_(pass_entry), call_entries_(std::move(call_entries)), watch_(watch) {
  emu_.SetBlockObserver([this](uint32_t address, uint64_t before) { OnBlock(address, before); });
}

// The observer captures this, so it must be gone before the tracer is; the emulator has to outlive
// the tracer.
Tracer::~Tracer() { emu_.SetBlockObserver(nullptr); }

// Arms one action for the nth pass start from now, 1 being the next, and replaces one still
// waiting. With 0 nothing fires.
void Tracer::AtPass(unsigned nth, std::function<void()> action) {
  countdown_ = nth;
  fired_ = false;
  action_ = std::move(action);
}

void Tracer::OnBlock(uint32_t address, uint64_t before) {
  if (address == pass_entry_ && countdown_ > 0 && --countdown_ == 0) {
    // The action (a frame put into the receive ring) takes effect before the
    // pass's first instruction.
    fired_ = true;
    fired_at_ = before;
    fired_cycles_ = emu_.CpuCycles();
    if (action_) action_();
  }
  // Stands after the countdown, so an action set with AtPass fires without recording too.
  if (!recording_) return;
  Block b;
  b.address = address;
  b.before = before;
  b.cycles = emu_.CpuCycles();
  b.irq = (emu_.ReadRegister(kCpsr) & kModeMask) == kModeIrq;
  // TraceView::Return needs the return address, which is sure to be in the link register only at
  // the function's first instruction.
  if (call_entries_.count(address) != 0) b.lr = emu_.ReadRegister(kLr);
  if (watch_ != 0 && address == pass_entry_) emu_.ReadMemory(watch_, &b.watched, sizeof b.watched);
  blocks_.push_back(b);
}

std::vector<Block> Tracer::Take() {
  std::vector<Block> out;
  out.swap(blocks_);
  // The closing entry carries only the final counters; without it the last real block would have
  // no end and no cost.
  Block end;
  end.before = emu_.Instructions();
  end.cycles = emu_.CpuCycles();
  out.push_back(end);
  return out;
}

// ---- tallies ----

TraceView::TraceView(const std::vector<Block>& blocks, const Symbols& symbols, sim::EmuTarget& emu, uint32_t pass_entry)
    : blocks_(blocks), symbols_(symbols), emu_(emu) {
  // Stops short of the closing entry, which is no block that ran.
  for (size_t i = 0; i + 1 < blocks_.size(); ++i) {
    if (blocks_[i].address == pass_entry && !blocks_[i].irq) pass_starts_.push_back(i);
  }
}

bool TraceView::IsWait(uint32_t address, uint64_t size) const {
  auto it = wait_blocks_.find(address);
  if (it != wait_blocks_.end()) return it->second;
  // The wait for room in the serial output ring is the block of UART0Send
  // that lets the interrupt in for a few no-operation instructions.
  bool wait = false;
  if (symbols_.NameAt(address) == "UART0Send") {
    std::vector<uint32_t> code(size);
    // size counts instructions of 4 bytes each. If the read fails, the block does not count as a
    // wait.
    if (emu_.ReadMemory(address, code.data(), 4 * size)) {
      for (uint32_t word : code) wait |= word == kArmNop;
    }
  }
  wait_blocks_.emplace(address, wait);
  return wait;
}

// Sums the blocks from begin up to but not including end. A block entered at 100 instructions with
// the next at 107 costs 7. Interrupt code is sorted out first, whatever it interrupted. Background
// goes by the block's own function, so what IPTimeService calls counts as user work unless it is
// listed too.
Tally TraceView::Count(size_t begin, size_t end) const {
  Tally t;
  for (size_t i = begin; i < end && i < size(); ++i) {
    const Block& b = blocks_[i];
    const uint64_t n = blocks_[i + 1].before - b.before;
    const uint64_t cycles = blocks_[i + 1].cycles - b.cycles;
    const std::string& name = symbols_.NameAt(b.address);
    if (b.irq) {
      t.irq += n;
      t.irq_cycles += cycles;
      t.irq_functions[name] += n;
      t.irq_function_cycles[name] += cycles;
      if (symbols_.IsEntry(b.address)) t.irq_entries[name] += 1;
    } else if (kBackground.count(name) != 0) {
      t.background += n;
      t.background_cycles += cycles;
    } else if (IsWait(b.address, n)) {
      t.wait += n;
      t.wait_cycles += cycles;
    } else {
      t.user += n;
      t.user_cycles += cycles;
      t.functions[name] += static_cast<int64_t>(n);
    }
  }
  return t;
}

// Interrupt blocks are passed over. size() means not found, and is also the result when from is
// already past the end.
size_t TraceView::Find(uint32_t address, size_t from) const {
  for (size_t i = from; i < size(); ++i) {
    if (blocks_[i].address == address && !blocks_[i].irq) return i;
  }
  return size();
}

// Works only for entries at one of the tracer's call_entries, since lr is recorded for no others.
// A call still running when the trace ends gives size().
size_t TraceView::Return(size_t entry_index) const {
  if (entry_index >= size()) return size();
  return Find(blocks_[entry_index].lr, entry_index + 1);
}

}  // namespace bench
