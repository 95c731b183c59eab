/*
 * Converts between board cycles and host nanoseconds, and works out from both clocks how long the
 * run loop may sleep.
 */
#include "sim/common/pacer.h"

#include <algorithm>

namespace sim {
namespace {

constexpr board::Cycles kPerMicro = board::CyclesFromMicros(1);

}  // namespace

int64_t NanosFromCycles(board::Cycles c) {
  // Splitting off whole microseconds avoids forming c * 1000, which could overflow on a long run.
  return static_cast<int64_t>(c / kPerMicro) * 1000 + static_cast<int64_t>(c % kPerMicro * 1000 / kPerMicro);
}

board::Cycles CyclesFromNanos(int64_t ns) {
  if (ns <= 0) return 0;
  return static_cast<board::Cycles>(ns) / 1000 * kPerMicro + static_cast<board::Cycles>(ns % 1000) * kPerMicro / 1000;
}

int64_t Pacer::SleepNanos(board::Cycles next_event, int64_t now_ns) const {
  const board::Cycles next = std::min(next_event, end);
  int64_t wait_ns = next == board::kNever ? kMaxSleepNs : host0 + NanosFromCycles(next - board0) - now_ns;
  wait_ns = std::min(wait_ns, kMaxSleepNs);
  if (now_ns - last_io_ns > kQuietNs) wait_ns = std::max(wait_ns, kTimerSlackNs);
  wait_ns = std::max<int64_t>(wait_ns, 0);
  if (end != board::kNever) {
    // The slack may have moved the wake-up past the end of the run, so cap it again.
    wait_ns = std::min(wait_ns, std::max<int64_t>(0, host0 + NanosFromCycles(end - board0) - now_ns));
  }
  return wait_ns;
}

}  // namespace sim
