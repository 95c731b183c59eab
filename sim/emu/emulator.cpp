// The emulated CPU: unicorn's ARMv4T core with flash, SRAM and the Ethernet
// RAM mapped as memory and every peripheral region of the board behind MMIO
// callbacks, the IRQ exception taken as an ARM7TDMI takes it, board time
// driven by the instruction count.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "board/memorymap.h"
#include "sim/emu/armdecode.h"
#include "sim/emu/debugcore.h"
#include "sim/emu/debugmemory.h"
#include "sim/emu/elfimage.h"
#include "sim/emu/emutarget.h"

namespace sim {

namespace {

using board::Cycles;

constexpr uint32_t kModeMask = 0x1F, kModeUser = 0x10, kModeIrq = 0x12, kModeSystem = 0x1F;
constexpr uint32_t kThumbBit = 0x20, kFiqMask = 0x40, kIrqMask = 0x80;
constexpr uint32_t kModeAbort = 0x17;
constexpr uint32_t kIrqVector = 0x18, kDataAbortVector = 0x10;
// uc_emu_start's stop address: not executable, so the firmware never gets there.
constexpr uint32_t kNoStopAddress = 0xFFFFFFFCu;


// Spinning detection: an access becomes a candidate after this many accesses
// without board activity (the second figure with EmuOptions::quick_idle);
// a candidate not seen again within the third figure is replaced; failed
// comparisons back off up to the fourth.
constexpr unsigned kQuietAccesses = 8, kQuickQuietAccesses = 1, kReanchorAfter = 256, kMaxBackoff = 1023;
// Keys of loops proved spinning that a quick check remembers.
constexpr size_t kProvenLoops = 8;
// Blocks that get instruction-level interrupt checks (each costs a hook).
constexpr size_t kMaxSplitBlocks = 64;

// Interrupt numbers the ARM core of unicorn reports.
const char* ExceptionName(uint32_t intno) {
  switch (intno) {
    case 1: return "undefined instruction";
    case 2: return "software interrupt (SWI)";
    case 3: return "prefetch abort";
    case 4: return "data abort";
    case 5: return "IRQ";
    case 6: return "FIQ";
    case 7: return "breakpoint";
    default: return "CPU exception";
  }
}

const char* ModeName(uint32_t cpsr) {
  switch (cpsr & kModeMask) {
    case 0x10: return "user";
    case 0x11: return "FIQ";
    case 0x12: return "IRQ";
    case 0x13: return "supervisor";
    case 0x17: return "abort";
    case 0x1B: return "undefined";
    case 0x1F: return "system";
    default: return "invalid";
  }
}

using emu::Hex;

uint64_t Mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h;
}

class Emulator final : public EmuTarget {
 public:
  Emulator(const board::BoardConfig& config, emu::ElfImage image, const EmuOptions& options)
      : board_(BoardFor(config, options)), image_(std::move(image)), options_(options), sram_(board::kSramSize, 0) {
    if (!emu::VectorChecksumValid(image_.flash)) {
      throw std::runtime_error(
          "the eight vector words at 0x00000000 do not add up to zero (checksum word at 0x14): "
          "the boot loader would not start this image");
    }
    thumb_possible_ = image_.has_thumb;
    Check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "open the CPU emulator");
    try {
      SetUp();
    } catch (...) {
      uc_close(uc_);
      throw;
    }
    idle_.memory.resize(board::kSramSize + board::kEthRamSize);
    idle_.Reset(board_.Activity());
  }

  ~Emulator() override {
    debug_.reset();  // its hooks go with the engine
    if (uc_ != nullptr) uc_close(uc_);
  }

  board::Board& Board() override { return board_; }
  bool Faulted() const override { return faulted_; }
  std::string FaultReport() const override { return report_; }
  uint64_t Instructions() const override { return done_; }

