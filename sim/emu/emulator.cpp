// The emulated CPU on the board (see core.h): construction, the memory map
// and hooks, the run loop, registers, reset, and the debugger's view of
// memory and faults.
//
// Regions: flash (read and execute, the image's bytes), SRAM, the Ethernet
// RAM (the board's own bytes, which the controller's descriptor DMA uses)
// as memory; each peripheral range the chip assigns as MMIO. An access
// anywhere else is unmapped and becomes a data abort, as the chip's bus
// answers it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "board/memorymap.h"
#include "sim/emu/core.h"
#include "sim/emu/debug/debugmemory.h"

namespace sim {

namespace emu {

namespace {

// uc_emu_start's stop address: not executable, so the firmware never gets there.
constexpr uint32_t kNoStopAddress = 0xFFFFFFFCu;

board::BoardConfig BoardFor(board::BoardConfig config, const EmuOptions& options) {
  config.after_startup = options.clocks_started;  // the image runs its own start-up code
  config.cycles_per_access = 0;                   // time comes from the instruction count
  return config;
}

void Check(uc_err err, const char* what) {
  if (err != UC_ERR_OK) throw std::runtime_error(std::string("cannot ") + what + ": " + uc_strerror(err));
}

}  // namespace

Core::Core(const board::BoardConfig& config, ElfImage image, const EmuOptions& options)
    : board_(BoardFor(config, options)),
      image_(std::move(image)),
      options_(options),
      sram_(board::kSramSize, 0),
      skip_(options.quick_idle) {
  if (!VectorChecksumValid(image_.flash)) {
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
  skip_.RestartSpin(board_.Activity());
}

Core::~Core() {
  // ZORILAN_EMU_PASS_REPORT=1: what the pass proof did, on stderr.
  const char* report = std::getenv("ZORILAN_EMU_PASS_REPORT");
  if (report != nullptr && std::string(report) == "1") std::fprintf(stderr, "zorilan-emu: %s\n", PassReport().c_str());
  debug_.reset();  // its hooks go with the engine
  if (uc_ != nullptr) uc_close(uc_);
}

void Core::SetUp() {
  // An ARMv4T core, as the ARM7TDMI (the default ARM926 would interwork
  // on loads to PC where an ARM7TDMI does not).
  Check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T), "select the ARMv4T core");
  Check(uc_mem_map_ptr(uc_, board::kFlashBase, board::kFlashSize, UC_PROT_READ | UC_PROT_EXEC, image_.flash.data()),
        "map flash");
  Check(uc_mem_map_ptr(uc_, board::kSramBase, board::kSramSize, UC_PROT_ALL, sram_.data()), "map SRAM");
  SetUpCycles();
  Check(MapEthernetRam(), "map the Ethernet RAM");
  // Only the peripheral ranges the chip assigns: an access elsewhere is
  // unmapped here and becomes the data abort the chip's bus answers with.
  const board::AddressRange* ranges;
  const size_t count = board::PeripheralRanges(board_.Config().chip, &ranges);
  regions_.resize(count);
  for (size_t i = 0; i < count; ++i) {
    regions_[i] = Region{this, ranges[i].base};
    Check(uc_mmio_map(uc_, ranges[i].base, ranges[i].size, &Core::OnMmioRead, &regions_[i], &Core::OnMmioWrite,
                      &regions_[i]),
          "map the peripherals");
  }
  AddHooks();
}

void Core::AddHooks() {
  uc_hook hook;
  Check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Core::OnBlock), this, 1, 0),
        "add the block hook");
  Check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&Core::OnException), this, 1, 0),
        "add the exception hook");
  Check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&Core::OnInvalidMemory), this, 1, 0),
        "add the memory fault hook");
  if (options_.check_alignment) {
    Check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Core::OnMemoryAccess),
                      this, 1, 0),
          "add the alignment hook");
  }
}

