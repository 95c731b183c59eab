// The emulated CPU on the board model (private to sim/emu): unicorn's
// ARMv4T core with flash, SRAM and the Ethernet RAM mapped as memory and
// every peripheral range of the chip behind MMIO callbacks.
//
// Units (one invariant each):
//   emulator.cpp    set-up, memory map, the run loop, registers, reset and
//                   the debugger's view
//   coreblocks.cpp  block hook: instructions and their cycles to board time,
//                   where the core stops (limit, interrupt, debugger), time
//                   jumps over proved spinning
//   corecycles.cpp  the cycle model's hooks into the core: a block's
//                   charge and its cut, the code hooks of instructions the
//                   run decides, bus wait states, the Ethernet RAM as MMIO
//   cycles/         the cycle model itself (no unicorn)
//   coreentry.cpp   exception entry (IRQ, data abort) as an ARM7TDMI makes
//                   it, and blocks split for interrupts due mid-block
//   coremmio.cpp    peripheral accesses into the board, and what of them
//                   the time jumps see
//   corefaults.cpp  finding the faulting instruction and the fault report
//   corepasses.cpp  skipping passes of loops that wait for board activity
//                   of their own: where the core allows it, and the core
//                   as the pass proof reads and moves it
//   armdecode.*     the ARM decoding the core needs (a branch to itself,
//                   the load or store that faulted)
//   faultreport.*   fault report texts (no unicorn)
//   profile.*       per-block and per-function instruction counts
// The proofs behind the time jumps are in skip/ (skip.h, no unicorn), the
// debugger's hooks in debug/.
//
// Lines: the board's IRQ line is looked at between blocks (and after every
// write in a split block); FIQ is not emulated.
// Caveats: where a write changes the CPU clock, the rest of its block still
// runs at the old clock; a block is counted when it starts.
#pragma once

#include <unicorn/unicorn.h>

#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "board/board.h"
#include "sim/emu/cycles/cyclemodel.h"
#include "sim/emu/debug/debugcore.h"
#include "sim/emu/elfimage.h"
#include "sim/emu/emulator.h"
#include "sim/emu/profile.h"
#include "sim/emu/skip/skip.h"

namespace sim::emu {

inline constexpr uint32_t kModeMask = 0x1F, kModeUser = 0x10, kModeIrq = 0x12, kModeAbort = 0x17;
inline constexpr uint32_t kThumbBit = 0x20, kFiqMask = 0x40, kIrqMask = 0x80;
inline constexpr uint32_t kIrqVector = 0x18, kDataAbortVector = 0x10;
// unicorn's ids of r0-r15, CPSR and SPSR, in the debugger's numbering.
inline constexpr int kRegisterIds[] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,   UC_ARM_REG_R2,  UC_ARM_REG_R3, UC_ARM_REG_R4,
                                       UC_ARM_REG_R5,  UC_ARM_REG_R6,   UC_ARM_REG_R7,  UC_ARM_REG_R8, UC_ARM_REG_R9,
                                       UC_ARM_REG_R10, UC_ARM_REG_R11,  UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
                                       UC_ARM_REG_PC,  UC_ARM_REG_CPSR, UC_ARM_REG_SPSR};
// Blocks that get instruction-level interrupt checks (each costs a hook).
inline constexpr size_t kMaxSplitBlocks = 64;

class Core final : public EmuTarget, private SkipCore {
 public:
  Core(const board::BoardConfig& config, ElfImage image, const EmuOptions& options);
  ~Core() override;

  board::Board& Board() override { return board_; }
  bool Faulted() const override { return faulted_; }
  std::string FaultReport() const override { return report_; }
  uint64_t Instructions() const override { return done_; }
  uint64_t CpuCycles() const override { return cycles_; }
  void RunUntil(board::Cycles until) override;
  void HangMainProgramAt(board::Cycles when) override { hang_at_ = when; }

  uint32_t ReadRegister(unsigned n) override;
  bool ReadMemory(uint32_t address, void* data, size_t length) override {
    HostAccess host(this);
    return uc_mem_read(uc_, address, data, length) == UC_ERR_OK;
  }

  void SetProfiling(bool on) override;
  void ClearProfile() override { profile_.Clear(); }
  std::vector<BlockCount> BlockProfile() const override { return profile_.Blocks(); }
  std::vector<FunctionCount> Profile() const override { return profile_.Functions(image_.functions); }
  void SetBlockObserver(BlockObserver observer) override;
  bool SymbolAddress(const std::string& name, uint32_t* address) const override;

