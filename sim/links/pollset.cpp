/*
 * Reads the monotonic clock as one nanosecond count for timer arithmetic.
 */
#include "sim/links/pollset.h"

#include <time.h>

namespace sim::links {

int64_t HostNanos() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace sim::links
