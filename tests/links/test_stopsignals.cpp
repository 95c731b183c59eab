// The run loop's signals: a stop or cable request is taken in the next
// sleep even when a descriptor is ready at once (a device that vanished
// stays ready forever), and requests that came meanwhile are not lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "sim/common/stopsignals.h"

namespace {

// A pipe with a byte in it: ready for reading in every poll.
struct ReadyPipe {
  ReadyPipe() {
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], "x", 1), 1);
  }
  ~ReadyPipe() {
    close(fds[0]);
    close(fds[1]);
  }
  int fds[2] = {-1, -1};
};

TEST(StopSignals, SignalsAreTakenWhileADescriptorIsAlwaysReady) {
  struct Case {
    int sig;
    bool stop;  // a stop request, else a cable request
  };
  for (const Case& c : {Case{SIGTERM, true}, Case{SIGINT, true}, Case{SIGHUP, true}, Case{SIGUSR1, false}}) {
    SCOPED_TRACE(strsignal(c.sig));
    sim::StopSignals signals;
    ReadyPipe ready;
    ASSERT_EQ(raise(c.sig), 0);  // blocked outside Sleep: pending until the loop sleeps
    EXPECT_EQ(signals.StopRequested(), 0);
    sim::links::PollSet set;
    set.Add(ready.fds[0], POLLIN);
    EXPECT_EQ(signals.Sleep(set, 1'000'000'000), 1);
    bool plug[sim::StopSignals::kCableQueue];
    const int cable = signals.TakeCableRequests(plug, sim::StopSignals::kCableQueue);
    EXPECT_EQ(signals.StopRequested(), c.stop ? c.sig : 0);
    EXPECT_EQ(cable, c.stop ? 0 : 1);
  }
}

TEST(StopSignals, ASignalEndsASleepWithNothingReady) {
  sim::StopSignals signals;
  ASSERT_EQ(raise(SIGTERM), 0);
  sim::links::PollSet set;
  EXPECT_EQ(signals.Sleep(set, 5'000'000'000), -1);
  EXPECT_EQ(signals.StopRequested(), SIGTERM);
}

}  // namespace