  void RunUntil(Cycles until) override {
    until_ = until;
    // Stopped by the limit while spinning, and nothing has happened since:
    // still spinning, so time goes on to the next event without running the
    // loop again (a run in slices then executes what one long run executes).
    if (parked_ && board_.Activity() == parked_activity_) {
      JumpToNextEvent();
      if (board_.Now() >= until_) return;
      resumed_jump_ = true;  // as after a jump inside a run: the next block runs
    }
    parked_ = false;
    debug_stopped_ = false;
    if (debug_) debug_->Resuming(resume_, done_);
    while (!faulted_ && !debug_stopped_) {
      FlushTime();
      if (board_.Now() >= until_) break;
      stop_ = Stop::kNone;
      sync_at_ = 0;  // the first block looks at interrupts and the next event
      uint32_t begin = (ReadReg(UC_ARM_REG_CPSR) & kThumbBit) ? resume_ | 1 : resume_;
      uc_err err = uc_emu_start(uc_, begin, kNoStopAddress, 0, 0);
      if (err == UC_ERR_READ_UNMAPPED || err == UC_ERR_WRITE_UNMAPPED) {
        if (CatchDataAbort(err == UC_ERR_WRITE_UNMAPPED)) break;
        TakeDataAbort(err == UC_ERR_WRITE_UNMAPPED);
        if (debug_ && debug_->Stepping()) {  // entering the vector was the step
          debug_->NoteStep();
          debug_stopped_ = true;
        }
        continue;
      }
      if (err != UC_ERR_OK) {
        MemoryFault(err);
        break;
      }
      // Inside hooks PC is not always up to date; a stop says where it was.
      if (stop_ != Stop::kNone && stop_ != Stop::kFault) SetPc(resume_);
      switch (stop_) {
        case Stop::kIrq:
          TakeIrq();
          if (debug_ && debug_->Stepping()) {  // taking the interrupt was the step
            debug_->NoteStep();
            debug_stopped_ = true;
          }
          break;
        case Stop::kDebug: debug_stopped_ = true; break;
        case Stop::kSplit: SplitBlock(); break;
        case Stop::kLimit: break;
        case Stop::kFault: break;
        case Stop::kNone:
          fault_kind_ = FaultKind::kMemory;
          Fault("jump to " + Hex(ReadReg(UC_ARM_REG_PC)) + ", which holds no code", ReadReg(UC_ARM_REG_PC));
          break;
      }
    }
    FlushTime();
    if (faulted_ && debug_) {  // the debugger shows the faulting instruction
      resume_ = fault_pc_;
      SetPc(fault_pc_);
    }
  }

  uint32_t ReadRegister(unsigned n) override {
    static constexpr int kIds[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
                                   UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
                                   UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
                                   UC_ARM_REG_PC, UC_ARM_REG_CPSR, UC_ARM_REG_SPSR};
    return n < std::size(kIds) ? ReadReg(kIds[n]) : 0;
  }

  bool ReadMemory(uint32_t address, void* data, size_t length) override {
    return uc_mem_read(uc_, address, data, length) == UC_ERR_OK;
  }

  void SetProfiling(bool on) override {
    if (on && profile_.empty()) profile_.assign((board::kFlashSize + board::kSramSize) / 2 + 1, 0);
    profiling_ = on;
    watching_ = profiling_ || observer_ != nullptr;
  }
  void ClearProfile() override { std::fill(profile_.begin(), profile_.end(), 0); }
  std::vector<BlockCount> BlockProfile() const override;
  std::vector<FunctionCount> Profile() const override;

  void SetBlockObserver(BlockObserver observer) override {
    observer_ = std::move(observer);
    watching_ = profiling_ || observer_ != nullptr;
  }

  bool SymbolAddress(const std::string& name, uint32_t* address) const override {
    const emu::Symbol* s = emu::FindSymbol(image_.functions, name);
    if (s == nullptr) s = emu::FindSymbol(image_.labels, name);
    if (s != nullptr) *address = s->address;
    return s != nullptr;
  }

  uint64_t IdleJumps() const override { return idle_jumps_; }
  uint64_t DataAborts() const override { return data_aborts_; }

  emu::DebugCore& Debug() override {
    if (!debug_) debug_ = std::make_unique<emu::DebugCore>(uc_, &stopper_);
    return *debug_;
  }
  bool DebugStopped() const override { return debug_stopped_; }
  FaultKind LastFault() const override { return faulted_ ? fault_kind_ : FaultKind::kNone; }
  void ClearFault() override {
    if (!faulted_) return;
    faulted_ = false;
    report_.clear();
    resume_ = fault_pc_;
    SetPc(fault_pc_);
  }
  void WriteRegister(unsigned n, uint32_t value) override;
  void Reset() override;
  bool PeekMemory(uint32_t address, uint8_t* data, size_t length) override {
    return emu::PeekMemory(uc_, board_, address, data, length);
  }
  bool PokeMemory(uint32_t address, const uint8_t* data, size_t length) override {
    DebuggerChanged();
    return emu::PokeMemory(uc_, board_, address, data, length);
  }

