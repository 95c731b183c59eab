/*
 * Pages are write-protected with mprotect, and the first write to one is caught in a SIGSEGV
 * handler that makes it writable again. One flag per page ties the two sides together: Guard()
 * sets it after protecting the page, and TakeFault(), reached from the handler through the_guard,
 * clears it. A page whose flag is still set is unchanged since it was guarded. Activate() has to
 * succeed first, since Guard() does nothing while the guard is inactive.
 */
#include "sim/native/idle/writeguard.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace sim::native {

namespace {

std::atomic<WriteGuard*> the_guard{nullptr};
struct sigaction previous_action;

// Hands a fault that is not the guard's to the handler installed before.
// The default action is put back and the handler returns: the access faults
// again and the process ends as it would have without the guard.
void PassOn(int signal, siginfo_t* info, void* context) {
  if ((previous_action.sa_flags & SA_SIGINFO) != 0) {
    if (previous_action.sa_sigaction != nullptr) {
      previous_action.sa_sigaction(signal, info, context);
      return;
    }
  } else if (previous_action.sa_handler != SIG_DFL && previous_action.sa_handler != SIG_IGN) {
    previous_action.sa_handler(signal);
    return;
  }
  struct sigaction fatal = {};
  fatal.sa_handler = SIG_DFL;
  sigemptyset(&fatal.sa_mask);
  sigaction(signal, &fatal, nullptr);
}

void OnFault(int signal, siginfo_t* info, void* context) {
  WriteGuard* guard = the_guard.load(std::memory_order_relaxed);
  // SEGV_ACCERR means the page is mapped but forbids the access; a fault on an unmapped address
  // goes straight to PassOn().
  if (guard != nullptr && info != nullptr && info->si_code == SEGV_ACCERR && guard->TakeFault(info->si_addr)) return;
  PassOn(signal, info, context);
}

bool HandlerInPlace() {
  struct sigaction now = {};
  if (sigaction(SIGSEGV, nullptr, &now) != 0) return false;
  return (now.sa_flags & SA_SIGINFO) != 0 && now.sa_sigaction == OnFault;
}

}  // namespace

WriteGuard::WriteGuard(uint8_t* begin, size_t size) {
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return;
  page_size_ = static_cast<size_t>(page);
  const uintptr_t b = reinterpret_cast<uintptr_t>(begin), e = b + size;
  // The start rounds up and the end down: with 4096-byte pages, begin 0x1800 and size 0x3000 give
  // 0x2000 to 0x4000, so two pages.
  const uintptr_t first = (b + page_size_ - 1) / page_size_ * page_size_, last = e / page_size_ * page_size_;
  if (last <= first) return;
  first_ = reinterpret_cast<uint8_t*>(first);
  pages_ = (last - first) / page_size_;
  guarded_ = std::make_unique<std::atomic<uint8_t>[]>(pages_);
  for (size_t i = 0; i < pages_; ++i) guarded_[i].store(0);
}

WriteGuard::~WriteGuard() {
  // Protection is lifted while OnFault is still installed, so no page stays read-only once the
  // earlier handler is back.
  ReleaseAll();
  if (!active_) return;
  sigaction(SIGSEGV, &previous_action, nullptr);
  the_guard.store(nullptr);
}

bool WriteGuard::Activate() {
  if (active_) return true;
  if (pages_ == 0 || the_guard.load() != nullptr) return false;
  struct sigaction action = {};
  action.sa_sigaction = OnFault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGSEGV, &action, &previous_action) != 0) return false;
  the_guard.store(this);
  active_ = true;
  return true;
}

void WriteGuard::Guard(size_t i) {
  if (!active_ || i >= pages_ || Clean(i)) return;
  // Someone else took SIGSEGV over since: a guarded page would then fault
  // into their handler, so nothing is guarded any more.
  if (!HandlerInPlace()) {
    ReleaseAll();
    active_ = false;
    the_guard.store(nullptr);
    return;
  }
  // The flag follows a successful mprotect only: if that fails, the page stays writable and
  // Clean() stays false, so it is still compared.
  if (mprotect(Page(i), page_size_, PROT_READ) != 0) return;
  guarded_[i].store(1, std::memory_order_relaxed);
  ++guards_;
}

void WriteGuard::ReleaseAll() {
  for (size_t i = 0; i < pages_; ++i) {
    if (!Clean(i)) continue;
    mprotect(Page(i), page_size_, PROT_READ | PROT_WRITE);
    guarded_[i].store(0, std::memory_order_relaxed);
  }
}

bool WriteGuard::TakeFault(const void* address) {
  const uintptr_t a = reinterpret_cast<uintptr_t>(address), f = reinterpret_cast<uintptr_t>(first_);
  // The lower bound is tested first because a - f is unsigned and would wrap for an address below
  // the first page.
  if (a < f || a - f >= pages_ * page_size_) return false;
  const size_t i = (a - f) / page_size_;
  if (!Clean(i)) return false;
  if (mprotect(Page(i), page_size_, PROT_READ | PROT_WRITE) != 0) return false;
  guarded_[i].store(0, std::memory_order_relaxed);
  faults_ = faults_ + 1;
  return true;
}

}  // namespace sim::native
