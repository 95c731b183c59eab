#include "sim/common/stopsignals.h"

#include <poll.h>
#include <time.h>

#include <cstring>

namespace sim {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGPIPE};

volatile sig_atomic_t g_stop_signal = 0;
void OnStopSignal(int sig) { g_stop_signal = sig; }

// Written by the handler (only ever inside ppoll() on the loop's thread),
// read by TakeCableRequests between sleeps.
volatile sig_atomic_t g_cable_plug[StopSignals::kCableQueue];
volatile sig_atomic_t g_cable_count = 0;
void OnCableSignal(int sig) {
  if (g_cable_count < StopSignals::kCableQueue) g_cable_plug[g_cable_count++] = sig == SIGUSR2;
}

}  // namespace

StopSignals::StopSignals() {
  g_stop_signal = 0;
  g_cable_count = 0;
  sigemptyset(&blocked_);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) sigaddset(&blocked_, sig);
  pthread_sigmask(SIG_BLOCK, &blocked_, &old_mask_);
  sleep_mask_ = old_mask_;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) sigdelset(&sleep_mask_, sig);

  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  int i = 0;
  sa.sa_handler = OnStopSignal;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, &old_actions_[i++]);
  sa.sa_handler = OnCableSignal;
  sigaddset(&sa.sa_mask, SIGUSR1);  // one cable handler at a time
  sigaddset(&sa.sa_mask, SIGUSR2);
  for (int sig : {SIGUSR1, SIGUSR2}) sigaction(sig, &sa, &old_actions_[i++]);
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, &old_actions_[i++]);
}

StopSignals::~StopSignals() {
  // Requests that came after the run ended are dropped here, so that
  // unblocking them does not end the process by the default action before
  // the simulator has returned its status.
  const timespec zero{0, 0};
  while (sigtimedwait(&blocked_, nullptr, &zero) > 0) {
  }
  int i = 0;
  for (int sig : kSignals) sigaction(sig, &old_actions_[i++], nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

int StopSignals::Sleep(links::PollSet& set, int64_t timeout_ns) const {
  if (timeout_ns < 0) timeout_ns = 0;
  timespec ts{static_cast<time_t>(timeout_ns / 1'000'000'000), static_cast<long>(timeout_ns % 1'000'000'000)};
  const int ready = ppoll(set.fds.data(), set.fds.size(), &ts, &sleep_mask_);
  // ppoll() runs the handlers only when it returns for a signal: with a
  // descriptor ready (one that stays ready, such as a vanished device,
  // included) a signal that came meanwhile stays pending. It is taken here,
  // so a stop request is never held back by busy links.
  if (ready != 0) TakePending();
  return ready;
}

void StopSignals::TakePending() const {
  sigset_t pending;
  if (sigpending(&pending) != 0) return;
  bool any = false;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) any = any || sigismember(&pending, sig) == 1;
  if (!any) return;
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, &sleep_mask_, &mask);  // the handlers run here
  pthread_sigmask(SIG_SETMASK, &mask, nullptr);
}

int StopSignals::StopRequested() const { return g_stop_signal; }

int StopSignals::TakeCableRequests(bool* plug, int capacity) {
  int n = 0;
  for (int i = 0; i < g_cable_count && n < capacity; i++) plug[n++] = g_cable_plug[i] != 0;
  g_cable_count = 0;
  return n;
}

}  // namespace sim
