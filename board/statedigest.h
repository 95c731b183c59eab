// A digest of a peripheral model's firmware-visible state: what a later
// register access or event could depend on. Two digests that are equal say
// (but for a hash collision, 2^-64) that the models would answer every
// later access alike. Times of pending events go in as absolute board
// times; counters that only follow board time (a timer's TC and PC) are
// left out by the models, so a caller that relies on the digest must not
// let the firmware read them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace board {

struct StateDigest {
  uint64_t hash = 0xCBF29CE484222325ull;

  void Add(uint64_t v) {
    hash ^= v + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2);
    hash *= 0x100000001B3ull;
  }
  void AddBytes(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint64_t word = 0;
    for (; length >= 8; length -= 8, p += 8) {
      std::memcpy(&word, p, 8);
      Add(word);
    }
    word = 0;
    std::memcpy(&word, p, length);
    Add(word ^ (uint64_t{length} << 56));
  }
};

}  // namespace board
