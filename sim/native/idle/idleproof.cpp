#include "sim/native/idle/idleproof.h"

#include "board/addressmap.h"
#include "board/timer.h"

#include <algorithm>
#include <cstring>

#include "sim/native/idle/firmwarestate.h"

namespace sim::native {

namespace {

// The anchor is the kQuietBeforeAnchor-th access after board activity:
// the first few lie on the way from the event back into the wait. A pass
// that is not back at its anchor within the window has the wrong anchor (it
// lies off the loop), and the window doubles for the next one, from
// kMinWindow up to kMaxWindow accesses, so that short loops are found at
// once and long ones still fit; so has one unlike the pass before
// kMaxMismatches times in a row (it lies on a path the loop takes only
// sometimes).
constexpr unsigned kQuietBeforeAnchor = 4, kMinWindow = 16, kMaxWindow = 1024, kMaxMismatches = 8;
constexpr unsigned kMaxBackoff = 64;
// Stacks deeper than this are not compared (no proof there).
constexpr size_t kMaxStack = 256 * 1024;
// A page that this many comparisons in a row found unchanged is guarded:
// one that changes every few proofs would fault each time instead.
constexpr uint8_t kQuietToGuard = 16;


bool MovesWithTime(uint32_t address, bool write) {
  if (write) return false;
  const uint32_t base = address & ~0x3FFFu, offset = address & 0x3FFFu;
  return (base == board::kTimer0Base || base == board::kTimer1Base) &&
         (offset == board::kTimerTC || offset == board::kTimerPC);
}

uint64_t Mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h;
}

// Compares `live` with `copy` and makes `copy` equal to it; true when they
// were equal already. It works in blocks of 128 bytes (compared without a
// branch per word, so that the compiler can use vector instructions, and
// copied only when they differ), and comes in a version for AVX2 where the
// processor has it: this runs twice whenever the firmware goes back to
// waiting. Firmware memory may be poisoned for AddressSanitizer (free frame
// slots, stack redzones): the loop reads it unchecked (and is left out of
// the undefined-behaviour checks, which would cost more than it), and calls
// no (checked) library function.
// Words at any alignment, read without a library call even unoptimised.
typedef uint64_t __attribute__((may_alias, aligned(1))) Word;

// The runs of kRun bytes from `i` on, each compared without a branch per
// word and copied only when it differs; `i` ends after the last whole run.
// True when every run was equal already.
template <size_t kRun>
ZORILAN_UNCHECKED inline __attribute__((always_inline)) bool CompareAndCopyRuns(uint8_t* copy, const uint8_t* live,
                                                                                size_t size, size_t& i) {
  constexpr size_t kWords = kRun / sizeof(Word);
  bool same = true;
  for (; i + kRun <= size; i += kRun) {
    const Word* from = reinterpret_cast<const Word*>(live + i);
    Word* to = reinterpret_cast<Word*>(copy + i);
    uint64_t diff = 0;
    for (size_t w = 0; w < kWords; ++w) diff |= from[w] ^ to[w];
    if (diff != 0) {
      same = false;
      for (size_t w = 0; w < kWords; ++w) to[w] = from[w];
    }
  }
  return same;
}

// Blocks of 128 bytes, then the rest (and small states whole: the
// registers, short stacks) in blocks of 32, then a word at a time, then the
// last bytes.
ZORILAN_UNCHECKED inline __attribute__((always_inline)) bool CompareAndCopyBlocks(uint8_t* copy, const uint8_t* live,
                                                                                  size_t size) {
  size_t i = 0;
  bool same = CompareAndCopyRuns<128>(copy, live, size, i);
  same = CompareAndCopyRuns<32>(copy, live, size, i) && same;
  same = CompareAndCopyRuns<sizeof(Word)>(copy, live, size, i) && same;
  for (; i < size; ++i) {
    if (copy[i] != live[i]) {
      same = false;
      copy[i] = live[i];
    }
  }
  return same;
}

#if defined(__x86_64__)
ZORILAN_UNCHECKED __attribute__((target("avx2"))) bool CompareAndCopyAvx2(uint8_t* copy, const uint8_t* live,
                                                                          size_t size) {
  return CompareAndCopyBlocks(copy, live, size);
}
#endif

ZORILAN_UNCHECKED bool CompareAndCopyPlain(uint8_t* copy, const uint8_t* live, size_t size) {
  return CompareAndCopyBlocks(copy, live, size);
}

using CompareAndCopyProc = bool (*)(uint8_t*, const uint8_t*, size_t);

CompareAndCopyProc ChooseCompareAndCopy() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return CompareAndCopyAvx2;
#endif
  return CompareAndCopyPlain;
}

