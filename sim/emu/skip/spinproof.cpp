// The spinning proof (see spinproof.h).
#include "sim/emu/skip/spinproof.h"

#include <algorithm>
#include <cstring>

namespace sim::emu {

namespace {

uint64_t Mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h;
}

}  // namespace

SpinProof::SpinProof(bool quick) : quick_(quick) {}

void SpinProof::Reset(uint64_t activity) {
  activity_ = activity;
  quiet_ = 0;
  anchored_ = false;
  memory_valid_ = false;
  have_previous_ = false;
  hash_ = 0;
  skip_ = backoff_ = 0;
}

SpinVerdict SpinProof::BeforeAccess(uint64_t activity, uint32_t block, unsigned access, SpinCore& core) {
  if (activity != activity_) {
    Reset(activity);
    return SpinVerdict::kActivity;
  }
  if (quiet_ < (quick_ ? kQuickQuietAccesses : kQuietAccesses)) {
    ++quiet_;
    return SpinVerdict::kNone;
  }
  if (!anchored_ || block != key_block_ || access != key_access_) {
    if (anchored_ && ++since_key_ < kReanchorAfter) return SpinVerdict::kNone;
    Anchor(block, access, core);
    return SpinVerdict::kNone;
  }
  return Visit(core) ? SpinVerdict::kSpinning : SpinVerdict::kNone;
}

bool SpinProof::AfterAccess(uint64_t before, uint64_t activity, uint32_t address, uint32_t value, bool write) {
  if (activity != before) {
    Reset(activity);
    return false;
  }
  hash_ = Mix(Mix(hash_, (uint64_t{address} << 1) | (write ? 1 : 0)), value);
  return true;
}

// The access becomes the key: its registers now are what later visits
// compare. With quick proofs the memory is taken now as well, so the proof
// needs one pass less.
void SpinProof::Anchor(uint32_t block, unsigned access, SpinCore& core) {
  anchored_ = true;
  key_block_ = block;
  key_access_ = access;
  since_key_ = 0;
  core.ReadState(&regs_);
  memory_valid_ = false;
  if (quick_) TakeMemory(core);
  have_previous_ = false;
  hash_ = 0;
}

// A visit of the key: true when the loop is proved spinning.
bool SpinProof::Visit(SpinCore& core) {
  since_key_ = 0;
  const uint64_t hash = hash_;  // the accesses of the pass that ends here
  hash_ = 0;
  if (skip_ > 0) {
    --skip_;
    have_previous_ = false;
    return false;
  }
  return CompareAtKey(core, hash);
}

bool SpinProof::CompareAtKey(SpinCore& core, uint64_t hash) {
  SpinRegisters regs;
  core.ReadState(&regs);
  if (regs != regs_) {
    regs_ = regs;
    memory_valid_ = false;
    BackOff();
    return false;
  }
  if (!memory_valid_) {
    TakeMemory(core);
    have_previous_ = false;
    return false;
  }
  if (!MemoryRepeats(core)) {
    memory_valid_ = false;
    BackOff();
    return false;
  }
  if (have_previous_ && hash == previous_hash_) {
    Prove(hash);
    return true;
  }
  if (have_previous_) {
    BackOff();
    return false;
  }
  // Quick: one pass that repeats the state exactly and makes the very
  // accesses of the loop proved spinning at this key before (so what it
  // reads did not change since) is spinning too.
  if (quick_ && Proved(hash)) return true;
  previous_hash_ = hash;
  have_previous_ = true;
  return false;
}

bool SpinProof::MemoryRepeats(SpinCore& core) const {
  const SpinMemory m = core.Memory();
  return memory_.size() == m.sram_size + m.eth_ram_size && std::memcmp(memory_.data(), m.sram, m.sram_size) == 0 &&
         std::memcmp(memory_.data() + m.sram_size, m.eth_ram, m.eth_ram_size) == 0;
}

// The SRAM and Ethernet RAM that the next visit of the key compares.
void SpinProof::TakeMemory(SpinCore& core) {
  const SpinMemory m = core.Memory();
  memory_.resize(m.sram_size + m.eth_ram_size);  // allocates at the first copy only
  std::memcpy(memory_.data(), m.sram, m.sram_size);
  std::memcpy(memory_.data() + m.sram_size, m.eth_ram, m.eth_ram_size);
  memory_valid_ = true;
}

void SpinProof::Prove(uint64_t pass_hash) {
  if (Proved(pass_hash)) return;
  proven_[proven_next_] = Proven{key_block_, key_access_, pass_hash, true};
  proven_next_ = (proven_next_ + 1) % kProvenLoops;
}

bool SpinProof::Proved(uint64_t pass_hash) const {
  for (const Proven& p : proven_) {
    if (p.valid && p.block == key_block_ && p.access == key_access_ && p.hash == pass_hash) return true;
  }
  return false;
}

void SpinProof::BackOff() {
  skip_ = backoff_;
  backoff_ = std::min(2 * backoff_ + 1, kMaxBackoff);
  have_previous_ = false;
}

}  // namespace sim::emu
