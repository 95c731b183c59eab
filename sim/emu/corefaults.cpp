// Faults of the emulated core (see core.h): where the CPU emulator reports
// one (an exception the firmware has no use for, an access nothing answers
// that is not a data abort, an unaligned access when checked), which
// instruction made it, the instruction count up to it, and the report.
//
// Caveat: unicorn names only the block of a faulting access; the
// instruction is found by decoding the block (armdecode), in ARM state
// only. In Thumb state the block's first instruction is named.
#include <vector>

#include "sim/emu/armdecode.h"
#include "sim/emu/core.h"
#include "sim/emu/faultreport.h"

namespace sim::emu {

void Core::OnException(uc_engine*, uint32_t intno, void* user) {
  auto& c = *static_cast<Core*>(user);
  uint32_t pc = c.ReadReg(UC_ARM_REG_PC);
  unsigned isize = c.InstructionSize();
  // PC is past the instruction that raised it (a SWI has been executed).
  uint32_t at = pc - isize;
  if (at - c.cur_block_ < (c.done_ - c.cur_pre_) * isize) c.CutBlock((at - c.cur_block_) / isize + 1);
  c.fault_kind_ = ExceptionFaultKind(intno);
  c.Fault(ExceptionMessage(c.image_.functions, intno, at), at);
  c.RequestStop(Stop::kFault, at);
}

// Records where an access failed; returning false makes emulation stop.
bool Core::OnInvalidMemory(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user) {
  auto& c = *static_cast<Core*>(user);
  c.bad_address_ = static_cast<uint32_t>(address);
  c.bad_size_ = size;
  return false;
}

void Core::OnMemoryAccess(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  auto& c = *static_cast<Core*>(user);
  if (c.stop_ != Stop::kNone || (size != 2 && size != 4) || (address & (size - 1)) == 0) return;
  const bool write = type == UC_MEM_WRITE;
  uint32_t a = static_cast<uint32_t>(address);
  uint32_t pc = c.LocateAccess(a, write);
  c.fault_kind_ = FaultKind::kAlignment;
  c.Fault(AlignmentMessage(c.image_.functions, size, write, a, pc), pc);
  c.RequestStop(Stop::kFault, pc);
}

// The instruction of the current block that accessed `address`; also
// sets the instruction count to the instructions before it.
uint32_t Core::LocateAccess(uint32_t address, bool write) {
  uint32_t regs[16];
  for (unsigned i = 0; i < 16; ++i) regs[i] = ReadRegister(i);
  unsigned count = static_cast<unsigned>(done_ - cur_pre_);
  int index = -1;
  std::vector<uint8_t> code(4 * count);
  if (InstructionSize() == 4 && !code.empty() && uc_mem_read(uc_, cur_block_, code.data(), code.size()) == UC_ERR_OK) {
    index = FindFaultingInstruction(code.data(), cur_block_, count, regs, address, write);
  }
  if (index < 0) {
    CutBlock(0);
    return cur_block_;
  }
  CutBlock(static_cast<unsigned>(index));
  return cur_block_ + 4 * static_cast<unsigned>(index);
}

void Core::MemoryFault(uc_err err) {
  if (faulted_) return;
  fault_kind_ = err == UC_ERR_INSN_INVALID ? FaultKind::kUndefinedInstruction : FaultKind::kMemory;
  switch (err) {
    case UC_ERR_READ_UNMAPPED:
    case UC_ERR_WRITE_UNMAPPED:
    case UC_ERR_READ_PROT:
    case UC_ERR_WRITE_PROT: {
      const bool write = err == UC_ERR_WRITE_UNMAPPED || err == UC_ERR_WRITE_PROT;
      const bool unmapped = err == UC_ERR_READ_UNMAPPED || err == UC_ERR_WRITE_UNMAPPED;
      uint32_t pc = LocateAccess(bad_address_, write);
      Fault(DataAbortMessage(image_.functions, bad_size_, write, unmapped, bad_address_, pc), pc);
      break;
    }
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_FETCH_PROT:
      Fault(PrefetchAbortMessage(image_.functions, bad_address_, err == UC_ERR_FETCH_UNMAPPED, cur_block_),
            bad_address_);
      break;
    case UC_ERR_INSN_INVALID: {
      uint32_t pc = ReadReg(UC_ARM_REG_PC);
      unsigned isize = InstructionSize();
      if (pc - cur_block_ < (done_ - cur_pre_) * isize) CutBlock((pc - cur_block_) / isize);
      uint32_t word = 0;
      uc_mem_read(uc_, pc, &word, isize);
      Fault(UndefinedMessage(image_.functions, word, isize, pc), pc);
      break;
    }
    default: Fault(std::string("CPU emulator stopped: ") + uc_strerror(err), ReadReg(UC_ARM_REG_PC)); break;
  }
}

void Core::Fault(const std::string& what, uint32_t pc) {
  if (faulted_) return;
  faulted_ = true;
  fault_pc_ = pc;
  FaultState state;
  state.cpsr = ReadReg(UC_ARM_REG_CPSR);
  for (unsigned i = 0; i < 15; ++i) state.r[i] = ReadRegister(i);
  state.r[15] = pc;
  if (ModeHasSpsr(state.cpsr)) state.spsr = ReadRegister(17);
  FlushTime();
  state.instructions = done_;
  state.now = board_.Now();
  report_ = FaultReportText(image_.functions, what, state);
}

}  // namespace sim::emu
