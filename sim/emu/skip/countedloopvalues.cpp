// Compare bounds, the flags of an addition and the condition codes of the
// counted-loop walk (countedloop_priv.h).
#include <algorithm>

#include "sim/emu/skip/countedloop_priv.h"

namespace sim::emu::loopwalk {

namespace {

// Passes j >= 0 for which v + j * step stays short of c (step != 0).
uint64_t PassesShortOf(uint32_t v, uint32_t step, uint32_t c) {
  const int32_t s = static_cast<int32_t>(step);
  const uint64_t magnitude = s > 0 ? static_cast<uint64_t>(s) : static_cast<uint64_t>(-static_cast<int64_t>(s));
  const uint64_t distance = s > 0 ? static_cast<uint32_t>(c - v) : static_cast<uint32_t>(v - c);
  return (distance + magnitude - 1) / magnitude;
}

}  // namespace

uint64_t CompareBound(const Val& counter, uint32_t other) {
  if (counter.step == 0) return UINT64_MAX;  // a value that does not move never changes the flags
  const uint32_t bases[] = {0, kSign, other, 0u - other, other ^ kSign, (0u - other) ^ kSign};
  uint64_t k = UINT64_MAX;
  for (uint32_t p : bases) {
    for (uint32_t d : {0xFFFFFFFFu, 0u, 1u}) k = std::min(k, PassesShortOf(counter.v, counter.step, p + d));
  }
  return k;
}

uint32_t AddFlags(uint32_t a, uint32_t b, uint32_t carry_in, uint32_t* result) {
  const uint64_t wide = uint64_t{a} + b + carry_in;
  const uint32_t r = static_cast<uint32_t>(wide);
  *result = r;
  uint32_t f = (r & kSign) ? kN : 0;
  if (r == 0) f |= kZ;
  if (wide >> 32) f |= kC;
  if (((a ^ r) & (b ^ r)) & kSign) f |= kV;
  return f;
}

}  // namespace sim::emu::loopwalk
