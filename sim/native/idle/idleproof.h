// The proof that the firmware only waits: it passes one point of its code
// (the anchor: one register access from one call site at one stack depth)
// again and again, and two
// consecutive passes made the same register accesses with the same values
// while the board showed no activity, and the firmware's whole state (its
// .data and .bss, its stack and the registers a call preserves) was the
// same at the end of the pass as at its start. The firmware is then
// deterministic in what the board answers, and the board answers the same
// until its next event: every further pass repeats the last one, with the
// same length in board time, so board time may jump by whole passes to the
// last pass boundary before that event. The firmware then meets the event at
// the very access, and board time, at which it would have met it without the
// jump.
//
// Reads of a timer's counter or prescale counter end a proof: their values
// move with time between board events.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sim/native/idle/writeguard.h"

namespace sim::native {

// What a register access call leaves for the proof: the frame of the bus
// function (the firmware's frames lie above it, up to the stack top) and
// the callee-saved registers as the firmware's code held them.
struct BusEntry {
  static constexpr unsigned kSavedRegisters = 10;
  uintptr_t frame = 0;
  uintptr_t registers[kSavedRegisters] = {};
};

class IdleProof {
 public:
  // `stack_top`: one past the highest address of the firmware's stack.
  explicit IdleProof(uintptr_t stack_top);

  // The board changed: a proof starts afresh.
  void Reset();
  // One access without board activity (an idle point has address 0), made
  // by the time `now`. When it completes a pass that proves the firmware
  // waiting, returns the length of that pass in board time; otherwise 0.
  uint64_t Step(uintptr_t site, uint32_t address, bool write, uint32_t value, const BusEntry& entry, uint64_t now);
  // Board time moved on by whole passes (a jump): the pass under way starts now.
  void Jumped(uint64_t now) { anchor_time_ = now; }

  size_t DataBytes() const { return data_bytes_; }
  // Faster proofs from now on, for tools that run many short waits (the
  // fuzz rig): the firmware's pages of frame memory that stay unchanged are
  // write-protected, and a comparison skips them while nobody writes to
  // them (see WriteGuard); and anchoring on a point proved before takes the
  // state at once, so such a wait is proved one pass sooner (the same board
  // times and output; fewer passes run, so the simulator's own runs and
  // its benchmark keep the slower way). False when the guard cannot be had.
  // `guard` and `known_anchor` leave either part out, to compare.
  bool ProveFast(bool guard = true, bool known_anchor = true);
  uint64_t PagesGuarded() const { return guard_ != nullptr ? guard_->Guards() : 0; }

 private:
  struct Region {
    const uint8_t* begin;
    size_t size;
    long page;  // the guard's page it is, or -1
  };
  void AddRegion(uint8_t* begin, size_t size, bool guardable);
  // The steps of Step().
  void TryAnchor(uint64_t point, const BusEntry& entry, uint64_t now);
  void AwayFromAnchor(uint64_t point, uint64_t now);
  uint64_t PassEnded(const BusEntry& entry, uint64_t now);
  bool RepeatsLastPass(uint64_t pass, uint64_t length, bool known);
  uint64_t StateRepeats(const BusEntry& entry, uint64_t pass, uint64_t length, bool known);
  void Anchor(uint64_t point);
  bool SameSmallState(const BusEntry& entry);
  // Snapshots the small state and the data (the start of a pass to compare).
  void TakeState(const BusEntry& entry);
  bool Known(uint64_t pass, uint64_t length) const;
  bool KnownAnchor(uint64_t point) const;
  void Remember(uint64_t pass, uint64_t length);
  bool SameData();

  uintptr_t stack_top_;
  bool fast_ = false;         // ProveFast()
  std::vector<Region> data_;  // the firmware's .data and .bss
  size_t data_bytes_ = 0;
  bool anchored_ = false;
  uint64_t anchor_ = 0;        // point of the code (site, depth, access)
  unsigned since_reset_ = 0;   // quiet accesses since board activity
  unsigned since_anchor_ = 0;  // accesses since the anchor was last passed
  unsigned window_ = 16;       // accesses within which the anchor must come back
  unsigned mismatches_ = 0;    // passes in a row unlike the one before
  unsigned skip_ = 0;          // alike passes left uncompared (counting loop)
  unsigned backoff_ = 0;
  uint64_t hash_ = 0;  // accesses of the pass under way
  uint64_t last_pass_ = 0;
  uint64_t anchor_time_ = 0;  // board time of the last pass of the anchor
  uint64_t last_length_ = 0;  // board time the pass before took
  bool have_last_pass_ = false;
  // Snapshots taken at the last pass of the anchor, valid only while every
  // pass since repeated the one before.
  std::vector<uint8_t> small_;  // registers and stack
  bool small_valid_ = false;
  std::vector<uint8_t> data_copy_;
  bool data_valid_ = false;
  std::unique_ptr<WriteGuard> guard_;
  std::vector<uint8_t> quiet_;  // compares in a row that found the page unchanged
  // Passes proved waiting, by anchor: the same sequence again is the same
  // loop, so one pass shows it (its state is still compared).
  struct Proven {
    uint64_t anchor = 0, pass = 0, length = 0;
  };
  std::array<Proven, 8> proven_{};
  size_t next_proven_ = 0;
};

}  // namespace sim::native
