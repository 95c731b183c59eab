#include "sim/native/fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

// ZORILAN_ASAN_RUNTIME: the program runs under AddressSanitizer even where
// this file is built without its instrumentation (the fuzz configuration).
#if defined(__SANITIZE_ADDRESS__) || defined(ZORILAN_ASAN_RUNTIME)
#define FIBER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FIBER_ASAN 1
#endif
#endif

#ifdef FIBER_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#define FIBER_VALGRIND 1
#endif

namespace sim::native {

namespace {

// ASan: announces a switch to the stack [bottom, bottom + size); `save`
// keeps the fake stack of the side being left (nullptr: it ends for good).
void StartSwitch(void** save, const void* bottom, size_t size) {
#ifdef FIBER_ASAN
  __sanitizer_start_switch_fiber(save, bottom, size);
#else
  (void)save, (void)bottom, (void)size;
#endif
}

// ASan: the switch is done; tells where the side switched from lives.
void FinishSwitch(void* fake_stack, const void** from_bottom, size_t* from_size) {
#ifdef FIBER_ASAN
  __sanitizer_finish_switch_fiber(fake_stack, from_bottom, from_size);
#else
  (void)fake_stack, (void)from_bottom, (void)from_size;
#endif
}

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "zorilan: fiber: %s\n", what);
  std::abort();
}

}  // namespace

Fiber::Fiber(size_t stack_size, Entry entry, void* arg) : entry_(entry), arg_(arg) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  size_ = (stack_size + page - 1) / page * page + page;
  // Pages are committed only as the stack grows into them.
  stack_ = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (stack_ == MAP_FAILED) throw std::bad_alloc();
  mprotect(stack_, page, PROT_NONE);  // an overflow faults instead of corrupting memory
#ifdef FIBER_VALGRIND
  valgrind_id_ = VALGRIND_STACK_REGISTER(static_cast<char*>(stack_) + page, static_cast<char*>(stack_) + size_);
#endif
  MakeContext();
}

void Fiber::MakeContext() {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (getcontext(&self_) != 0) Die("getcontext failed");
  self_.uc_stack.ss_sp = static_cast<char*>(stack_) + page;
  self_.uc_stack.ss_size = size_ - page;
  self_.uc_link = nullptr;
  // makecontext passes int arguments only: the record's address in two halves.
  const uintptr_t self = reinterpret_cast<uintptr_t>(this);
  makecontext(&self_, reinterpret_cast<void (*)()>(&Fiber::Start), 2, static_cast<unsigned>(self >> 32),
              static_cast<unsigned>(self & 0xFFFFFFFFu));
}

void Fiber::Restart() {
#ifdef FIBER_ASAN
  // The abandoned frames' red zones would poison the new ones.
  ASAN_UNPOISON_MEMORY_REGION(self_.uc_stack.ss_sp, self_.uc_stack.ss_size);
#endif
  fiber_fake_stack_ = nullptr;
  finished_ = false;
  MakeContext();
}

Fiber::~Fiber() {
#ifdef FIBER_VALGRIND
  VALGRIND_STACK_DEREGISTER(valgrind_id_);
#endif
  munmap(stack_, size_);
}

void Fiber::Start(unsigned high, unsigned low) {
  Fiber& f = *reinterpret_cast<Fiber*>((uintptr_t{high} << 32) | low);
  FinishSwitch(nullptr, &f.caller_stack_, &f.caller_stack_size_);
  f.entry_(f.arg_);
  f.Finish();
}

void Fiber::Resume() {
  if (finished_) return;
  StartSwitch(&caller_fake_stack_, self_.uc_stack.ss_sp, self_.uc_stack.ss_size);
  if (swapcontext(&caller_, &self_) != 0) Die("swapcontext failed");
  FinishSwitch(caller_fake_stack_, nullptr, nullptr);
  while (restart_) {
    restart_ = false;
    Restart();
    StartSwitch(&caller_fake_stack_, self_.uc_stack.ss_sp, self_.uc_stack.ss_size);
    if (swapcontext(&caller_, &self_) != 0) Die("swapcontext failed");
    FinishSwitch(caller_fake_stack_, nullptr, nullptr);
  }
}

void Fiber::Suspend() {
  StartSwitch(&fiber_fake_stack_, caller_stack_, caller_stack_size_);
  if (swapcontext(&self_, &caller_) != 0) Die("swapcontext failed");
  FinishSwitch(fiber_fake_stack_, &caller_stack_, &caller_stack_size_);
}

void Fiber::RestartFromWithin() {
  restart_ = true;
  // nullptr: the fiber's fake stack ends with the frames it leaves.
  StartSwitch(nullptr, caller_stack_, caller_stack_size_);
  swapcontext(&self_, &caller_);
  Die("an abandoned fiber context was resumed");
}

void Fiber::Finish() {
  finished_ = true;
  StartSwitch(nullptr, caller_stack_, caller_stack_size_);
  swapcontext(&self_, &caller_);
  Die("a finished fiber was resumed");
}

}  // namespace sim::native
