// The proof that the firmware is spinning: nothing it does before the next
// board event can change anything, so board time may jump to that event.
//
// What it watches: the peripheral accesses of the core, one call before and
// one after each. An access is named by its key: the block it is made in
// and its number within that block. After a few accesses with no board
// activity one access becomes the candidate key; at each later visit of the
// key the proof compares
//   - the core registers (r0-r12, sp, lr, cpsr) with those at the candidate,
//   - the SRAM and the Ethernet RAM with a copy taken at an earlier visit,
//   - the addresses, directions and values of the register accesses since
//     the last visit (a hash) with those of the pass before.
// The first visit after the candidate takes the copy of the memory (quick
// proofs take it at the candidate itself), the next keeps the pass's access
// hash, and the one after that proves the loop spinning if everything is
// equal again: three visits, two with quick proofs. Board activity at any
// access starts the proof over. A candidate not seen again within
// kReanchorAfter accesses is replaced; failed comparisons back off (skip
// up to kMaxBackoff visits) so a busy loop does not pay a full memory
// compare at every pass.
//
// Lines out: a verdict from BeforeAccess (kSpinning: jump at the next
// block; kActivity: the board did something, look at it at the next block)
// and from AfterAccess (false: the access itself made activity).
//
// Not compared: flash (read-only to the core) and the peripherals' own
// state, which shows only through the values read (the access hash) and
// the board's activity counter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/emu/skip/skip.h"

namespace sim::emu {

class SpinProof {
 public:
  // An access becomes a candidate after kQuietAccesses accesses without
  // board activity (kQuickQuietAccesses with quick proofs); a candidate not
  // seen again within kReanchorAfter is replaced; failed comparisons back
  // off up to kMaxBackoff visits.
  static constexpr unsigned kQuietAccesses = 8, kQuickQuietAccesses = 1, kReanchorAfter = 256, kMaxBackoff = 1023;
  // Keys of loops proved spinning that a quick proof remembers.
  static constexpr size_t kProvenLoops = 8;

  // `quick`: the candidate is taken after one quiet access and the memory
  // from its first visit on, and one pass suffices when its accesses are
  // those of a pass of a loop proved spinning at the same key before.
  explicit SpinProof(bool quick);

  // Starts over: the board's activity counter is now `activity`.
  void Reset(uint64_t activity);
  // In front of the access numbered `access` within the block at `block`.
  SpinVerdict BeforeAccess(uint64_t activity, uint32_t block, unsigned access, SpinCore& core);
  // After it: `before` is the activity BeforeAccess saw. False when the
  // access made board activity (the proof started over).
  bool AfterAccess(uint64_t before, uint64_t activity, uint32_t address, uint32_t value, bool write);

 private:
  struct Proven {
    uint32_t block = 0;
    unsigned access = 0;
    uint64_t hash = 0;
    bool valid = false;
  };

  bool Visit(SpinCore& core);
  bool CompareAtKey(SpinCore& core, uint64_t hash);
  void Anchor(uint32_t block, unsigned access, SpinCore& core);
  bool MemoryRepeats(SpinCore& core) const;
  void TakeMemory(SpinCore& core);
  void Prove(uint64_t pass_hash);
  bool Proved(uint64_t pass_hash) const;
  void BackOff();

  bool quick_;
  uint64_t activity_ = 0;
  unsigned quiet_ = 0;
  bool anchored_ = false;
  uint32_t key_block_ = 0;
  unsigned key_access_ = 0;
  unsigned since_key_ = 0;
  SpinRegisters regs_{};
  bool memory_valid_ = false;
  std::vector<uint8_t> memory_;  // SRAM, then the Ethernet RAM
  uint64_t hash_ = 0, previous_hash_ = 0;
  bool have_previous_ = false;
  unsigned skip_ = 0, backoff_ = 0;
  // The last loops proved spinning: key and the accesses of one pass. Kept
  // across board activity; a loop is entered at any of its accesses.
  std::array<Proven, kProvenLoops> proven_{};
  unsigned proven_next_ = 0;
};

}  // namespace sim::emu