const CompareAndCopyProc CompareAndCopy = ChooseCompareAndCopy();

}  // namespace

IdleProof::IdleProof(uintptr_t stack_top) : stack_top_(stack_top) {
  AddRegion(zorilan_fw_data_begin, FirmwareDataSize(), false);
  AddRegion(zorilan_fw_bss_begin, FirmwareBssSize(), false);
  AddRegion(zorilan_fw_pages_begin, FirmwarePagesSize(), true);
  data_copy_.resize(data_bytes_);
}

// A guardable region is compared page by page, each page on its own, and
// what lies outside whole pages as a region of its own.
void IdleProof::AddRegion(uint8_t* begin, size_t size, bool guardable) {
  if (size == 0) return;
  data_bytes_ += size;
  if (!guardable) {
    data_.push_back(Region{begin, size, -1});
    return;
  }
  guard_ = std::make_unique<WriteGuard>(begin, size);
  quiet_.assign(guard_->Pages(), 0);
  uint8_t* const end = begin + size;
  uint8_t* at = begin;
  for (size_t i = 0; i < guard_->Pages(); ++i) {
    uint8_t* const page = guard_->Page(i);
    if (page > at) data_.push_back(Region{at, static_cast<size_t>(page - at), -1});
    data_.push_back(Region{page, guard_->PageSize(), static_cast<long>(i)});
    at = page + guard_->PageSize();
  }
  if (end > at) data_.push_back(Region{at, static_cast<size_t>(end - at), -1});
}

bool IdleProof::ProveFast(bool guard, bool known_anchor) {
  fast_ = known_anchor;
  return guard && guard_ != nullptr && guard_->Activate();
}

void IdleProof::Reset() {
  anchored_ = false;
  since_reset_ = 0;
  window_ = kMinWindow;
  skip_ = backoff_ = 0;
  small_valid_ = data_valid_ = false;
  have_last_pass_ = false;
}

void IdleProof::Anchor(uint64_t point) {
  anchored_ = true;
  anchor_ = point;
  since_anchor_ = 0;
  mismatches_ = 0;
  skip_ = backoff_ = 0;
  hash_ = 0;
  have_last_pass_ = small_valid_ = data_valid_ = false;
}

// One access in four steps: a point to anchor on, the accesses between two
// passes of the anchor, whether the pass that ended there made the same
// accesses as the one before, and whether it left the state as it was.
uint64_t IdleProof::Step(uintptr_t site, uint32_t address, bool write, uint32_t value, const BusEntry& entry,
                         uint64_t now) {
  if (MovesWithTime(address, write)) {
    Reset();
    return 0;
  }
  // The point of the code: the call site with the stack depth (unoptimised
  // builds reach the bus from one helper for every register), and the access.
  const uint64_t point = Mix(Mix(Mix(0, site), entry.frame), (uint64_t{address} << 1) | (write ? 1u : 0u));
  if (!anchored_) {
    TryAnchor(point, entry, now);
    return 0;
  }
  hash_ = Mix(Mix(hash_, point), value);
  if (point != anchor_) {
    AwayFromAnchor(point, now);
    return 0;
  }
  return PassEnded(entry, now);
}

// The first few accesses after board activity lie on the way from the
// event back into the wait; the next one is the anchor, unless a point
// proved waiting before comes first.
void IdleProof::TryAnchor(uint64_t point, const BusEntry& entry, uint64_t now) {
  const bool early = ++since_reset_ < kQuietBeforeAnchor;
  const bool known_anchor = (early || fast_) && KnownAnchor(point);
  if (early && !known_anchor) return;
  Anchor(point);
  anchor_time_ = now;
  // A point proved waiting before is most likely the same loop again: its
  // state is taken now, so that the first pass back at it can prove it.
  if (known_anchor && fast_) TakeState(entry);
}

// An anchor not back within the window lies off the loop: the access now
// is the next try, with twice the window.
void IdleProof::AwayFromAnchor(uint64_t point, uint64_t now) {
  if (++since_anchor_ > window_) {
    window_ = std::min(2 * window_, kMaxWindow);
    Anchor(point);
    anchor_time_ = now;
  }
}

// Back at the anchor: the length of the pass that ended when it proves the
// firmware waiting, else 0.
uint64_t IdleProof::PassEnded(const BusEntry& entry, uint64_t now) {
  const uint64_t pass = hash_, length = now - anchor_time_;
  hash_ = 0;
  since_anchor_ = 0;
  anchor_time_ = now;
  // A pass the anchor has been proved waiting with before needs no second
  // pass to show its sequence: its state is taken at once.
  const bool known = Known(pass, length);
  if (!RepeatsLastPass(pass, length, known)) return 0;
  // A counting loop (its counter on the stack or in a register) repeats its
  // accesses but never its state: after each mismatch of the small state
  // the comparisons pause for twice as many passes, up to kMaxBackoff.
  if (skip_ > 0) {
    --skip_;
    small_valid_ = data_valid_ = false;
    return 0;
  }
  return StateRepeats(entry, pass, length, known);
}

