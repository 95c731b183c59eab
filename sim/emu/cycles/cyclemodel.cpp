// The cycle model (cyclemodel.h): block decoding and look-up, the MAM's
// buffers, block exits and exception entries.
#include "sim/emu/cycles/cyclemodel.h"

#include <cstring>

#include "board/addressmap.h"
#include "sim/emu/armcondition.h"
#include "sim/emu/cycles/instrcost.h"

namespace sim::emu {

namespace {
// The unsigned subtraction wraps for addresses below the base, so one comparison checks both ends
// of the range.
bool InSram(uint32_t address) { return address - board::kSramBase < board::kSramSize; }
}  // namespace

CycleModel::CycleModel(const WaitStates& waits, const uint8_t* flash, const uint8_t* sram)
    : waits_(waits), flash_(flash), sram_(sram) {}

void CycleModel::SetMam(uint32_t mamcr, uint32_t mamtim) {
  mode_ = mamcr & 3;
  if (mode_ == 3) mode_ = 0;  // reserved: taken as off
  const unsigned fetch = mamtim & 7;
  // MAMTIM counts the whole access, its first cycle included: a value of 4 gives 3 wait states,
  // while 0 and 1 both give none.
  wait_ = fetch > 1 ? fetch - 1 : 0;
  prefetch_ = trail_ = data_ = kNoLine;
}

void CycleModel::Reset() {
  prefetch_ = trail_ = data_ = kNoLine;
  next_ = 0;
  exit_ = BlockExit::kNone;
}

void CycleModel::Forget() {
  // The table points into blocks_, so it must be emptied along with the map or Find would follow
  // dangling pointers.
  front_.fill(nullptr);
  blocks_.clear();
}

unsigned CycleModel::DataWait(uint32_t address) {
  if (!InFlash(address)) return 0;
  const uint32_t line = Line(address);
  if (mode_ == 2 && line == data_) return 0;
  data_ = line;
  return wait_;
}

// Each wait is recorded because DataWait moves the data buffer on: asking again later could give
// another answer. Prefix reads the record, so it holds only for the block charged last.
uint64_t CycleModel::ChargeLiterals(const CostBlock& b) {
  uint64_t cost = 0;
  literal_waits_.clear();
  for (const CostBlock::Literal& l : b.literals) {
    literal_waits_.push_back(static_cast<uint8_t>(DataWait(l.address)));
    cost += literal_waits_.back();
  }
  return cost;
}

uint64_t CycleModel::Prefix(const CostBlock& b, unsigned k) const {
  uint64_t cost = uint64_t{k} * SequentialWait(b.flash);
  for (unsigned i = 0; i < k && i < b.costs.size(); ++i) cost += b.costs[i];
  for (size_t i = 0; i < b.literals.size() && i < literal_waits_.size(); ++i) {
    if (b.literals[i].index < k) cost += literal_waits_[i];
  }
  return cost;
}

void CycleModel::Cut(const CostBlock& b, unsigned k) {
  const unsigned size = (b.key & 1) ? 2 : 4;
  next_ = (b.key & ~1u) + k * size;
  exit_ = BlockExit::kNone;
  prefetch_ = Line(next_ + size);
}

uint64_t CycleModel::Exception(uint32_t resume, unsigned instruction_size, uint32_t vector) {
  // The entry's first cycle fetches on from the interrupted code (its
  // result is dropped); the refill then fetches the vector and the word
  // after it.
  prefetch_ = Line(resume + instruction_size);
  // The 3 is the entry's 2S+1N. NonSequentialWait compares the vector with prefetch_, so prefetch_
  // has to be set before this sum.
  const uint64_t cost = 3 + SequentialWait(InFlash(resume)) + NonSequentialWait(vector) +
                        SequentialWait(InFlash(vector));
  next_ = vector;
  exit_ = BlockExit::kNone;
  return cost;
}

uint64_t CycleModel::Hook(const CostRule& h, uint32_t cpsr, uint32_t multiplier) {
  if (h.conditional && !ConditionPasses(h.cond, cpsr)) return 0;
  // The block's start already charged 1 cycle for a conditional instruction, so an LDR of 3 cycles
  // adds only its delta of 2 here.
  uint64_t cost = h.delta;
  if (h.literal) cost += DataWait(h.literal_address);
  if (h.multiply) cost += MultiplierCycles(multiplier, h.unsigned_long);
  return cost;
}

unsigned CycleModel::BusWait(uint32_t address) const {
  if (address - board::kEthRamBase < board::kEthRamSize) return waits_.eth_ram;
  // This test comes before the APB one, which has no upper bound and would otherwise claim these
  // addresses too.
  if (address >= 0xF0000000u) return waits_.ahb;  // the Ethernet controller, DMA, EMC, USB, the VIC
  if (address >= board::kApbBase) return waits_.apb;
  return 0;
}

bool CycleModel::CodeAt(uint32_t address, uint32_t bytes, std::vector<uint32_t>* code) const {
  const uint8_t* at = nullptr;
  // Both the first and the last byte must lie in the same memory. The caller rules out zero bytes,
  // for which the last address would fall before the first.
  if (InFlash(address) && InFlash(address + bytes - 1)) {
    at = flash_ + (address - board::kFlashBase);
  } else if (InSram(address) && InSram(address + bytes - 1)) {
    at = sram_ + (address - board::kSramBase);
  } else {
    return false;
  }
  // Rounds up to whole words: 6 bytes of Thumb code take two. The last word is cleared before the
  // copy so that its unused half compares equal in FindSlow.
  code->resize((bytes + 3) / 4);
  (*code)[code->size() - 1] = 0;
  std::memcpy(code->data(), at, bytes);
  return true;
}

CostBlock* CycleModel::FindSlow(uint32_t address, uint32_t bytes, bool thumb) {
  const uint32_t key = address | (thumb ? 1u : 0u);
  CostBlock*& slot = front_[(address >> 1) & (kFront - 1)];
  auto it = blocks_.find(key);
  if (it != blocks_.end() && it->second.bytes == bytes) {
    // Code outside flash may have been rewritten since it was decoded.
    std::vector<uint32_t> now;
    // An empty code vector marks a flash block, which stays valid until Forget. Other blocks are
    // compared with memory on each look-up, since Find's fast path turns them away.
    if (it->second.code.empty() || (CodeAt(address, bytes, &now) && now == it->second.code)) {
      slot = &it->second;
      return slot;
    }
  }
  std::vector<uint32_t> code;
  if (bytes == 0 || !CodeAt(address, bytes, &code)) return nullptr;
  // Map elements keep their address as the map grows, so the pointers in front_ stay good. A block
  // of another length or with changed code replaces the old one in place.
  CostBlock& b = blocks_[key];
  b = Decode(key, address, bytes, thumb, code);
  if (!InFlash(address)) b.code = std::move(code);
  slot = &b;
  return slot;
}

CostBlock CycleModel::Decode(uint32_t key, uint32_t address, uint32_t bytes, bool thumb,
                             const std::vector<uint32_t>& code) {
  CostBlock b;
  b.key = key;
  b.bytes = bytes;
  b.end = address + bytes;
  b.flash = InFlash(address);
  const unsigned size = thumb ? 2 : 4;
  b.count = static_cast<uint16_t>(bytes / size);
  const auto* halves = reinterpret_cast<const uint16_t*>(code.data());
  for (unsigned i = 0; i < b.count; ++i) {
    const uint32_t at = address + i * size;
    const InstrCost c = thumb ? ThumbCost(halves[i], at) : ArmCost(code[i], at);
    const bool last = i + 1 == b.count;
    uint8_t cost = c.cycles;
    if (c.conditional) {
      cost = 1;  // counted as failing; what it costs more when it runs is decided later
      const uint8_t delta = static_cast<uint8_t>(c.cycles - 1);
      // A conditional branch of 3 cycles is charged 1 here and leaves an exit_delta of 2, which
      // Enter adds if the next block is not the fall-through.
      if (c.writes_pc && last) {
        b.exit = BlockExit::kConditional;
        b.exit_delta = delta;
      } else if (delta != 0 || c.literal || c.multiply) {
        b.hooks.push_back(
            CostRule{at, true, c.cond, delta, c.multiply, c.unsigned_long, c.mul_reg, c.literal, c.literal_address});
      }
    } else {
      // The fixed cycles are in the base already, so the hook has a delta of 0 and adds only m.
      if (c.multiply) b.hooks.push_back(CostRule{at, false, 0xE, 0, true, c.unsigned_long, c.mul_reg, false, 0});
      if (c.literal) b.literals.push_back(CostBlock::Literal{static_cast<uint16_t>(i), c.literal_address});
      if (c.writes_pc && last) b.exit = BlockExit::kAlways;
    }
    b.costs.push_back(cost);
    b.base += cost;
  }
  b.last_line = Line(address + (b.count + 1) * size);
  b.installed = b.hooks.empty();
  return b;
}

}  // namespace sim::emu
