// The simulators' run loop: the board runs slice by slice, paced to the
// host clock or as fast as it goes, and between slices the links, the
// debugger, the signals and the terminal's monitor keys are served. The
// board is held (board time stands still, input waits in its link) while
// the debugger has the core stopped or while the serial line waits for its
// first client; the monitor, the debugger and the stop signals are served
// in every state.
#pragma once

#include <cstdint>
#include <vector>

#include "board/board.h"
#include "sim/common/hostlinks.h"
#include "sim/common/options.h"
#include "sim/common/pacer.h"
#include "sim/common/reporter.h"
#include "sim/common/runcontrol.h"
#include "sim/common/stopsignals.h"
#include "sim/common/target.h"

namespace sim {

// What the board produced during a RunUntil, handed to the links after it
// returns. The sinks run inside RunUntil on the loop's own thread (the
// native firmware is a fiber of it, the emulator's core runs on it), so
// the box needs no lock.
struct Outbox {
  struct Frame {
    board::Cycles when;
    std::vector<uint8_t> bytes;
  };
  std::vector<Frame> frames;
  std::vector<uint8_t> serial;
};

// One run: the target on its board, what it is attached to, and the
// loop's bookkeeping.
struct Run {
  const Options& options;
  Target& target;
  board::Board& board;
  RunControl* control;  // nullptr without a debugger
  HostLinks& links;
  const Reporter& report;
  StopSignals& signals;
  const bool realtime;
  Pacer pacer;
  Outbox outbox;
  uint64_t inputs = 0;   // frames and serial chunks handed to the board
  uint64_t outputs = 0;  // frames the board sent
  uint64_t inputs_seen = 0, outputs_seen = 0;
  bool pcap_failed = false;
  std::vector<uint8_t> monitor_keys{};  // typed after Ctrl-], served after the links
  board::Board::PhyLink phy_seen{};     // the PHY as last reported
};

// Connects the board's outputs and the links' inputs; Detach undoes it on
// the board's side (the links may be closed by then).
void Attach(Run& r);
void Detach(Run& r);
// Runs until the run ends, the user or the debugger quits, a stop signal
// comes, the network link fails or the firmware faults; the exit status.
int Loop(Run& r);
// After the loop: the last output goes out, to a peer that takes it (for a
// bounded time).
void Finish(Run& r);
// Runs the board up to `until` (never past the end of the run, not while
// it is held) and hands on what it produced.
void RunTo(Run& r, board::Cycles until);

// monitor.cpp: the terminal's monitor keys, and the board's state changes
// told on stderr.
void ServeMonitorKeys(Run& r);
// Plugs the cable in or pulls it out now (in board time: a realtime board
// catches up with the host first), telling it with `why`.
void SetCable(Run& r, bool plug, const char* why);
// Tells the PHY's changes since the last look: cable (scheduled by --phy),
// link up or down.
void ReportBoardChanges(Run& r);

}  // namespace sim