 private:
  // Core model, memory map and hooks.
  void SetUp() {
    // An ARMv4T core, as the ARM7TDMI (the default ARM926 would interwork
    // on loads to PC where an ARM7TDMI does not).
    Check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T), "select the ARMv4T core");
    Check(uc_mem_map_ptr(uc_, board::kFlashBase, board::kFlashSize, UC_PROT_READ | UC_PROT_EXEC, image_.flash.data()),
          "map flash");
    Check(uc_mem_map_ptr(uc_, board::kSramBase, board::kSramSize, UC_PROT_ALL, sram_.data()), "map SRAM");
    // The controller's descriptor DMA works on the same bytes the CPU writes.
    Check(uc_mem_map_ptr(uc_, board::kEthRamBase, board::kEthRamSize, UC_PROT_READ | UC_PROT_WRITE,
                         board_.EthernetRam()),
          "map the Ethernet RAM");
    // Only the peripheral ranges the chip assigns: an access elsewhere is
    // unmapped here and becomes the data abort the chip's bus answers with.
    const board::AddressRange* ranges;
    const size_t count = board::PeripheralRanges(board_.Config().chip, &ranges);
    regions_.resize(count);
    for (size_t i = 0; i < count; ++i) {
      regions_[i] = Region{this, ranges[i].base};
      Check(uc_mmio_map(uc_, ranges[i].base, ranges[i].size, &Emulator::OnMmioRead, &regions_[i],
                        &Emulator::OnMmioWrite, &regions_[i]),
            "map the peripherals");
    }
    uc_hook hook;
    Check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Emulator::OnBlock), this, 1, 0),
          "add the block hook");
    Check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&Emulator::OnException), this, 1, 0),
          "add the exception hook");
    Check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Emulator::OnInvalidMemory), this, 1,
                      0),
          "add the memory fault hook");
    if (options_.check_alignment) {
      Check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE,
                        reinterpret_cast<void*>(&Emulator::OnMemoryAccess), this, 1, 0),
            "add the alignment hook");
    }
  }

  enum class Stop : uint8_t { kNone, kIrq, kSplit, kLimit, kFault, kDebug };

  // Where the debug hooks stop the core.
  struct Stopper final : emu::CoreStopper {
    explicit Stopper(Emulator* emulator) : e(emulator) {}
    uint64_t InstructionsBefore(uint32_t address) override {
      unsigned isize = e->InstructionSize();
      return address - e->cur_block_ < (e->done_ - e->cur_pre_) * isize
                 ? e->cur_pre_ + (address - e->cur_block_) / isize
                 : e->done_;
    }
    void StopBefore(uint32_t address) override {
      e->done_ = InstructionsBefore(address);
      e->RequestStop(Stop::kDebug, address);
    }
    bool Stopping() const override { return e->stop_ != Stop::kNone; }
    Emulator* e;
  };

  // The debugger changed registers or memory: what the spinning proof
  // compared no longer holds.
  void DebuggerChanged() {
    parked_ = false;
    idle_.Reset(board_.Activity());
  }

  struct Region {
    Emulator* emu = nullptr;
    uint32_t base = 0;
  };

  // What proves the firmware is spinning: the CPU state at one MMIO access
  // (the key: block and access number within it) equal at successive visits,
  // and equal register reads and writes in between, with no board activity.
  struct IdleTracker {
    uint64_t activity = 0;
    unsigned quiet = 0;
    bool anchored = false;
    uint32_t key_block = 0;
    unsigned key_access = 0;
    unsigned since_key = 0;
    std::array<uint32_t, 16> regs{};
    bool memory_valid = false;
    std::vector<uint8_t> memory;  // SRAM, then the Ethernet RAM
    uint64_t hash = 0, previous_hash = 0;
    bool have_previous = false;
    unsigned skip = 0, backoff = 0;
    // The last loops proved spinning: key and the accesses of one pass.
    // Kept across board activity; a loop is entered at any of its accesses.
    struct Proven {
      uint32_t block = 0;
      unsigned access = 0;
      uint64_t hash = 0;
      bool valid = false;
    };
    std::array<Proven, kProvenLoops> proven{};
    unsigned proven_next = 0;

    void Prove(uint64_t pass_hash) {
      if (Proved(pass_hash)) return;
      proven[proven_next] = Proven{key_block, key_access, pass_hash, true};
      proven_next = (proven_next + 1) % kProvenLoops;
    }
    bool Proved(uint64_t pass_hash) const {
      for (const Proven& p : proven) {
        if (p.valid && p.block == key_block && p.access == key_access && p.hash == pass_hash) return true;
      }
      return false;
    }

    void Reset(uint64_t now_activity) {
      activity = now_activity;
      quiet = 0;
      anchored = false;
      memory_valid = false;
      have_previous = false;
      hash = 0;
      skip = backoff = 0;
    }
    void BackOff() {
      skip = backoff;
      backoff = std::min(2 * backoff + 1, kMaxBackoff);
      have_previous = false;
    }
  };

  static board::BoardConfig BoardFor(board::BoardConfig config, const EmuOptions& options) {
    config.after_startup = options.clocks_started;  // the image runs its own start-up code
    config.cycles_per_access = 0;  // time comes from the instruction count
    return config;
  }

  static void Check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) throw std::runtime_error(std::string("cannot ") + what + ": " + uc_strerror(err));
  }

  uint32_t ReadReg(int id) {
    uint32_t v = 0;
    uc_reg_read(uc_, id, &v);
    return v;
  }
  void WriteReg(int id, uint32_t v) { uc_reg_write(uc_, id, &v); }
  // Writing PC also sets the Thumb state from bit 0: keep the current state.
  void SetPc(uint32_t pc) { WriteReg(UC_ARM_REG_PC, (ReadReg(UC_ARM_REG_CPSR) & kThumbBit) ? pc | 1 : pc); }

  unsigned InstructionSize() { return thumb_possible_ && (ReadReg(UC_ARM_REG_CPSR) & kThumbBit) ? 2 : 4; }

  // ---- time ----

  // At the CPU clock of the moment: it changes only at a register write,
  // and every access flushes the time before it first.
  void FlushTime() {
    if (done_ > synced_) {
      board_.Advance((done_ - synced_) * kCyclesPerInstruction * board_.CpuClockPeriod());
      synced_ = done_;
    }
  }

  // The instruction count at which the next block must look at the board
  // again: the next board event or the end of the run.
  void ScheduleSync() {
    Cycles now = board_.Now();
    Cycles target = std::min(board_.NextEventTime(), until_);
    const Cycles per_instruction = kCyclesPerInstruction * board_.CpuClockPeriod();
    sync_at_ = target <= now ? done_ : done_ + (target - now + per_instruction - 1) / per_instruction;
  }

  // The firmware is spinning: nothing changes before the next board event.
  void JumpToNextEvent() {
    Cycles target = std::min(board_.NextEventTime(), until_);
    if (target != board::kNever && target > board_.Now()) {
      board_.AdvanceTo(target);
      ++idle_jumps_;
    }
  }

  // ---- blocks ----

  static void OnBlock(uc_engine*, uint64_t address, uint32_t size, void* user) {
    auto& e = *static_cast<Emulator*>(user);
    if (e.stop_ != Stop::kNone) return;  // a stop is on its way: this block does not run
    uint32_t a = static_cast<uint32_t>(address);
    unsigned n = e.thumb_possible_ && (e.ReadReg(UC_ARM_REG_CPSR) & kThumbBit) ? size >> 1 : size >> 2;
    if ((e.done_ >= e.sync_at_ || (a == e.last_block_ && n == 1)) && !e.SlowBlock(a, n)) return;
    if (e.watching_) e.Watch(a, n);
    e.cur_block_ = a;
    e.cur_pre_ = e.done_;
    e.access_in_block_ = 0;
    e.last_block_ = a;
    e.done_ += n;
  }

  // Brings the board up to date in front of a block; false stops emulation
  // there (the block does not run).
  bool SlowBlock(uint32_t address, unsigned n) {
    FlushTime();
    if (split_pending_) {
      RequestStop(Stop::kSplit, address);
      return false;
    }
    const bool spinning =
        !resumed_jump_ && (idle_request_ || (n == 1 && address == last_block_ && IsSelfBranchAt(address)));
    idle_request_ = false;
    resumed_jump_ = false;
    if (board_.Now() >= until_) {
      RequestStop(Stop::kLimit, address);
      return false;
    }
    if (IrqDeliverable()) {
      RequestStop(Stop::kIrq, address);
      return false;
    }
    if (spinning) {
      JumpToNextEvent();
      if (board_.Now() >= until_) {
        parked_ = true;
        parked_activity_ = board_.Activity();
        RequestStop(Stop::kLimit, address);
        return false;
      }
      if (IrqDeliverable()) {
        RequestStop(Stop::kIrq, address);
        return false;
      }
    }
    if (board_.IrqAsserted()) {
      sync_at_ = done_;  // masked: look again after this block
      return true;
    }
    ScheduleSync();
    return true;
  }

  bool IrqDeliverable() { return board_.IrqAsserted() && (ReadReg(UC_ARM_REG_CPSR) & kIrqMask) == 0; }

  bool IsSelfBranchAt(uint32_t address) {
    const bool thumb = thumb_possible_ && (ReadReg(UC_ARM_REG_CPSR) & kThumbBit);
    uint32_t word = 0;
    if (uc_mem_read(uc_, address, &word, thumb ? 2 : 4) != UC_ERR_OK) return false;
    return thumb ? emu::IsThumbSelfBranch(static_cast<uint16_t>(word)) : emu::IsArmSelfBranch(word);
  }

  // Stops emulation in front of the instruction at `resume`.
  void RequestStop(Stop why, uint32_t resume) {
    stop_ = why;
    resume_ = resume;
    uc_emu_stop(uc_);
  }

  void Watch(uint32_t address, unsigned n) {
    if (observer_) observer_(address, done_);
    if (!profiling_) return;
    size_t index;
    if (address - board::kFlashBase < board::kFlashSize) index = (address - board::kFlashBase) / 2;
    else if (address - board::kSramBase < board::kSramSize) index = (board::kFlashSize + address - board::kSramBase) / 2;
    else index = profile_.size() - 1;
    profile_[index] += n;
  }

  // ---- interrupts ----

  // The IRQ exception of an ARM7TDMI: SPSR_irq takes CPSR, the core enters
  // IRQ mode in ARM state with IRQ masked, LR_irq is the address of the next
  // instruction plus 4 (the handler returns with SUBS PC, LR, #4), and
  // execution goes on at the IRQ vector. CPSR is written first, since that
  // switches the banked SP, LR and SPSR.
  void TakeIrq() {
    EnterException(kModeIrq, resume_ + 4, kIrqVector);
    board_.IrqEntered();
  }

  // Exception entry as the core makes it: SPSR of the new mode takes CPSR
  // (written after CPSR, which switches the banked SP, LR and SPSR), ARM
  // state with IRQ masked, LR of the new mode, and the vector.
  void EnterException(uint32_t mode, uint32_t lr, uint32_t vector) {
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
  void TakeDataAbort(bool write) {
    const uint32_t at = LocateAccess(bad_address_, write);
    board_.GuestError(bad_address_, board::Board::RegisterName(bad_address_ & ~3u),
                      write ? "data abort: write to an unassigned address" : "data abort: read from an unassigned address");
    ++data_aborts_;
    EnterException(kModeAbort, at + 8, kDataAbortVector);
  }

  // With a debugger, a data abort first stops the core at the aborting
  // instruction; going on from there unchanged then takes it.
  bool CatchDataAbort(bool write) {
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

  // ---- peripherals ----

  static uint64_t OnMmioRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
    auto& r = *static_cast<Region*>(user);
    Emulator& e = *r.emu;
    uint32_t address = r.base + static_cast<uint32_t>(offset);
    uint64_t before = e.BeforeAccess();
    uint32_t value = e.board_.Read(address, size);
    e.AfterAccess(before, address, value, false);
    return value;
  }

  static void OnMmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
    auto& r = *static_cast<Region*>(user);
    Emulator& e = *r.emu;
    uint32_t address = r.base + static_cast<uint32_t>(offset);
    uint64_t before = e.BeforeAccess();
    const bool was_asserted = e.board_.IrqAsserted();
    e.board_.Write(address, static_cast<uint32_t>(value), size);
    e.AfterAccess(before, address, static_cast<uint32_t>(value), true);
    ++e.writes_;
    // A late-mask request reaches a core that runs with IRQ enabled only.
    if (e.board_.Config().late_mask_irq && (e.ReadReg(UC_ARM_REG_CPSR) & kIrqMask)) e.board_.IrqEntered(false);
    if (!was_asserted && e.board_.IrqAsserted()) e.NoteInterruptDueInBlock();
  }

  // The board catches up to the end of the current block before every
  // access. Returns the activity before the access.
  uint64_t BeforeAccess() {
    FlushTime();
    uint64_t activity = board_.Activity();
    if (activity != idle_.activity) {
      idle_.Reset(activity);
      sync_at_ = 0;
    } else {
      CheckSpinning();
    }
    return activity;
  }

  void AfterAccess(uint64_t before, uint32_t address, uint32_t value, bool write) {
    uint64_t activity = board_.Activity();
    if (activity != before) {
      idle_.Reset(activity);
      sync_at_ = 0;  // an interrupt or a new event may be due: look at the next block
    } else {
      if (write) sync_at_ = 0;
      idle_.hash = Mix(Mix(idle_.hash, (uint64_t{address} << 1) | (write ? 1 : 0)), value);
    }
    ++access_in_block_;
  }

  // A write (an unmask, an end of interrupt) made an interrupt due in the
  // middle of a block, where the CPU would take it at the next instruction;
  // the block may mask it again before it ends (unmask, a few NOPs, mask).
  // Such blocks get a check after every write from then on.
  void NoteInterruptDueInBlock() {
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
  void SplitBlock() {
    split_pending_ = false;
    uc_hook hook;
    if (uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(&Emulator::OnSplitInstruction), this,
                    split_begin_, split_end_) != UC_ERR_OK) {
      return;
    }
    split_hooks_.push_back(hook);
    split_blocks_.push_back(split_begin_);
    uc_ctl_remove_cache(uc_, split_begin_, uint64_t{split_end_} + 1);
  }

  static void OnSplitInstruction(uc_engine*, uint64_t address, uint32_t, void* user) {
    auto& e = *static_cast<Emulator*>(user);
    uint32_t a = static_cast<uint32_t>(address);
    if (e.writes_ == e.writes_checked_ || e.stop_ != Stop::kNone || a == e.cur_block_) return;
    e.writes_checked_ = e.writes_;
    if (!e.board_.IrqAsserted()) return;
    if (e.ReadReg(UC_ARM_REG_CPSR) & kIrqMask) return;
    unsigned isize = e.InstructionSize();
    if (a - e.cur_block_ >= (e.done_ - e.cur_pre_) * isize) return;
    e.done_ = e.cur_pre_ + (a - e.cur_block_) / isize;  // the instructions before this one ran
    e.RequestStop(Stop::kIrq, a);
  }

  void CheckSpinning() {
    IdleTracker& t = idle_;
    if (t.quiet < (options_.quick_idle ? kQuickQuietAccesses : kQuietAccesses)) {
      ++t.quiet;
      return;
    }
    if (!t.anchored || (cur_block_ != t.key_block || access_in_block_ != t.key_access)) {
      if (t.anchored && ++t.since_key < kReanchorAfter) return;
      t.anchored = true;
      t.key_block = cur_block_;
      t.key_access = access_in_block_;
      t.since_key = 0;
      ReadState(&t.regs);
      t.memory_valid = false;
      // Quick: the memory to compare at the next visit is taken now, so
      // the proof needs one pass less.
      if (options_.quick_idle) TakeMemory();
      t.have_previous = false;
      t.hash = 0;
      return;
    }
    t.since_key = 0;
    uint64_t hash = t.hash;
    t.hash = 0;
    if (t.skip > 0) {
      --t.skip;
      t.have_previous = false;
      return;
    }
    std::array<uint32_t, 16> regs;
    ReadState(&regs);
    if (regs != t.regs) {
      t.regs = regs;
      t.memory_valid = false;
      t.BackOff();
      return;
    }
    uint8_t* eth = board_.EthernetRam();
    if (!t.memory_valid) {
      TakeMemory();
      t.have_previous = false;
      return;
    }
    if (std::memcmp(t.memory.data(), sram_.data(), board::kSramSize) != 0 ||
        std::memcmp(t.memory.data() + board::kSramSize, eth, board::kEthRamSize) != 0) {
      t.memory_valid = false;
      t.BackOff();
      return;
    }
    if (t.have_previous && hash == t.previous_hash) {
      t.Prove(hash);
      idle_request_ = true;  // the next block jumps ahead
      sync_at_ = 0;
      return;
    }
    if (t.have_previous) {
      t.BackOff();
      return;
    }
    // Quick: one pass that repeats the state exactly and makes the very
    // accesses of the loop proved spinning at this key before (so what it
    // reads did not change since) is spinning too.
    if (options_.quick_idle && t.Proved(hash)) {
      idle_request_ = true;
      sync_at_ = 0;
      return;
    }
    t.previous_hash = hash;
    t.have_previous = true;
  }

  // The SRAM and Ethernet RAM that the next visit of the key compares.
  void TakeMemory() {
    std::memcpy(idle_.memory.data(), sram_.data(), board::kSramSize);
    std::memcpy(idle_.memory.data() + board::kSramSize, board_.EthernetRam(), board::kEthRamSize);
    idle_.memory_valid = true;
  }

  void ReadState(std::array<uint32_t, 16>* regs) {
    static int ids[16] = {UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2,  UC_ARM_REG_R3,
                          UC_ARM_REG_R4,  UC_ARM_REG_R5,  UC_ARM_REG_R6,  UC_ARM_REG_R7,
                          UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
                          UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR,  UC_ARM_REG_CPSR};
    void* ptrs[16];
    for (int i = 0; i < 16; ++i) ptrs[i] = &(*regs)[i];
    uc_reg_read_batch(uc_, ids, ptrs, 16);
  }

  // ---- faults ----

  static void OnException(uc_engine*, uint32_t intno, void* user) {
    auto& e = *static_cast<Emulator*>(user);
    uint32_t pc = e.ReadReg(UC_ARM_REG_PC);
    unsigned isize = e.InstructionSize();
    // PC is past the instruction that raised it (a SWI has been executed).
    uint32_t at = pc - isize;
    if (at - e.cur_block_ < (e.done_ - e.cur_pre_) * isize) e.done_ = e.cur_pre_ + (at - e.cur_block_) / isize + 1;
    e.fault_kind_ = intno == 1 ? FaultKind::kUndefinedInstruction
                    : intno == 3 || intno == 4 ? FaultKind::kMemory
                                               : FaultKind::kException;
    e.Fault(std::string(ExceptionName(intno)) + " at " + emu::DescribeAddress(e.image_.functions, at), at);
    e.RequestStop(Stop::kFault, at);
  }

  // Records where an access failed; returning false makes emulation stop.
  static bool OnInvalidMemory(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user) {
    auto& e = *static_cast<Emulator*>(user);
    e.bad_address_ = static_cast<uint32_t>(address);
    e.bad_size_ = size;
    return false;
  }

  static void OnMemoryAccess(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
    auto& e = *static_cast<Emulator*>(user);
    if (e.stop_ != Stop::kNone || (size != 2 && size != 4) || (address & (size - 1)) == 0) return;
    const bool write = type == UC_MEM_WRITE;
    uint32_t a = static_cast<uint32_t>(address);
    uint32_t pc = e.LocateAccess(a, write);
    e.fault_kind_ = FaultKind::kAlignment;
    e.Fault(std::string("unaligned ") + (size == 4 ? "word " : "halfword ") + (write ? "store to " : "load from ") +
                Hex(a) + " at " + emu::DescribeAddress(e.image_.functions, pc) +
                " (an ARM7TDMI would " + (write ? "store to the aligned address" : "rotate the aligned word") + ")",
            pc);
    e.RequestStop(Stop::kFault, pc);
  }

  // The instruction of the current block that accessed `address`; also
  // sets the instruction count to the instructions before it.
  uint32_t LocateAccess(uint32_t address, bool write) {
    uint32_t regs[16];
    for (unsigned i = 0; i < 16; ++i) regs[i] = ReadRegister(i);
    unsigned count = static_cast<unsigned>(done_ - cur_pre_);
    int index = -1;
    std::vector<uint8_t> code(4 * count);
    if (InstructionSize() == 4 && !code.empty() && uc_mem_read(uc_, cur_block_, code.data(), code.size()) == UC_ERR_OK) {
      index = emu::FindFaultingInstruction(code.data(), cur_block_, count, regs, address, write);
    }
    if (index < 0) {
      done_ = cur_pre_;
      return cur_block_;
    }
    done_ = cur_pre_ + static_cast<unsigned>(index);
    return cur_block_ + 4 * static_cast<unsigned>(index);
  }

  void MemoryFault(uc_err err) {
    if (faulted_) return;
    fault_kind_ = err == UC_ERR_INSN_INVALID ? FaultKind::kUndefinedInstruction : FaultKind::kMemory;
    const char* size_text = bad_size_ == 1 ? "byte" : bad_size_ == 2 ? "halfword" : "word";
    switch (err) {
      case UC_ERR_READ_UNMAPPED:
      case UC_ERR_WRITE_UNMAPPED:
      case UC_ERR_READ_PROT:
      case UC_ERR_WRITE_PROT: {
        const bool write = err == UC_ERR_WRITE_UNMAPPED || err == UC_ERR_WRITE_PROT;
        const bool unmapped = err == UC_ERR_READ_UNMAPPED || err == UC_ERR_WRITE_UNMAPPED;
        uint32_t pc = LocateAccess(bad_address_, write);
        Fault(std::string("data abort: ") + size_text + (write ? " write to " : " read from ") +
                  (unmapped ? "unmapped address " : "read-only address ") + Hex(bad_address_) + " at " +
                  emu::DescribeAddress(image_.functions, pc),
              pc);
        break;
      }
      case UC_ERR_FETCH_UNMAPPED:
      case UC_ERR_FETCH_PROT: {
        uint32_t target = bad_address_;
        Fault("prefetch abort: jump to " + Hex(target) + (err == UC_ERR_FETCH_UNMAPPED ? " (unmapped)" : " (not code)") +
                  " from the block at " + emu::DescribeAddress(image_.functions, cur_block_),
              target);
        break;
      }
      case UC_ERR_INSN_INVALID: {
        uint32_t pc = ReadReg(UC_ARM_REG_PC);
        unsigned isize = InstructionSize();
        if (pc - cur_block_ < (done_ - cur_pre_) * isize) done_ = cur_pre_ + (pc - cur_block_) / isize;
        uint32_t word = 0;
        uc_mem_read(uc_, pc, &word, isize);
        char text[16];
        std::snprintf(text, sizeof text, isize == 2 ? "0x%04" PRIX32 : "0x%08" PRIX32, word);
        Fault(std::string("undefined instruction ") + text + " at " + emu::DescribeAddress(image_.functions, pc), pc);
        break;
      }
      default:
        Fault(std::string("CPU emulator stopped: ") + uc_strerror(err), ReadReg(UC_ARM_REG_PC));
        break;
    }
  }

  void Fault(const std::string& what, uint32_t pc) {
    if (faulted_) return;
    faulted_ = true;
    fault_pc_ = pc;
    uint32_t cpsr = ReadReg(UC_ARM_REG_CPSR);
    std::string text = what + "\n";
    char line[160];
    std::snprintf(line, sizeof line, "pc %s, %s mode, %s state, IRQ %s, FIQ %s, cpsr %s\n",
                  emu::DescribeAddress(image_.functions, pc).c_str(), ModeName(cpsr),
                  (cpsr & kThumbBit) ? "Thumb" : "ARM", (cpsr & kIrqMask) ? "masked" : "enabled",
                  (cpsr & kFiqMask) ? "masked" : "enabled", Hex(cpsr).c_str());
    text += line;
    static const char* const kNames[] = {"r0", "r1", "r2",  "r3",  "r4",  "r5", "r6", "r7",
                                         "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc"};
    for (unsigned i = 0; i < 16; ++i) {
      uint32_t v = i == 15 ? pc : ReadRegister(i);
      std::snprintf(line, sizeof line, "%-3s %s%s", kNames[i], Hex(v).c_str(), i % 4 == 3 ? "\n" : "  ");
      text += line;
    }
    uint32_t mode = cpsr & kModeMask;
    if (mode != kModeUser && mode != kModeSystem) text += "spsr " + Hex(ReadRegister(17)) + "\n";
    FlushTime();
    std::snprintf(line, sizeof line, "after %" PRIu64 " instructions, board time %" PRIu64 " cycles (%.6f s)",
                  done_, board_.Now(), static_cast<double>(board_.Now()) / board::kCpuHz);
    text += line;
    report_ = text;
  }

  board::Board board_;
  emu::ElfImage image_;
  EmuOptions options_;
  std::vector<uint8_t> sram_;
  uc_engine* uc_ = nullptr;
  std::vector<Region> regions_;
  bool thumb_possible_ = false;

  Cycles until_ = 0;
  uint64_t done_ = 0;     // instructions executed (the current block counted when it starts)
  uint64_t synced_ = 0;   // instructions already turned into board time
  uint64_t sync_at_ = 0;  // a block starting at this count or later looks at the board
  uint64_t cur_pre_ = 0;  // instructions before the current block
  uint32_t cur_block_ = 0, last_block_ = 0xFFFFFFFFu;
  unsigned access_in_block_ = 0;
  Stop stop_ = Stop::kNone;
  uint32_t resume_ = 0;   // where emulation goes on (reset: the vector at 0)
  bool idle_request_ = false;
  bool parked_ = false;           // the last run ended in a jump over a spinning loop
  bool resumed_jump_ = false;     // this run began by going on with that jump
  uint64_t parked_activity_ = 0;
  uint64_t idle_jumps_ = 0;
  uint64_t data_aborts_ = 0;
  bool split_pending_ = false;
  uint32_t split_begin_ = 0, split_end_ = 0;
  std::vector<uint32_t> split_blocks_;
  std::vector<uc_hook> split_hooks_;
  uint64_t writes_ = 0, writes_checked_ = 0;  // peripheral writes, and up to which the split hook looked
  IdleTracker idle_;

  bool profiling_ = false, watching_ = false;
  std::vector<uint64_t> profile_;  // instructions per block start, by halfword of flash then SRAM; last: elsewhere
  BlockObserver observer_;

  bool faulted_ = false;
  FaultKind fault_kind_ = FaultKind::kMemory;  // set where a fault is found, read once faulted_
  uint32_t fault_pc_ = 0;
  std::string report_;
  Stopper stopper_{this};
  std::unique_ptr<emu::DebugCore> debug_;  // none until a debugger asks
  bool debug_stopped_ = false;
  uint32_t caught_abort_pc_ = 0;  // the data abort the debugger was shown, taken when the core goes on
  uint64_t caught_abort_count_ = UINT64_MAX;
  uint32_t bad_address_ = 0;
  int bad_size_ = 4;
};

