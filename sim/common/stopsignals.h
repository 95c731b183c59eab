// The signals a simulator run answers, for the lifetime of one object:
// SIGINT, SIGTERM and SIGHUP end the run cleanly; SIGUSR1 pulls the
// Ethernet cable and SIGUSR2 plugs it in again, in the order they came.
// SIGPIPE is ignored (a serial client that went away is seen by write()).
//
// The signals stay blocked except while the loop sleeps in Sleep(), so a
// request is never lost between checking for it and sleeping, and the
// handlers run only on the loop's thread; threads started meanwhile inherit
// the blocked mask and never take them. The destructor drops requests still
// pending and puts the previous handlers and mask back.
#pragma once

#include <signal.h>

#include <cstdint>

#include "sim/links/pollset.h"

namespace sim {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Waits on the set's descriptors for at most `timeout_ns` (clipped to
  // 0..), taking the signals meanwhile; the result of ppoll().
  int Sleep(links::PollSet& set, int64_t timeout_ns) const;
  // The signal that asked to stop, 0 if none has.
  int StopRequested() const;
  // Cable requests since the last call, oldest first (true: plug in);
  // requests beyond the queue's size are dropped. Returns how many.
  int TakeCableRequests(bool* plug, int capacity);

  static constexpr int kCableQueue = 16;

 private:
  // Runs the handlers of those of the signals that are pending.
  void TakePending() const;

  sigset_t blocked_;
  sigset_t old_mask_;
  sigset_t sleep_mask_;
  struct sigaction old_actions_[6];
};

}  // namespace sim
