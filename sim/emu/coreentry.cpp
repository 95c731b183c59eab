// Exception entry of the emulated core (see core.h), as an ARM7TDMI makes
// it, and the blocks that get a check after every write because an
// interrupt became due in their middle.
//
// Lines: IRQ from the board's vectored interrupt controller; the data abort
// the chip's bus raises for an unassigned address. FIQ, SWI, undefined and
// prefetch-abort entries are not taken: those stop the core with a fault
// report (the firmware has no use for them).
#include <algorithm>

#include "sim/emu/core.h"

namespace sim::emu {

// The IRQ exception of an ARM7TDMI: SPSR_irq takes CPSR, the core enters
// IRQ mode in ARM state with IRQ masked, LR_irq is the address of the next
// instruction plus 4 (the handler returns with SUBS PC, LR, #4), and
// execution goes on at the IRQ vector.
void Core::TakeIrq() {
  if (model_) pending_entry_ += model_->Exception(resume_, InstructionSize(), kIrqVector);
  EnterException(kModeIrq, resume_ + 4, kIrqVector);
  board_.IrqEntered();
}

// Exception entry as the core makes it: SPSR of the new mode takes CPSR
// (written after CPSR, which switches the banked SP, LR and SPSR), ARM
// state with IRQ masked, LR of the new mode, and the vector.
void Core::EnterException(uint32_t mode, uint32_t lr, uint32_t vector) {
  uint32_t cpsr = ReadReg(UC_ARM_REG_CPSR);
  WriteReg(UC_ARM_REG_CPSR, (cpsr & ~(kModeMask | kThumbBit)) | mode | kIrqMask);
  WriteReg(UC_ARM_REG_SPSR, cpsr);
  WriteReg(UC_ARM_REG_LR, lr);
  WriteReg(UC_ARM_REG_PC, vector);
  resume_ = vector;
}

// The data abort of an ARM7TDMI for a load or store the bus refused:
// SPSR_abt takes CPSR, the core enters abort mode in ARM state with IRQ
// masked, LR_abt is the aborted instruction's address plus 8, and
// execution goes on at the data abort vector. The aborted instruction
// does not count as executed. The board counts the abort as a guest error.
void Core::TakeDataAbort(bool write) {
  const uint32_t at = LocateAccess(bad_address_, write);
  board_.GuestError(bad_address_, board::Board::RegisterName(bad_address_ & ~3u),
                    write ? "data abort: write to an unassigned address"
                          : "data abort: read from an unassigned address");
  ++data_aborts_;
  if (model_) pending_entry_ += model_->Exception(at, InstructionSize(), kDataAbortVector);
  EnterException(kModeAbort, at + 8, kDataAbortVector);
}

// With a debugger, a data abort first stops the core at the aborting
// instruction; going on from there unchanged then takes it.
bool Core::CatchDataAbort(bool write) {
  if (!debug_) return false;
  const uint32_t at = LocateAccess(bad_address_, write);
  if (at == caught_abort_pc_ && done_ == caught_abort_count_) {
    caught_abort_count_ = UINT64_MAX;
    return false;
  }
  caught_abort_pc_ = at;
  caught_abort_count_ = done_;
  resume_ = at;
  SetPc(at);
  debug_->NoteDataAbort(bad_address_);
  debug_stopped_ = true;
  return true;
}

// A write (an unmask, an end of interrupt) made an interrupt due in the
// middle of a block, where the CPU would take it at the next instruction;
// the block may mask it again before it ends (unmask, a few NOPs, mask).
// Such blocks get a check after every write from then on.
void Core::NoteInterruptDueInBlock() {
  if (split_pending_ || split_hooks_.size() >= kMaxSplitBlocks) return;
  if (ReadReg(UC_ARM_REG_CPSR) & kIrqMask) return;
  if (std::find(split_blocks_.begin(), split_blocks_.end(), cur_block_) != split_blocks_.end()) return;
  split_pending_ = true;
  split_begin_ = cur_block_;
  split_end_ = cur_block_ + static_cast<uint32_t>(done_ - cur_pre_) * InstructionSize() - 1;
  sync_at_ = 0;
}

// Outside emulation: hooks every instruction of the noted block and drops
// its translation, so the hook takes effect.
void Core::SplitBlock() {
  split_pending_ = false;
  uc_hook hook;
  if (uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Core::OnSplitInstruction), this, split_begin_,
                  split_end_) != UC_ERR_OK) {
    return;
  }
  split_hooks_.push_back(hook);
  split_blocks_.push_back(split_begin_);
  uc_ctl_remove_cache(uc_, split_begin_, uint64_t{split_end_} + 1);
}

void Core::OnSplitInstruction(uc_engine*, uint64_t address, uint32_t, void* user) {
  auto& c = *static_cast<Core*>(user);
  uint32_t a = static_cast<uint32_t>(address);
  if (c.writes_ == c.writes_checked_ || c.stop_ != Stop::kNone || a == c.cur_block_) return;
  c.writes_checked_ = c.writes_;
  if (!c.board_.IrqAsserted()) return;
  if (c.ReadReg(UC_ARM_REG_CPSR) & kIrqMask) return;
  unsigned isize = c.InstructionSize();
  if (a - c.cur_block_ >= (c.done_ - c.cur_pre_) * isize) return;
  c.CutBlock((a - c.cur_block_) / isize);  // the instructions before this one ran
  c.RequestStop(Stop::kIrq, a);
}

}  // namespace sim::emu