void Emulator::WriteRegister(unsigned n, uint32_t value) {
  static constexpr int kIds[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,
                                 UC_ARM_REG_R5, UC_ARM_REG_R6, UC_ARM_REG_R7,  UC_ARM_REG_R8,  UC_ARM_REG_R9,
                                 UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR,
                                 UC_ARM_REG_PC, UC_ARM_REG_CPSR, UC_ARM_REG_SPSR};
  if (n >= std::size(kIds)) return;
  DebuggerChanged();
  if (n == 15) {
    resume_ = value & ~1u;
    fault_pc_ = resume_;
    SetPc(resume_);
    return;
  }
  WriteReg(kIds[n], value);
}

void Emulator::Reset() {
  board_.Reset();
  // The Ethernet RAM moved with the board's state.
  uc_mem_unmap(uc_, board::kEthRamBase, board::kEthRamSize);
  Check(uc_mem_map_ptr(uc_, board::kEthRamBase, board::kEthRamSize, UC_PROT_READ | UC_PROT_WRITE,
                       board_.EthernetRam()),
        "map the Ethernet RAM");
  constexpr uint32_t kResetCpsr = 0x13 | kIrqMask | kFiqMask;  // supervisor, ARM state
  WriteReg(UC_ARM_REG_CPSR, kResetCpsr);
  resume_ = 0;
  SetPc(0);
  faulted_ = false;
  report_.clear();
  split_pending_ = false;
  DebuggerChanged();
}

