// Traffic for the load benchmarks: frames put on the wire at the board
// times they are due, a wire-rate flood that fills every gap between them,
// and the main loop's passes watched while it all runs.
//
// Before each slice of board time (100 us) the feeder offers frames until
// the wire is taken up to the slice's end: those that are due, then flood
// frames. The link model puts every offered frame behind those before it,
// so frames due together (a burst) follow each other with only the gap
// between them, and a frame that falls due during a flood goes on the wire
// behind at most a slice of flood frames. Without the flood a frame is
// offered at its time exactly. The link model's own queue holds 64 frames;
// a slice holds 15 of the shortest, so none is lost there.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

#include "emu/emuboard.h"

namespace bench {

class WireFeed {
 public:
  // `flood`: the frame repeated back to back whenever nothing else is due
  // (empty: no flood).
  WireFeed(sim::EmuTarget& emu, wire::Bytes flood) : emu_(emu), flood_(std::move(flood)) {}

  // `frame` goes on the wire at board time `when` (or behind what the wire
  // holds then). Frames must be added in time order.
  void At(Cycles when, const wire::Bytes& frame) { due_.emplace_back(when, frame); }
  // Runs the board to `until`, feeding the wire; throws if the firmware faults.
  void RunUntil(Cycles until);
  void SetFlood(bool on) { flooding_ = on && !flood_.empty(); }
  uint64_t Flooded() const { return flooded_; }

 private:
  static constexpr Cycles kSlice = 4'800;  // 100 us: 15 minimum-size frames

  sim::EmuTarget& emu_;
  wire::Bytes flood_;
  bool flooding_ = false;
  uint64_t flooded_ = 0;
  std::deque<std::pair<Cycles, wire::Bytes>> due_;
};

// Main-loop passes, each begun by the driver's poll of the receive ring (its
// one read of RxProduceIndex a pass), from Attach until the watch ends: the
// longest board time and the most instructions between two polls. With the
// emulator's idle jumps off (Attach turns them off; the destructor back on)
// every pass runs, so a pass that waited is measured with its wait.
class PassWatch {
 public:
  explicit PassWatch(sim::EmuTarget& emu);
  ~PassWatch();
  PassWatch(const PassWatch&) = delete;
  PassWatch& operator=(const PassWatch&) = delete;

  Cycles Longest() const { return longest_; }
  Cycles LongestAt() const { return longest_at_; }  // board time the longest pass began
  uint64_t MostInstructions() const { return most_instructions_; }
  uint64_t Passes() const { return passes_; }

 private:
  void AtPoll(Cycles when);

  sim::EmuTarget& emu_;
  bool seen_ = false;
  Cycles last_ = 0, longest_ = 0, longest_at_ = 0;
  uint64_t last_instructions_ = 0, most_instructions_ = 0, passes_ = 0;
};

}  // namespace bench
