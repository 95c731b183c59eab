// Fuzz harness: a sequence of frames, serial characters and time steps.
// The input is a list of records, each led by a tag byte:
//   tag % 4 == 0 or 1  frame:  16-bit big-endian length (modulo 1601), then the bytes
//   tag % 4 == 2       serial: 8-bit length, then the characters (they arrive at line rate)
//   tag % 4 == 3       time:   one byte v; the firmware runs for v x 50 us when v < 128,
//                              else for (v - 127) x 10 ms (at most 3 s of board time per input)
// Frames that follow each other without a time record arrive back to back.
// A record cut short by the end of the input takes what is left.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "tests/support/rig/rig.h"

namespace {

constexpr size_t kMaxRecords = 32;
constexpr size_t kMaxFrame = 1600;
constexpr board::Cycles kMaxTime = board::CyclesFromMillis(3'000);  // per input

board::Cycles Span(uint8_t v) {
  return v < 128 ? v * board::CyclesFromMicros(50) : (v - 127) * board::CyclesFromMillis(10);
}

std::vector<fuzzrig::Record> Parse(const uint8_t* data, size_t size) {
  using Kind = fuzzrig::Record::Kind;
  std::vector<fuzzrig::Record> records;
  board::Cycles time = 0;
  size_t i = 0;
  while (i < size && records.size() < kMaxRecords) {
    const uint8_t tag = data[i++];
    fuzzrig::Record r;
    size_t length = 0;
    switch (tag & 3) {
      case 0:
      case 1:
        if (i + 2 > size) return records;
        r.kind = Kind::kFrame;
        length = ((size_t{data[i]} << 8) | data[i + 1]) % (kMaxFrame + 1);
        i += 2;
        break;
      case 2:
        if (i + 1 > size) return records;
        r.kind = Kind::kSerial;
        length = data[i++];
        break;
      default:
        if (i + 1 > size) return records;
        r.kind = Kind::kAdvance;
        r.span = std::min(kMaxTime - time, Span(data[i++]));
        time += r.span;
        break;
    }
    length = std::min(length, size - i);
    r.bytes.assign(data + i, data + i + length);
    i += length;
    records.push_back(std::move(r));
  }
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzrig::Rig::Get().RunInput(Parse(data, size));
  return 0;
}
