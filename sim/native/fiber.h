// A fiber: a procedure with a stack of its own that runs on the thread that
// resumes it and hands control back when it suspends (ucontext). The native
// target runs the firmware as one, so the firmware and the scenario that
// drives it share one thread and a switch costs no futex wake-up.
//
// AddressSanitizer follows the switches (sanitizer fiber annotations), and
// valgrind knows the stack.
#pragma once

#include <ucontext.h>

#include <cstddef>
#include <cstdint>

namespace sim::native {

class Fiber {
 public:
  using Entry = void (*)(void* arg);
  Fiber(size_t stack_size, Entry entry, void* arg);
  ~Fiber();
  Fiber(const Fiber&) = delete;
  Fiber& operator=(const Fiber&) = delete;

  // Caller's side: runs the fiber until it suspends. The first call starts it.
  void Resume();
  // Fiber's side: hands control back to the caller of Resume().
  void Suspend();
  // Fiber's side: hands control back for good; the fiber is never resumed.
  [[noreturn]] void Finish();
  // Caller's side, while the fiber is suspended or finished: forgets where
  // it was; the next Resume() starts the entry over on the same stack (the
  // frames it had are abandoned, none of them unwound).
  void Restart();
  // Fiber's side: the same from within the fiber (a chip reset of the
  // program it runs): control goes back to the caller's Resume(), which
  // restarts the fiber and resumes it at once.
  [[noreturn]] void RestartFromWithin();

  // One past the highest address of the fiber's stack.
  uintptr_t StackTop() const { return reinterpret_cast<uintptr_t>(stack_) + size_; }

 private:
  static void Start(unsigned high, unsigned low);
  void MakeContext();

  ucontext_t caller_{}, self_{};
  void* stack_ = nullptr;  // the whole mapping; its lowest page is a guard
  size_t size_ = 0;
  Entry entry_;
  void* arg_;
  unsigned valgrind_id_ = 0;
  bool finished_ = false;
  bool restart_ = false;  // RestartFromWithin() asked the caller's Resume() for it
  // AddressSanitizer: the fake stack of the side switched away from, and the
  // caller's stack as the fiber learns it at every switch in.
  void* caller_fake_stack_ = nullptr;
  void* fiber_fake_stack_ = nullptr;
  const void* caller_stack_ = nullptr;
  size_t caller_stack_size_ = 0;
};

}  // namespace sim::native