void Core::RunUntil(board::Cycles until) {
  until_ = until;
  // Stopped by the limit while spinning, and nothing has happened since
  // (no board activity, no interrupt the core would take): still spinning,
  // so time goes on to the next event without running the loop again (a run
  // in slices then executes what one long run executes).
  if (parked_ && board_.Activity() == parked_activity_ && !IrqDeliverable()) {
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
    RunSlice();
  }
  FlushTime();
  if (faulted_ && debug_) {  // the debugger shows the faulting instruction
    resume_ = fault_pc_;
    SetPc(fault_pc_);
  }
}

// Runs the core until a hook stops it, and acts on why it stopped.
void Core::RunSlice() {
  stop_ = Stop::kNone;
  sync_at_ = 0;  // the first block looks at interrupts and the next event
  uint32_t begin = (ReadReg(UC_ARM_REG_CPSR) & kThumbBit) ? resume_ | 1 : resume_;
  uc_err err = uc_emu_start(uc_, begin, kNoStopAddress, 0, 0);
  if (err == UC_ERR_READ_UNMAPPED || err == UC_ERR_WRITE_UNMAPPED) {
    skip_.DisarmPasses();
    if (CatchDataAbort(err == UC_ERR_WRITE_UNMAPPED)) return;
    TakeDataAbort(err == UC_ERR_WRITE_UNMAPPED);
    if (debug_ && debug_->Stepping()) {  // entering the vector was the step
      debug_->NoteStep();
      debug_stopped_ = true;
    }
    return;
  }
  if (err != UC_ERR_OK) {
    skip_.DisarmPasses();
    MemoryFault(err);
    return;
  }
  HandleStop();
}

void Core::HandleStop() {
  // Inside hooks PC is not always up to date; a stop says where it was.
  if (stop_ != Stop::kNone && stop_ != Stop::kFault) SetPc(resume_);
  // A pass with an exception entry or a split block in it is not one the
  // pass proof follows.
  if (stop_ != Stop::kLimit) skip_.DisarmPasses();
  switch (stop_) {
    case Stop::kIrq:
      // An interrupt that became due while the step's instruction ran is
      // taken by the next step: a step runs one instruction or takes one
      // interrupt, never both (the request stays pending at the VIC).
      if (debug_ && debug_->StepRan(done_)) {
        debug_->NoteStep();
        debug_stopped_ = true;
        break;
      }
      TakeIrq();
      if (debug_ && debug_->Stepping()) {  // taking the interrupt was the step
        debug_->NoteStep();
        debug_stopped_ = true;
      }
      break;
    case Stop::kDebug: debug_stopped_ = true; break;
    case Stop::kReset: ResetCore(board::ResetCause::kWatchdog); break;
    case Stop::kSplit: SplitBlock(); break;
    case Stop::kHooks: InstallHooks(); break;
    case Stop::kLimit: break;
    case Stop::kFault: break;
    case Stop::kNone:
      fault_kind_ = FaultKind::kMemory;
      Fault("jump to " + Hex(ReadReg(UC_ARM_REG_PC)) + ", which holds no code", ReadReg(UC_ARM_REG_PC));
      break;
  }
}

uint32_t Core::ReadReg(int id) {
  uint32_t v = 0;
  uc_reg_read(uc_, id, &v);
  return v;
}

uint32_t Core::ReadRegister(unsigned n) { return n < std::size(kRegisterIds) ? ReadReg(kRegisterIds[n]) : 0; }

void Core::WriteRegister(unsigned n, uint32_t value) {
  if (n >= std::size(kRegisterIds)) return;
  DebuggerChanged();
  if (n == 15) {
    resume_ = value & ~1u;
    fault_pc_ = resume_;
    SetPc(resume_);
    return;
  }
  WriteReg(kRegisterIds[n], value);
}

void Core::SetProfiling(bool on) {
  if (on) profile_.Enable();
  profiling_ = on;
  watching_ = profiling_ || observer_ != nullptr;
}

void Core::SetBlockObserver(BlockObserver observer) {
  observer_ = std::move(observer);
  watching_ = profiling_ || observer_ != nullptr;
}

bool Core::SymbolAddress(const std::string& name, uint32_t* address) const {
  const Symbol* s = FindSymbol(image_.functions, name);
  if (s == nullptr) s = FindSymbol(image_.labels, name);
  if (s != nullptr) *address = s->address;
  return s != nullptr;
}

