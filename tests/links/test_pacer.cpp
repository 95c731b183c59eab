// The realtime pacer: board cycles against host nanoseconds, and how long
// the run loop sleeps before the board's next event.
#include <gtest/gtest.h>

#include "sim/common/pacer.h"

namespace {

using board::Cycles;
using sim::Pacer;

constexpr int64_t kMs = 1'000'000;

TEST(Pacer, CyclesAndNanosConvertExactly) {
  struct Case {
    Cycles cycles;
    int64_t nanos;
  };
  const Case cases[] = {
      {0, 0},
      {48, 1000},  // 48 MHz: 48 cycles are 1 us
      {1, 20},     // 20.83 ns, rounded down
      {board::kCpuHz, 1'000'000'000},
      {board::kCpuHz * 86'400 * 365 * 100, 86'400'000'000'000 * 365 * 100},  // a century, no overflow
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.nanos, sim::NanosFromCycles(c.cycles)) << c.cycles;
    if (c.cycles % 48 == 0) {
      EXPECT_EQ(c.cycles, sim::CyclesFromNanos(c.nanos)) << c.nanos;
    }
  }
  EXPECT_EQ(0u, sim::CyclesFromNanos(-5));
  EXPECT_EQ(0u, sim::CyclesFromNanos(20));  // less than a cycle
  EXPECT_EQ(1u, sim::CyclesFromNanos(21));
}

// The board started at cycle 1000 when the host clock stood at 5 s.
constexpr Cycles kBoard0 = 1000;
constexpr int64_t kHost0 = 5'000 * kMs;

TEST(Pacer, SleepsUntilTheNextEventWithSlackOnceQuiet) {
  struct Case {
    const char* what;
    Cycles next_event;  // board cycles after kBoard0, or kNever
    Cycles end;         // board cycles after kBoard0, or kNever
    int64_t now;        // host ms after kHost0
    int64_t last_io;    // host ms after kHost0
    int64_t sleep;      // expected, ns
  };
  const Cycles ms = board::CyclesFromMillis(1);
  const Cycles never = board::kNever;
  const Case cases[] = {
      {"event ahead, busy", 30 * ms, never, 10, 5, 20 * kMs},
      {"event ahead, quiet: at least the slack", 13 * ms, never, 10, -500, sim::kTimerSlackNs},
      {"event further ahead than the slack, quiet", 50 * ms, never, 10, -500, 40 * kMs},
      {"event overdue, busy", 5 * ms, never, 10, 5, 0},
      {"event overdue, quiet", 5 * ms, never, 10, -500, sim::kTimerSlackNs},
      {"nothing scheduled", never, never, 10, 5, sim::kMaxSleepNs},
      {"event far off", 5000 * ms, never, 10, 5, sim::kMaxSleepNs},
      {"end before the event", 500 * ms, 40 * ms, 10, 5, 30 * kMs},
      {"end reached, quiet: no slack past the end", never, 10 * ms, 10, -500, 0},
      {"end sooner than the slack", 100 * ms, 14 * ms, 10, -500, 4 * kMs},
  };
  for (const Case& c : cases) {
    Pacer p{kBoard0, kHost0, c.end == never ? never : kBoard0 + c.end};
    p.NoteIo(kHost0 + c.last_io * kMs);
    const Cycles next = c.next_event == never ? never : kBoard0 + c.next_event;
    EXPECT_EQ(c.sleep, p.SleepNanos(next, kHost0 + c.now * kMs)) << c.what;
  }
}

TEST(Pacer, FollowsTheHostClockExceptWhileHeld) {
  Pacer p{kBoard0, kHost0, board::kNever};
  EXPECT_EQ(kBoard0, p.HostBoardTime(kHost0));
  EXPECT_EQ(kBoard0 + board::CyclesFromMillis(30), p.HostBoardTime(kHost0 + 30 * kMs));
  EXPECT_TRUE(p.Lagging(kBoard0, kHost0 + 30 * kMs));   // more than a slice behind
  EXPECT_FALSE(p.Lagging(kBoard0, kHost0 + 20 * kMs));  // exactly a slice

  // Held by the debugger from 30 ms to 530 ms (asked twice while held).
  p.Hold(kHost0 + 30 * kMs);
  p.Hold(kHost0 + 300 * kMs);
  p.Resume(kHost0 + 530 * kMs);
  p.Resume(kHost0 + 600 * kMs);  // not held: changes nothing
  EXPECT_EQ(kBoard0 + board::CyclesFromMillis(40), p.HostBoardTime(kHost0 + 540 * kMs));

  p.NoteIo(kHost0 + 600 * kMs);
  EXPECT_TRUE(p.Chasing(kHost0 + 601 * kMs));
  EXPECT_FALSE(p.Chasing(kHost0 + 600 * kMs + sim::kChaseNs));
}

}  // namespace