// The pass made the accesses, with the values and in the board time, of
// the one before (or of one proved waiting at this anchor). The anchor is
// given up after kMaxMismatches passes in a row unlike the one before.
bool IdleProof::RepeatsLastPass(uint64_t pass, uint64_t length, bool known) {
  const bool repeats = known || (have_last_pass_ && pass == last_pass_ && length == last_length_);
  last_pass_ = pass;
  last_length_ = length;
  if (!repeats) {
    small_valid_ = data_valid_ = false;
    if (have_last_pass_ && ++mismatches_ > kMaxMismatches) {
      anchored_ = false;  // the next access anchors
      return false;
    }
    have_last_pass_ = true;
    return false;
  }
  have_last_pass_ = true;
  mismatches_ = 0;
  return true;
}

// The registers and the stack first: loop counters live there, and they
// are a few hundred bytes against the data's kilobytes, which are taken
// only once the small state held from one pass to the next (a counting
// loop, restarted after every transfer it waits for, never gets there). A
// known loop takes the data along with the first small snapshot. The
// length of the pass when the state is as at its start, else 0.
uint64_t IdleProof::StateRepeats(const BusEntry& entry, uint64_t pass, uint64_t length, bool known) {
  const bool small_was_valid = small_valid_;
  if (!SameSmallState(entry)) {
    data_valid_ = false;
    if (small_was_valid) {
      backoff_ = backoff_ == 0 ? 1 : std::min(2 * backoff_, kMaxBackoff);
      skip_ = backoff_;
      return 0;
    }
    if (!known || backoff_ != 0) return 0;
  }
  const bool same_data = SameData();
  if (small_was_valid && data_valid_ && same_data && length > 0) {
    Remember(pass, length);
    return length;
  }
  data_valid_ = true;
  return 0;
}

bool IdleProof::KnownAnchor(uint64_t point) const {
  for (const Proven& p : proven_)
    if (p.anchor == point && p.length != 0) return true;
  return false;
}

bool IdleProof::Known(uint64_t pass, uint64_t length) const {
  for (const Proven& p : proven_)
    if (p.anchor == anchor_ && p.pass == pass && p.length == length && p.length != 0) return true;
  return false;
}

void IdleProof::Remember(uint64_t pass, uint64_t length) {
  if (Known(pass, length)) return;
  proven_[next_proven_] = Proven{anchor_, pass, length};
  next_proven_ = (next_proven_ + 1) % proven_.size();
}

void IdleProof::TakeState(const BusEntry& entry) {
  SameSmallState(entry);
  if (!small_valid_) return;
  SameData();
  data_valid_ = true;
}

bool IdleProof::SameSmallState(const BusEntry& entry) {
  if (entry.frame == 0 || entry.frame >= stack_top_ || stack_top_ - entry.frame > kMaxStack) {
    small_valid_ = false;
    return false;
  }
  const size_t stack = stack_top_ - entry.frame;
  const size_t size = sizeof entry.registers + stack;
  if (small_.size() != size) {
    small_.assign(size, 0);
    small_valid_ = false;
  }
  bool same = CompareAndCopy(small_.data(), reinterpret_cast<const uint8_t*>(entry.registers), sizeof entry.registers);
  same = CompareAndCopy(small_.data() + sizeof entry.registers, reinterpret_cast<const uint8_t*>(entry.frame), stack) &&
         same;
  const bool proved = small_valid_ && same;
  small_valid_ = true;
  return proved;
}

// A clean guarded page holds what its copy holds: nobody has written to it
// since it was compared (and copied), and it needs no look.
bool IdleProof::SameData() {
  bool same = true;
  size_t at = 0;
  for (const Region& r : data_) {
    const size_t copy = at;
    at += r.size;
    if (r.page < 0) {
      same = CompareAndCopy(data_copy_.data() + copy, r.begin, r.size) && same;
      continue;
    }
    const size_t page = static_cast<size_t>(r.page);
    if (guard_->Clean(page)) continue;
    const bool unchanged = CompareAndCopy(data_copy_.data() + copy, r.begin, r.size);
    same = unchanged && same;
    if (!guard_->Active()) continue;
    quiet_[page] = unchanged ? static_cast<uint8_t>(quiet_[page] + 1) : 0;
    if (quiet_[page] >= kQuietToGuard) {
      quiet_[page] = 0;
      guard_->Guard(page);
    }
  }
  return same;
}

}  // namespace sim::native
