// The realtime pacer: keeps board time level with the host clock. The board
// runs in slices; between them the loop sleeps until the board's next event
// (or a link wakes it), serving nearby events in one wake-up once the links
// have been quiet for a while, and runs on without sleeping for a moment
// after any input or output so an exchange of frames goes at full pace.
// Time spent with the core held by the debugger does not count as board
// time.
#pragma once

#include <cstdint>

#include "board/board.h"

namespace sim {

// Board time run per RunUntil call before the links are looked at again:
// keeps input and output moving while the firmware is busy.
constexpr board::Cycles kSlice = board::CyclesFromMillis(20);
// While idle, board events closer together than this are served in one
// wake-up (the board still sees each at its exact time): the two 4.8 ms
// ticks and the serial line's character times would otherwise wake the
// host hundreds of times a second. 20 ms (about four ticks, fifty wake-ups
// a second) takes a fifth off the emulator's idle load against 10 ms; what
// the board does on its own while nobody talks to it shows up to 20 ms late
// on the host, never out of order.
constexpr int64_t kTimerSlackNs = 20'000'000;
// The slack applies only once the links have been quiet this long, so an
// exchange in progress is served at the board's exact event times.
constexpr int64_t kQuietNs = 200'000'000;
// How long the board runs without sleeping after input or output.
constexpr int64_t kChaseNs = 2'000'000;
// Longest sleep when nothing at all is scheduled.
constexpr int64_t kMaxSleepNs = 1'000'000'000;

// Board cycles and host nanoseconds, exact to the cycle (rounded down),
// without overflow for any run length.
int64_t NanosFromCycles(board::Cycles c);
board::Cycles CyclesFromNanos(int64_t ns);

struct Pacer {
  board::Cycles board0;  // board time when pacing started
  int64_t host0;         // host time then, moved on by the time the core was held
  board::Cycles end;     // end of the run (board::kNever: none)
  int64_t last_io_ns = 0;
  int64_t held_since = -1;  // host time the core was held at, -1 while it runs

  // The board time the host clock stands at.
  board::Cycles HostBoardTime(int64_t now_ns) const { return board0 + CyclesFromNanos(now_ns - host0); }
  // Behind the host clock by more than a slice: catch up before sleeping.
  bool Lagging(board::Cycles board_now, int64_t now_ns) const { return HostBoardTime(now_ns) > board_now + kSlice; }
  // Input or output just happened: run on for a while without sleeping.
  void NoteIo(int64_t now_ns) { last_io_ns = now_ns; }
  bool Chasing(int64_t now_ns) const { return now_ns - last_io_ns < kChaseNs; }
  // The core was held by the debugger from Hold to Resume: that time is
  // taken out of the host clock's count.
  void Hold(int64_t now_ns) {
    if (held_since < 0) held_since = now_ns;
  }
  void Resume(int64_t now_ns) {
    if (held_since >= 0) host0 += now_ns - held_since;
    held_since = -1;
  }
  // How long to sleep (0..kMaxSleepNs) when the board's next event is at
  // `next_event`: until that event's host time, at least the timer slack
  // once the links have been quiet, never past the end of the run.
  int64_t SleepNanos(board::Cycles next_event, int64_t now_ns) const;
};

}  // namespace sim
