// What scenarios read of the firmware's own state on either target, by the
// firmware's names: under the emulator from the image's memory at the
// symbol's address, in the native build from the firmware's variable
// itself. And the main loop's passes as the driver's poll of the receive
// ring marks them.
#pragma once

#include <cstdint>

#include "board/board.h"
#include "drivers/emacdriver.h"
#include "sim/common/target.h"

namespace systest {

// The bridge's serial state.
struct SerialState {
  uint32_t dropped_lines = 0;   // UART0OutDrops.DroppedLines: datagrams never printed
  uint32_t dropped_output = 0;  // UART0OutDrops.DroppedOutput: other output not queued
  uint16_t input_read = 0;      // UART0InpBuffer.RdDataPointer: where the main loop takes the next character
};

class FirmwareView {
 public:
  FirmwareView(sim::Target& target, bool emulated);
  SerialState Serial() const;
  // The driver's counts of what the receive path took and dropped.
  EMACDropCountersRecT DropCounters() const;
  // Off: board time never jumps over waits, every pass runs (both targets).
  void SetIdleJumps(bool on);

 private:
  sim::Target& target_;
  bool emulated_;
  // Image addresses of UART0OutDrops, UART0InpBuffer and EMACDropCounters.
  uint32_t drops_ = 0, input_ = 0, receive_drops_ = 0;
};

// Main-loop passes, each begun by the driver's poll of the receive ring (a
// read of RxProduceIndex). Since the last Reset: the longest board time and
// the most instructions (emulator) between two polls, and the most serial
// characters the main loop took from the input ring between two. The
// lengths are those of a run without idle jumps, in which a pass that waits
// is measured with its wait.
class PassWatch {
 public:
  void AtPoll(board::Cycles when, uint64_t instructions, const FirmwareView& view);
  void Reset() { *this = PassWatch{}; }

  board::Cycles LongestPass() const { return longest_; }
  uint64_t MostInstructions() const { return most_instructions_; }
  unsigned MostCharactersTaken() const { return most_taken_; }
  uint64_t Passes() const { return passes_; }

 private:
  bool seen_ = false;
  board::Cycles last_ = 0;
  uint64_t last_instructions_ = 0;
  uint16_t last_read_ = 0;
  board::Cycles longest_ = 0;
  uint64_t most_instructions_ = 0, passes_ = 0;
  unsigned most_taken_ = 0;
};

}  // namespace systest
