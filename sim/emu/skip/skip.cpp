// The two proofs behind the core's one face onto them (see skip.h), and a
// skip's plan applied to the core.
#include "sim/emu/skip/skip.h"

#include "sim/emu/skip/passproof.h"
#include "sim/emu/skip/spinproof.h"

namespace sim::emu {

struct TimeSkip::Proofs {
  explicit Proofs(bool quick_spin) : spin(quick_spin) {}
  SpinProof spin;
  PassProof passes;
};

TimeSkip::TimeSkip(bool quick_spin) : proofs_(std::make_unique<Proofs>(quick_spin)) {}

TimeSkip::~TimeSkip() = default;

void TimeSkip::Mirror() {
  armed_ = proofs_->passes.Armed();
  key_ = proofs_->passes.Key();
  recording_ = proofs_->passes.Recording();
}

void TimeSkip::RestartSpin(uint64_t activity) { proofs_->spin.Reset(activity); }

SpinVerdict TimeSkip::BeforeAccess(uint64_t activity, uint32_t block, unsigned access, SpinCore& core) {
  return proofs_->spin.BeforeAccess(activity, block, access, core);
}

// What the pass proof records, and the key it follows: the block of an
// access that started something on the board.
bool TimeSkip::AfterAccess(uint64_t before, uint64_t activity, uint32_t block, uint32_t address, uint32_t value,
                           unsigned size, bool write) {
  const bool quiet = proofs_->spin.AfterAccess(before, activity, address, value, write);
  if (recording_) proofs_->passes.Access(address, value, size, write);
  if (!quiet) proofs_->passes.NoteActivity(block);
  Mirror();
  return quiet;
}

void TimeSkip::PassBlock(uint32_t address, unsigned instructions) {
  proofs_->passes.Block(address, instructions);
  Mirror();
}

void TimeSkip::DisarmPasses() {
  proofs_->passes.Disarm();
  Mirror();
}

uint64_t TimeSkip::VisitKey(const PassState& now, board::Cycles clock_period, board::Cycles horizon, SkipCore& core) {
  PassProof& p = proofs_->passes;
  const LoopMemory memory{&core, [](void* context, uint32_t address, unsigned size, uint32_t* value) {
                            return static_cast<SkipCore*>(context)->Load(address, size, value);
                          }};
  const uint64_t passes = p.Visit(now, clock_period, horizon, memory);
  Mirror();
  if (passes == 0) return 0;
  // As running the passes would leave things: each register stepped, each
  // stored cell holding what the last pass skipped left there, the profile
  // credited block by block.
  const LoopPlan& plan = p.Plan();
  const auto& steps = p.Steps();
  for (unsigned i = 0; i < 13; ++i) {
    if (steps[i] != 0) core.StepRegister(i, static_cast<uint32_t>(passes) * steps[i]);
  }
  for (size_t i = 0; i < plan.cell_count; ++i) {
    const LoopCell& cell = plan.cells[i];
    core.Store(cell.address, cell.value + static_cast<uint32_t>(passes - 1) * cell.step, cell.size);
  }
  size_t count = 0;
  const LoopBlock* blocks = p.ProvenBlocks(&count);
  for (size_t i = 0; i < count; ++i) core.Credit(blocks[i].address, passes * blocks[i].instructions);
  return passes;
}

uint64_t TimeSkip::PassInstructions() const { return proofs_->passes.Plan().instructions; }

uint64_t TimeSkip::PassCycles() const { return proofs_->passes.PassCycles(); }

void TimeSkip::Skipped(const PassState& after, uint64_t activity) {
  proofs_->spin.Reset(activity);
  proofs_->passes.Skipped(after);
}

std::string TimeSkip::Refusals() const {
  const PassProof& p = proofs_->passes;
  std::string s;
  for (size_t i = 0; i < static_cast<size_t>(PassRefusal::kCount); ++i) {
    const auto why = static_cast<PassRefusal>(i);
    if (p.Refusals(why) != 0) s += std::string(" ") + PassRefusalName(why) + " " + std::to_string(p.Refusals(why));
  }
  for (size_t i = 1; i < static_cast<size_t>(LoopRefusal::kCount); ++i) {
    const auto why = static_cast<LoopRefusal>(i);
    if (p.WalkRefusals(why) != 0)
      s += std::string(" walk-") + LoopRefusalName(why) + " " + std::to_string(p.WalkRefusals(why));
  }
  return s;
}

}  // namespace sim::emu