  uint64_t IdleJumps() const override { return idle_jumps_; }
  void SetIdleJumps(bool on) override { idle_jumps_on_ = on; }
  uint64_t PassSkips() const override { return pass_skips_; }
  uint64_t PassesSkipped() const override { return passes_skipped_; }
  uint64_t PeripheralAccesses() const override { return accesses_; }
  std::string PassReport() const override;
  uint64_t DataAborts() const override { return data_aborts_; }

  DebugCore& Debug() override;
  bool DebugStopped() const override { return debug_stopped_; }
  FaultKind LastFault() const override { return faulted_ ? fault_kind_ : FaultKind::kNone; }
  void ClearFault() override;
  void WriteRegister(unsigned n, uint32_t value) override;
  void Reset() override;
  bool ResetBoard() override {
    Reset();
    return true;
  }
  bool ReadFirmware(const std::string& symbol, uint32_t offset, void* data, size_t length) override;
  bool PeekMemory(uint32_t address, uint8_t* data, size_t length) override;
  bool PokeMemory(uint32_t address, const uint8_t* data, size_t length) override;

 private:
  enum class Stop : uint8_t { kNone, kIrq, kSplit, kHooks, kLimit, kFault, kDebug, kReset };

  // Where the debug hooks stop the core.
  struct Stopper final : CoreStopper {
    explicit Stopper(Core* core) : c(core) {}
    uint64_t InstructionsBefore(uint32_t address) override;
    void StopBefore(uint32_t address) override;
    bool Stopping() const override { return c->stop_ != Stop::kNone; }
    Core* c;
  };

  struct Region {
    Core* core = nullptr;
    uint32_t base = 0;
  };

  // The host reaches memory (a debugger, a test, a pass skip): Ethernet RAM
  // callbacks charge no wait states meanwhile.
  struct HostAccess {
    explicit HostAccess(Core* core) : c(core) { c->host_access_ = true; }
    ~HostAccess() { c->host_access_ = false; }
    Core* c;
  };

  // The user data of a cost hook: one per instruction.
  struct CostHook {
    Core* core;
    CostRule cost;
  };

  // emulator.cpp
  void SetUp();
  void AddHooks();
  void RunSlice();
  void HandleStop();
  void DebuggerChanged();
  void ResetCore(board::ResetCause cause);
  uint32_t ReadReg(int id);
  void WriteReg(int id, uint32_t v) { uc_reg_write(uc_, id, &v); }
  // Writing PC also sets the Thumb state from bit 0: keep the current state.
  void SetPc(uint32_t pc) { WriteReg(UC_ARM_REG_PC, (ReadReg(UC_ARM_REG_CPSR) & kThumbBit) ? pc | 1 : pc); }
  unsigned InstructionSize() { return thumb_possible_ && (ReadReg(UC_ARM_REG_CPSR) & kThumbBit) ? 2 : 4; }

  // coreblocks.cpp
  static void OnBlock(uc_engine*, uint64_t address, uint32_t size, void* user);
  bool SlowBlock(uint32_t address, unsigned n);
  bool Hung();
  bool IrqDeliverable() { return board_.IrqAsserted() && (ReadReg(UC_ARM_REG_CPSR) & kIrqMask) == 0; }
  bool IsSelfBranchAt(uint32_t address);
  void RequestStop(Stop why, uint32_t resume);
  void Watch(uint32_t address, unsigned n);
  void FlushTime();
  void ScheduleSync();
  void JumpToNextEvent();
  void Park(uint64_t activity);