std::vector<BlockCount> Emulator::BlockProfile() const {
  std::vector<BlockCount> blocks;
  for (size_t i = 0; i + 1 < profile_.size(); ++i) {
    if (profile_[i] == 0) continue;
    uint32_t offset = static_cast<uint32_t>(2 * i);
    uint32_t address = offset < board::kFlashSize ? board::kFlashBase + offset : board::kSramBase + offset - board::kFlashSize;
    blocks.push_back(BlockCount{address, profile_[i]});
  }
  return blocks;
}

std::vector<FunctionCount> Emulator::Profile() const {
  std::vector<FunctionCount> counts;
  FunctionCount unknown{"?", 0, profile_.empty() ? 0 : profile_.back()};
  for (const BlockCount& b : BlockProfile()) {
    const emu::Symbol* s = emu::FindFunction(image_.functions, b.address);
    if (s == nullptr) {
      unknown.instructions += b.instructions;
      continue;
    }
    if (counts.empty() || counts.back().address != s->address) counts.push_back(FunctionCount{s->name, s->address, 0});
    counts.back().instructions += b.instructions;
  }
  if (unknown.instructions > 0) counts.push_back(unknown);
  std::stable_sort(counts.begin(), counts.end(),
                   [](const FunctionCount& a, const FunctionCount& b) { return a.instructions > b.instructions; });
  return counts;
}

}  // namespace

std::unique_ptr<EmuTarget> MakeEmulator(const board::BoardConfig& config, const std::string& elf_path,
                                        const EmuOptions& options) {
  return std::make_unique<Emulator>(config, emu::LoadElf(elf_path), options);
}

std::unique_ptr<Target> MakeEmuTarget(const board::BoardConfig& config, const std::string& elf_path) {
  return MakeEmulator(config, elf_path);
}

}  // namespace sim
