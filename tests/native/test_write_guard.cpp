// The write guard that lets the idle proof skip unchanged pages: a write to
// a guarded page lands and marks the page, pages outside the guard's span
// are never touched, and a fault that is not the guard's reaches the
// handler installed before it; and the idle proof over the firmware's data
// (at rest here: no firmware runs in these tests) sees a write to a
// guarded page of the frame memory.
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sim/native/idle/firmwarestate.h"
#include "sim/native/idle/idleproof.h"
#include "sim/native/idle/writeguard.h"

namespace {

using sim::native::WriteGuard;

// Pages of our own, mapped for the test.
struct Pages {
  explicit Pages(size_t n) : size(n * static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
  }
  ~Pages() {
    if (base != nullptr) munmap(base, size);
  }
  size_t size;
  uint8_t* base;
};

sigjmp_buf escape;
volatile sig_atomic_t foreign_faults = 0;
void ForeignHandler(int, siginfo_t*, void*) {
  foreign_faults = foreign_faults + 1;
  siglongjmp(escape, 1);
}

// Installs ForeignHandler for the test's span and puts back what was there.
struct ForeignHandlerInPlace {
  ForeignHandlerInPlace() {
    foreign_faults = 0;
    struct sigaction action = {};
    action.sa_sigaction = ForeignHandler;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &saved);
  }
  ~ForeignHandlerInPlace() { sigaction(SIGSEGV, &saved, nullptr); }
  struct sigaction saved = {};
};

TEST(WriteGuard, AWriteToAGuardedPageLandsAndMarksOnlyThatPage) {
  ForeignHandlerInPlace foreign;
  Pages pages(4);
  ASSERT_NE(pages.base, nullptr);
  const size_t page = pages.size / 4;
  // The span starts inside page 0 and ends inside page 3: pages 1 and 2 are whole.
  WriteGuard guard(pages.base + 16, pages.size - 32);
  ASSERT_EQ(guard.Pages(), 2u);
  EXPECT_EQ(guard.Page(0), pages.base + page);
  ASSERT_TRUE(guard.Activate());

  guard.Guard(0);
  guard.Guard(1);
  EXPECT_TRUE(guard.Clean(0) && guard.Clean(1));
  EXPECT_EQ(guard.Page(0)[5], 0);  // reading a guarded page is no write
  EXPECT_TRUE(guard.Clean(0));

  guard.Page(1)[100] = 0x5A;
  EXPECT_EQ(guard.Page(1)[100], 0x5A);
  EXPECT_TRUE(guard.Clean(0));
  EXPECT_FALSE(guard.Clean(1));
  guard.Page(1)[101] = 0x5B;  // the page stays open: no second fault
  EXPECT_EQ(guard.Faults(), 1u);

  pages.base[0] = 1;  // outside the whole pages: never guarded
  pages.base[pages.size - 1] = 2;
  EXPECT_EQ(guard.Faults(), 1u);
  EXPECT_EQ(foreign_faults, 0);

  guard.Guard(1);
  EXPECT_TRUE(guard.Clean(1));
  EXPECT_EQ(guard.Guards(), 3u);
  guard.ReleaseAll();
  EXPECT_FALSE(guard.Clean(0) || guard.Clean(1));
  guard.Page(0)[0] = 3;
  EXPECT_EQ(guard.Faults(), 1u);
}

TEST(WriteGuard, AFaultThatIsNotTheGuardsReachesTheHandlerBefore) {
  ForeignHandlerInPlace foreign;
  Pages mine(2), other(1);
  ASSERT_NE(mine.base, nullptr);
  ASSERT_NE(other.base, nullptr);
  ASSERT_EQ(mprotect(other.base, other.size, PROT_READ), 0);
  {
    WriteGuard guard(mine.base, mine.size);
    ASSERT_TRUE(guard.Activate());
    WriteGuard second(other.base, other.size);
    EXPECT_FALSE(second.Activate()) << "one guard at a time owns the handler";
    guard.Guard(0);
    foreign_faults = 0;
    if (sigsetjmp(escape, 1) == 0) {
      *static_cast<volatile uint8_t*>(other.base) = 1;
      ADD_FAILURE() << "the write to a read-only page that is not guarded went through";
    }
    EXPECT_EQ(foreign_faults, 1);
    EXPECT_TRUE(guard.Clean(0));
    EXPECT_EQ(guard.Faults(), 0u);
  }
  // The guard gone, the handler before it is in place again.
  struct sigaction now = {};
  sigaction(SIGSEGV, nullptr, &now);
  EXPECT_EQ(now.sa_sigaction, ForeignHandler);
}

TEST(WriteGuard, NothingIsGuardedOnceAnotherHandlerTookTheSignalOver) {
  Pages pages(1);
  ASSERT_NE(pages.base, nullptr);
  WriteGuard guard(pages.base, pages.size);
  ASSERT_TRUE(guard.Activate());
  {
    ForeignHandlerInPlace foreign;  // installed after the guard's
    guard.Guard(0);
    EXPECT_FALSE(guard.Clean(0));
    EXPECT_FALSE(guard.Active());
    pages.base[0] = 1;
    EXPECT_EQ(foreign_faults, 0);
  }
}

// A wait of two register accesses a pass, 20 cycles each, with all state
// at rest: once its passes are proved the pool's pages are guarded, and a
// byte changed there during a pass keeps that pass from proving anything.
TEST(IdleProofGuard, AWriteToAGuardedPageOfTheFramePoolEndsTheProof) {
  uint8_t stack[64] = {};
  sim::native::IdleProof proof(reinterpret_cast<uintptr_t>(stack + sizeof stack));
  ASSERT_TRUE(proof.ProveFast());
  sim::native::BusEntry entry;
  entry.frame = reinterpret_cast<uintptr_t>(stack);
  uint64_t now = 0;
  auto pass = [&] {
    uint64_t proved = proof.Step(0x1000, 0xE000C014u, false, 0x60, entry, now += 20);
    proved += proof.Step(0x2000, 0xFFFFF014u, true, 0x40, entry, now += 20);
    return proved;
  };
  int passes = 0;
  while (proof.PagesGuarded() == 0 && passes < 200) pass(), ++passes;
  ASSERT_GT(proof.PagesGuarded(), 0u) << "the pool's pages were never guarded";
  EXPECT_EQ(pass(), 40u);
  EXPECT_EQ(pass(), 40u);

  volatile uint8_t* pool = zorilan_fw_pages_begin;
  const uint8_t was = pool[0];
  pool[0] = static_cast<uint8_t>(was ^ 0x10);
  EXPECT_EQ(pass(), 0u) << "a pass over changed frame memory was proved waiting";
  EXPECT_EQ(pass(), 40u) << "the pass after it, unchanged, proves again";
  pool[0] = was;
  EXPECT_EQ(pass(), 0u);
  EXPECT_EQ(pass(), 40u);
}

}  // namespace