  // corecycles.cpp
  void SetUpCycles();
  void ChargeBlock(unsigned n, const CostBlock* block);
  void CutBlock(unsigned k);
  void AddCycles(uint64_t cycles) {
    cycles_ += cycles;
    dyn_ += cycles;
  }
  bool HooksReady(CostBlock* block);
  void InstallHooks();
  static void OnCostHook(uc_engine*, uint64_t address, uint32_t, void* user);
  void ReadMam();
  uc_err MapEthernetRam();
  static uint64_t OnEthRamRead(uc_engine*, uint64_t offset, unsigned size, void* user);
  static void OnEthRamWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user);

  // coreentry.cpp
  void TakeIrq();
  void EnterException(uint32_t mode, uint32_t lr, uint32_t vector);
  void TakeDataAbort(bool write);
  bool CatchDataAbort(bool write);
  void NoteInterruptDueInBlock();
  void SplitBlock();
  static void OnSplitInstruction(uc_engine*, uint64_t address, uint32_t, void* user);

  // corepasses.cpp
  bool VisitKey(uint32_t address);
  bool PassSkipAllowed() const;
  PassState PassSnapshot();
  LoopMemoryKind Load(uint32_t address, unsigned size, uint32_t* value) override;
  void StepRegister(unsigned n, uint32_t by) override;
  void Store(uint32_t address, uint32_t value, unsigned size) override;
  void Credit(uint32_t address, uint64_t instructions) override;

  // coremmio.cpp
  static uint64_t OnMmioRead(uc_engine*, uint64_t offset, unsigned size, void* user);
  static void OnMmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user);
  uint64_t BeforeAccess();
  void LockedUp(uint32_t address, bool write);
  void AfterAccess(uint64_t before, uint32_t address, uint32_t value, unsigned size, bool write);
  void ReadState(SpinRegisters* regs) override;
  SpinMemory Memory() override;

  // corefaults.cpp
  static void OnException(uc_engine*, uint32_t intno, void* user);
  static bool OnInvalidMemory(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user);
  static void OnMemoryAccess(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user);
  uint32_t LocateAccess(uint32_t address, bool write);
  void MemoryFault(uc_err err);
  void Fault(const std::string& what, uint32_t pc);

  board::Board board_;
  ElfImage image_;
  EmuOptions options_;
  std::vector<uint8_t> sram_;
  uc_engine* uc_ = nullptr;
  std::vector<Region> regions_;
  bool thumb_possible_ = false;

  board::Cycles until_ = 0;
  uint64_t done_ = 0;     // instructions executed (the current block counted when it starts)
  uint64_t cycles_ = 0;   // CPU cycles of what was executed (likewise)
  uint64_t synced_ = 0;   // cycles already turned into board time
  uint64_t sync_at_ = 0;  // a block starting at this cycle count or later looks at the board
  uint64_t cur_pre_ = 0;  // instructions before the current block
  uint32_t cur_block_ = 0, last_block_ = 0xFFFFFFFFu;
  unsigned access_in_block_ = 0;
  Stop stop_ = Stop::kNone;
  uint32_t resume_ = 0;  // where emulation goes on (reset: the vector at 0)
  bool idle_request_ = false;
  bool parked_ = false;        // the last run ended in a jump over a spinning loop
  bool resumed_jump_ = false;  // this run began by going on with that jump
  uint64_t parked_activity_ = 0;
  uint64_t idle_jumps_ = 0;
  bool idle_jumps_on_ = true;
  uint64_t data_aborts_ = 0;
  bool split_pending_ = false;
  uint32_t split_begin_ = 0, split_end_ = 0;
  std::vector<uint32_t> split_blocks_;
  std::vector<uc_hook> split_hooks_;
  uint64_t writes_ = 0, writes_checked_ = 0;  // peripheral writes, and up to which the split hook looked
  TimeSkip skip_;
  uint64_t pass_skips_ = 0, passes_skipped_ = 0, accesses_ = 0;

  bool profiling_ = false, watching_ = false;
  InstructionProfile profile_;
  BlockObserver observer_;

  // The hang fault: its time, and whether the main program stands now.
  board::Cycles hang_at_ = board::kNever;
  bool hung_ = false;

  bool faulted_ = false;
  FaultKind fault_kind_ = FaultKind::kMemory;  // set where a fault is found, read once faulted_
  uint32_t fault_pc_ = 0;
  std::string report_;
  Stopper stopper_{this};
  std::unique_ptr<DebugCore> debug_;  // none until a debugger asks
  bool debug_stopped_ = false;
  uint32_t caught_abort_pc_ = 0;  // the data abort the debugger was shown, taken when the core goes on
  uint64_t caught_abort_count_ = UINT64_MAX;
  uint32_t bad_address_ = 0;
  int bad_size_ = 4;

  // The cycle model (cycle timing only) and where the current block stands in it.
  std::unique_ptr<CycleModel> model_;
  const CostBlock* cur_cost_ = nullptr;  // the current block's costs
  uint64_t cur_cycles_ = 0;              // cycles before the current block
  uint64_t dyn_ = 0;                     // cycles its hooks and accesses added so far
  unsigned hook_index_ = 0;              // the last hooked instruction of it that ran, and what it added
  uint64_t hook_amount_ = 0;
  uint64_t pending_entry_ = 0;  // an exception entry's cycles, charged with the vector's block
  CostBlock* hooks_pending_ = nullptr;
  std::deque<CostHook> cost_hooks_;
  std::unordered_set<uint32_t> hooked_;  // addresses with a cost hook
  bool eth_mmio_ = false;                // the Ethernet RAM is reached through callbacks
  bool host_access_ = false;             // the host, not the CPU, is reaching it now
};

}  // namespace sim::emu
