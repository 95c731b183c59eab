// Peripheral accesses of the emulated core (see core.h): each MMIO callback
// charges the access's bus wait states (cycle timing), brings the board up
// to the access, makes it, and shows it to the time jumps (skip/skip.h);
// board activity or a write makes the next block look at the board again
// (an interrupt or a new event may be due). An access on which the board
// says the CPU locks up stops the core with a fault.
//
// Regions: one per peripheral range of the chip, each with its base, so the
// callbacks see full addresses. Guest errors (registers nothing answers
// within a range) are the board's to report.
#include "board/memorymap.h"
#include "sim/emu/core.h"

namespace sim::emu {

uint64_t Core::OnMmioRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
  auto& r = *static_cast<Region*>(user);
  Core& c = *r.core;
  uint32_t address = r.base + static_cast<uint32_t>(offset);
  if (c.model_) c.AddCycles(c.model_->BusWait(address));
  uint64_t before = c.BeforeAccess();
  uint32_t value = c.board_.Read(address, size);
  c.AfterAccess(before, address, value, size, false);
  if (!c.board_.LockUp().empty()) c.LockedUp(address, false);
  return value;
}

void Core::OnMmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  auto& r = *static_cast<Region*>(user);
  Core& c = *r.core;
  uint32_t address = r.base + static_cast<uint32_t>(offset);
  if (c.model_) c.AddCycles(c.model_->BusWait(address));
  uint64_t before = c.BeforeAccess();
  const bool was_asserted = c.board_.IrqAsserted();
  c.board_.Write(address, static_cast<uint32_t>(value), size);
  if (c.model_ && address - board::kScbBase < 8) c.ReadMam();  // MAMCR, MAMTIM
  c.AfterAccess(before, address, static_cast<uint32_t>(value), size, true);
  if (!c.board_.LockUp().empty()) c.LockedUp(address, true);
  ++c.writes_;
  // A late-mask request reaches a core that runs with IRQ enabled only.
  if (c.board_.Config().late_mask_irq && (c.ReadReg(UC_ARM_REG_CPSR) & kIrqMask)) c.board_.IrqEntered(false);
  if (!was_asserted && c.board_.IrqAsserted()) c.NoteInterruptDueInBlock();
}

// An access the bus never completes: the core stops at it, as the chip's
// CPU would stand there for good.
void Core::LockedUp(uint32_t address, bool write) {
  if (faulted_) return;
  const uint32_t pc = LocateAccess(address, write);
  fault_kind_ = FaultKind::kMemory;
  Fault(board_.LockUp(), pc);
  RequestStop(Stop::kFault, pc);
}

// The board catches up to the end of the current block before every
// access. Returns the activity before the access.
uint64_t Core::BeforeAccess() {
  FlushTime();
  const uint64_t activity = board_.Activity();
  switch (skip_.BeforeAccess(activity, cur_block_, access_in_block_, *this)) {
    case SpinVerdict::kActivity: sync_at_ = 0; break;
    case SpinVerdict::kSpinning:
      idle_request_ = options_.prove_spinning;  // the next block jumps ahead
      sync_at_ = 0;
      break;
    case SpinVerdict::kNone: break;
  }
  return activity;
}

void Core::AfterAccess(uint64_t before, uint32_t address, uint32_t value, unsigned size, bool write) {
  // An interrupt or a new event may be due after activity, and a write may
  // have unmasked one: look at the next block.
  const bool quiet = skip_.AfterAccess(before, board_.Activity(), cur_block_, address, value, size, write);
  if (!quiet || write) sync_at_ = 0;
  ++access_in_block_;
  ++accesses_;
}

void Core::ReadState(SpinRegisters* regs) {
  static int ids[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
                        UC_ARM_REG_R6,  UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                        UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_CPSR};
  void* ptrs[16];
  for (int i = 0; i < 16; ++i) ptrs[i] = &(*regs)[i];
  uc_reg_read_batch(uc_, ids, ptrs, 16);
}

SpinMemory Core::Memory() {
  return SpinMemory{sram_.data(), board::kSramSize, board_.EthernetRam(), board::kEthRamSize};
}

}  // namespace sim::emu
