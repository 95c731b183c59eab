// Write protection of whole pages, so that a comparison of memory with its
// copy can skip the pages nobody wrote since the copy was made.
//
// A guarded page is read-only. The first write to it, by whatever code,
// faults; the process's SIGSEGV handler lifts the protection, notes the page
// as written and returns, and the write goes on as if nothing happened. A
// fault anywhere else goes to the handler that was installed before (a
// sanitizer's report, or the default: the process dies as it would have).
//
// Writes by the kernel into a guarded page (a read() into it, say) fail
// with EFAULT instead of faulting: guarded memory must not be handed to
// system calls that write. A debugger sees the faults as SIGSEGV; that is
// why only the tools that need the speed switch guarding on.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace sim::native {

class WriteGuard {
 public:
  // The pages of [begin, begin + size) that lie whole inside it. At most
  // one guard is active in a process: its pages are the handler's.
  WriteGuard(uint8_t* begin, size_t size);
  ~WriteGuard();
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;

  // Installs the fault handler. False (and no page is ever guarded) when
  // another guard is active or the handler cannot be installed.
  bool Activate();
  bool Active() const { return active_; }

  size_t Pages() const { return pages_; }
  uint8_t* Page(size_t i) const { return first_ + i * page_size_; }
  size_t PageSize() const { return page_size_; }

  // Makes page i read-only: from now on Clean(i) holds until it is written.
  void Guard(size_t i);
  // Page i is guarded and nobody has written to it since Guard(i).
  bool Clean(size_t i) const { return guarded_[i].load(std::memory_order_relaxed) != 0; }
  // Lifts every protection.
  void ReleaseAll();
  // Times a page was guarded, and written to while guarded.
  uint64_t Guards() const { return guards_; }
  uint64_t Faults() const { return faults_; }

  // The fault handler's part: true when `address` lay on a guarded page,
  // which is now writable again.
  bool TakeFault(const void* address);

 private:
  uint8_t* first_ = nullptr;
  size_t pages_ = 0;
  size_t page_size_ = 0;
  bool active_ = false;
  uint64_t guards_ = 0;
  volatile uint64_t faults_ = 0;  // counted in the fault handler
  std::unique_ptr<std::atomic<uint8_t>[]> guarded_;
};

}  // namespace sim::native
