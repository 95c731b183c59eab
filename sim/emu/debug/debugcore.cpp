// Breakpoints, watchpoints and single steps as unicorn hooks (see debugcore.h).
#include "sim/emu/debug/debugcore.h"

#include <algorithm>

#include "board/board.h"

namespace sim::emu {

namespace {
// Code runs from flash and SRAM only: the translations a new hook must
// replace are there.
constexpr uint32_t kCodeRegions[][2] = {{board::kFlashBase, board::kFlashSize}, {board::kSramBase, board::kSramSize}};
}  // namespace

// The hooks carry this object as their user pointer, so they must be gone before it is; the engine
// has to be still open at this point.
DebugCore::~DebugCore() { ClearAll(); }

// The end is inclusive here but exclusive for unicorn. Widening it first keeps an end of
// 0xFFFFFFFF from wrapping to 0.
void DebugCore::DropCode(uint32_t begin, uint32_t end) { uc_ctl_remove_cache(uc_, begin, uint64_t{end} + 1); }

bool DebugCore::SetBreakpoint(uint32_t address, bool on) {
  auto it = std::find_if(breakpoints_.begin(), breakpoints_.end(),
                         [address](const Breakpoint& b) { return b.address == address; });
  if (!on) {
    if (it == breakpoints_.end()) return true;
    uc_hook_del(uc_, it->hook);
    breakpoints_.erase(it);
    // Translated code still has the call to the deleted hook built in; dropping it forces a fresh
    // translation without it.
    DropCode(address, address + 3);
    return true;
  }
  if (it != breakpoints_.end()) return true;
  if (breakpoints_.size() >= kMaxBreakpoints) return false;
  Breakpoint b{address, 0};
  if (uc_hook_add(uc_, &b.hook, UC_HOOK_CODE, reinterpret_cast<void*>(&DebugCore::OnBreakpoint), this, address,
                  address) != UC_ERR_OK) {
    return false;
  }
  breakpoints_.push_back(b);
  // Code translated before the hook existed would run past the breakpoint, so it is dropped here
  // as well.
  DropCode(address, address + 3);
  return true;
}

bool DebugCore::SetWatchpoint(uint32_t address, uint32_t length, WatchKind kind, bool on) {
  // Refuses an empty range and one that wraps past the top of the address space; a range that ends
  // exactly at 0xFFFFFFFF is accepted.
  if (length == 0 || address + (length - 1) < address) return false;
  auto it = std::find_if(watchpoints_.begin(), watchpoints_.end(), [&](const Watchpoint& w) {
    return w.address == address && w.length == length && w.kind == kind;
  });
  if (!on) {
    if (it == watchpoints_.end()) return true;
    uc_hook_del(uc_, it->hook);
    watchpoints_.erase(it);
    UpdateInstructionHook();
    return true;
  }
  if (it != watchpoints_.end()) return true;
  if (watchpoints_.size() >= kMaxWatchpoints) return false;
  int types = kind == WatchKind::kWrite  ? UC_HOOK_MEM_WRITE
              : kind == WatchKind::kRead ? UC_HOOK_MEM_READ
                                         : UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE;
  Watchpoint w{address, length, kind, 0};
  // Unicorn compares the first byte of an access with the range: a word
  // access that starts up to 3 bytes before it overlaps it too.
  uint32_t begin = address >= 3 ? address - 3 : 0;
  // The widened range also lets in accesses that end before the watched bytes, and OnAccess
  // filters those out. Watching one byte at 0x40000010 hooks 0x4000000D to 0x40000010.
  if (uc_hook_add(uc_, &w.hook, types, reinterpret_cast<void*>(&DebugCore::OnAccess), this, begin,
                  address + (length - 1)) != UC_ERR_OK) {
    return false;
  }
  watchpoints_.push_back(w);
  UpdateInstructionHook();
  return true;
}

void DebugCore::ClearAll() {
  while (!breakpoints_.empty()) SetBreakpoint(breakpoints_.back().address, false);
  // These hooks are deleted directly, so that the instruction hook is reconsidered once, after the
  // loop, and not for each watchpoint.
  for (const Watchpoint& w : watchpoints_) uc_hook_del(uc_, w.hook);
  watchpoints_.clear();
  stepping_ = false;
  watch_hit_ = false;
  UpdateInstructionHook();
}

// The count is kept with the address so that only this one pass is skipped: when a loop comes back
// to the same pc, the count is higher and the breakpoint stops it.
void DebugCore::Resuming(uint32_t pc, uint64_t instructions) {
  skip_pc_ = pc;
  skip_count_ = instructions;
  step_from_ = instructions;
  stop_ = DebugStop{};
}

void DebugCore::SetStepping(bool on) {
  stepping_ = on;
  UpdateInstructionHook();
}

void DebugCore::UpdateInstructionHook() {
  const bool want = stepping_ || !watchpoints_.empty();
  if (want == has_instruction_hook_) return;
  if (want) {
    // A begin above the end (1, 0) is unicorn's way to ask for every address.
    if (uc_hook_add(uc_, &instruction_hook_, UC_HOOK_CODE, reinterpret_cast<void*>(&DebugCore::OnInstruction), this, 1,
                    0) != UC_ERR_OK) {
      return;
    }
  } else {
    uc_hook_del(uc_, instruction_hook_);
  }
  has_instruction_hook_ = want;
  // The hook covers all code, so every translation in both regions is dropped, whether the hook
  // came or went.
  for (const auto& r : kCodeRegions) DropCode(r[0], r[0] + (r[1] - 1));
}

void DebugCore::OnBreakpoint(uc_engine*, uint64_t address, uint32_t, void* user) {
  auto& d = *static_cast<DebugCore*>(user);
  uint32_t a = static_cast<uint32_t>(address);
  if (d.stopper_->Stopping()) return;
  if (a == d.skip_pc_ && d.stopper_->InstructionsBefore(a) == d.skip_count_) return;  // resumed from here
  d.stop_ = DebugStop{DebugStopKind::kBreakpoint, 0, WatchKind::kWrite};
  d.stopper_->StopBefore(a);
}

void DebugCore::OnInstruction(uc_engine*, uint64_t address, uint32_t, void* user) {
  auto& d = *static_cast<DebugCore*>(user);
  uint32_t a = static_cast<uint32_t>(address);
  if (d.stopper_->Stopping()) return;
  // The access was made by the instruction before this one, which has now completed. A watchpoint
  // hit is reported ahead of a step that ends at the same place.
  if (d.watch_hit_) {
    d.watch_hit_ = false;
    d.stop_ = d.hit_;
    // The first instruction after Resuming sees a count equal to step_from_ and runs; the second
    // sees one more and stops.
    d.stopper_->StopBefore(a);
  } else if (d.stepping_ && d.stopper_->InstructionsBefore(a) > d.step_from_) {
    d.stop_ = DebugStop{DebugStopKind::kStep, 0, WatchKind::kWrite};
    d.stopper_->StopBefore(a);
  }
}

void DebugCore::OnAccess(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  auto& d = *static_cast<DebugCore*>(user);
  // The first hit is kept until OnInstruction reports it, so further accesses by the same
  // instruction do not replace it.
  if (d.watch_hit_ || d.stopper_->Stopping()) return;
  const bool write = type == UC_MEM_WRITE;
  uint64_t first = address, last = address + static_cast<uint64_t>(size > 0 ? size - 1 : 0);
  for (const Watchpoint& w : d.watchpoints_) {
    if (last < w.address || first > uint64_t{w.address} + (w.length - 1)) continue;
    if (w.kind == WatchKind::kWrite && !write) continue;
    if (w.kind == WatchKind::kRead && write) continue;
    d.watch_hit_ = true;
    // Reports the first watched byte touched: a word access at 0x4000000C with a watch on
    // 0x4000000E gives 0x4000000E. The kind is the watchpoint's, not the access's.
    d.hit_ = DebugStop{DebugStopKind::kWatchpoint, std::max(static_cast<uint32_t>(first), w.address), w.kind};
    return;
  }
}

}  // namespace sim::emu