bool Core::ReadFirmware(const std::string& symbol, uint32_t offset, void* data, size_t length) {
  uint32_t address = 0;
  return SymbolAddress(symbol, &address) && ReadMemory(address + offset, data, length);
}

DebugCore& Core::Debug() {
  if (!debug_) debug_ = std::make_unique<DebugCore>(uc_, &stopper_);
  return *debug_;
}

void Core::ClearFault() {
  if (!faulted_) return;
  faulted_ = false;
  report_.clear();
  resume_ = fault_pc_;
  SetPc(fault_pc_);
}

bool Core::PeekMemory(uint32_t address, uint8_t* data, size_t length) {
  HostAccess host(this);
  return emu::PeekMemory(uc_, board_, address, data, length);
}

bool Core::PokeMemory(uint32_t address, const uint8_t* data, size_t length) {
  DebuggerChanged();
  if (model_) {  // the code may change: decoded blocks go
    model_->Forget();
    cur_cost_ = hooks_pending_ = nullptr;
  }
  HostAccess host(this);
  return emu::PokeMemory(uc_, board_, address, data, length);
}

// The debugger changed registers or memory: what the spinning proof
// compared no longer holds.
void Core::DebuggerChanged() {
  parked_ = false;
  skip_.RestartSpin(board_.Activity());
  skip_.DisarmPasses();
}

void Core::Reset() { ResetCore(board::ResetCause::kExternal); }

// The chip's reset: the board's, and the core at the reset vector in
// supervisor mode with interrupts masked; memory keeps its bytes.
void Core::ResetCore(board::ResetCause cause) {
  board_.Reset(cause);
  hung_ = false;
  // The Ethernet RAM moved with the board's state.
  uc_mem_unmap(uc_, board::kEthRamBase, board::kEthRamSize);
  Check(MapEthernetRam(), "map the Ethernet RAM");
  if (model_) {
    model_->Reset();
    ReadMam();
    pending_entry_ = 0;
  }
  constexpr uint32_t kResetCpsr = 0x13 | kIrqMask | kFiqMask;  // supervisor, ARM state
  WriteReg(UC_ARM_REG_CPSR, kResetCpsr);
  resume_ = 0;
  SetPc(0);
  faulted_ = false;
  report_.clear();
  split_pending_ = false;
  DebuggerChanged();
}

uint64_t Core::Stopper::InstructionsBefore(uint32_t address) {
  unsigned isize = c->InstructionSize();
  return address - c->cur_block_ < (c->done_ - c->cur_pre_) * isize ? c->cur_pre_ + (address - c->cur_block_) / isize
                                                                    : c->done_;
}

void Core::Stopper::StopBefore(uint32_t address) {
  c->CutBlock(static_cast<unsigned>(InstructionsBefore(address) - c->cur_pre_));
  c->RequestStop(Stop::kDebug, address);
}

}  // namespace emu

SettingsRecord ImageSettingsRecord(const std::string& elf_path) {
  const emu::ElfImage image = emu::LoadElf(elf_path);
  SettingsRecord record;
  std::copy_n(image.flash.begin() + kSettingsAddress, record.size(), record.begin());
  return record;
}

std::unique_ptr<EmuTarget> MakeEmulator(const board::BoardConfig& config, const std::string& elf_path,
                                        const EmuOptions& options) {
  emu::ElfImage image = emu::LoadElf(elf_path);
  if (options.settings_record) {
    if (image.flash_used < kSettingsAddress + kSettingsSize) {
      throw std::runtime_error(elf_path + ": the image ends before its settings record at 0x200");
    }
    std::copy(options.settings_record->begin(), options.settings_record->end(), image.flash.begin() + kSettingsAddress);
  }
  return std::make_unique<emu::Core>(config, std::move(image), options);
}

std::unique_ptr<Target> MakeEmuTarget(const board::BoardConfig& config, const std::string& elf_path) {
  return MakeEmulator(config, elf_path);
}

}  // namespace sim
