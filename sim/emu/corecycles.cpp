// The cycle model's hooks into the emulated core (see core.h and
// cycles/cyclemodel.h): what a block is charged when it starts and what is
// left of that when it is cut short, the code hooks of the instructions
// whose cost the run decides (added the first time their block comes up,
// in front of it), the MAM's registers, and the Ethernet RAM reached
// through callbacks so that each access pays its wait states.
//
// Flat timing keeps none of this but the charge: kCyclesPerInstruction per
// instruction, so cycles are always twice the instructions.
//
// Invariant: while a block runs, cycles_ = cur_cycles_ + its charge + dyn_
// (what its hooks and accesses added); a cut at instruction k keeps, of
// that, the charge of the first k instructions and what they added.
#include <cstring>

#include "board/sysregs.h"
#include "sim/emu/core.h"

namespace sim::emu {

namespace {
constexpr unsigned kNoHook = ~0u;
}  // namespace

void Core::SetUpCycles() {
  if (options_.timing != Timing::kCycles) return;
  model_ = std::make_unique<CycleModel>(options_.waits, image_.flash.data(), sram_.data());
  ReadMam();
  // Without wait states the Ethernet RAM costs what SRAM costs: plain
  // memory, no callback per access.
  eth_mmio_ = options_.waits.eth_ram > 0;
}

void Core::ReadMam() {
  model_->SetMam(board_.Peek(board::kScbBase + board::kScbMAMCR), board_.Peek(board::kScbBase + board::kScbMAMTIM));
}

uc_err Core::MapEthernetRam() {
  if (eth_mmio_) {
    return uc_mmio_map(uc_, board::kEthRamBase, board::kEthRamSize, &Core::OnEthRamRead, this, &Core::OnEthRamWrite,
                       this);
  }
  // The controller's descriptor DMA works on the same bytes the CPU writes.
  return uc_mem_map_ptr(uc_, board::kEthRamBase, board::kEthRamSize, UC_PROT_READ | UC_PROT_WRITE,
                        board_.EthernetRam());
}

uint64_t Core::OnEthRamRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
  auto& c = *static_cast<Core*>(user);
  if (!c.host_access_) c.AddCycles(c.options_.waits.eth_ram);
  uint32_t value = 0;
  if (size <= 4 && offset + size <= board::kEthRamSize) std::memcpy(&value, c.board_.EthernetRam() + offset, size);
  return value;
}

void Core::OnEthRamWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  auto& c = *static_cast<Core*>(user);
  if (!c.host_access_) c.AddCycles(c.options_.waits.eth_ram);
  const auto v = static_cast<uint32_t>(value);
  if (size <= 4 && offset + size <= board::kEthRamSize) std::memcpy(c.board_.EthernetRam() + offset, &v, size);
}

void Core::ChargeBlock(unsigned n, const CostBlock* block) {
  cur_cost_ = block;
  dyn_ = 0;
  hook_index_ = kNoHook;
  if (model_) {
    cycles_ += pending_entry_;  // the exception entry that led here
    pending_entry_ = 0;
  }
  cur_cycles_ = cycles_;
  cycles_ += model_ && block != nullptr ? model_->Charge(*block) : n * kCyclesPerInstruction;
}

void Core::CutBlock(unsigned k) {
  done_ = cur_pre_ + k;
  if (!model_ || cur_cost_ == nullptr) {
    cycles_ = cur_cycles_ + k * kCyclesPerInstruction + dyn_;
    return;
  }
  uint64_t kept = dyn_;
  if (hook_index_ != kNoHook && hook_index_ >= k) kept -= hook_amount_;  // its hook ran, the instruction did not
  cycles_ = cur_cycles_ + model_->Prefix(*cur_cost_, k) + kept;
  model_->Cut(*cur_cost_, k);
}

bool Core::HooksReady(CostBlock* block) {
  for (const CostRule& h : block->hooks) {
    if (hooked_.count(h.address) == 0) {
      hooks_pending_ = block;
      return false;
    }
  }
  block->installed = true;
  return true;
}

// Outside emulation, with the core stopped in front of the block: a hook
// on each of its instructions that has none, and its translation dropped
// so the hooks take effect.
void Core::InstallHooks() {
  CostBlock* block = hooks_pending_;
  hooks_pending_ = nullptr;
  if (block == nullptr) return;
  uint32_t low = UINT32_MAX, high = 0;
  for (const CostRule& h : block->hooks) {
    if (hooked_.count(h.address) != 0) continue;
    cost_hooks_.push_back(CostHook{this, h});
    uc_hook hook;
    // Should unicorn refuse, the instruction keeps its cost as decoded at
    // the block's start rather than stopping the core at every visit.
    if (uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Core::OnCostHook), &cost_hooks_.back(),
                    h.address, h.address) != UC_ERR_OK) {
      cost_hooks_.pop_back();
    }
    hooked_.insert(h.address);
    low = std::min(low, h.address);
    high = std::max(high, h.address);
  }
  block->installed = true;
  if (low <= high) uc_ctl_remove_cache(uc_, low, uint64_t{high} + 4);
}

void Core::OnCostHook(uc_engine*, uint64_t address, uint32_t, void* user) {
  const auto& h = *static_cast<const CostHook*>(user);
  Core& c = *h.core;
  if (c.stop_ != Stop::kNone || c.cur_cost_ == nullptr) return;
  const uint32_t cpsr = h.cost.conditional ? c.ReadReg(UC_ARM_REG_CPSR) : 0;
  const uint32_t multiplier = h.cost.multiply ? c.ReadReg(kRegisterIds[h.cost.mul_reg & 0xF]) : 0;
  const uint64_t added = c.model_->Hook(h.cost, cpsr, multiplier);
  c.AddCycles(added);
  const unsigned size = (c.cur_cost_->key & 1) ? 2 : 4;
  c.hook_index_ = (static_cast<uint32_t>(address) - c.cur_block_) / size;
  c.hook_amount_ = added;
}

}  // namespace sim::emu
