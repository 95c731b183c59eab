// Input records for the rig's own tests: a frame on the wire, characters
// typed on the serial line, a wait in board time.
#pragma once

#include <string>

#include "tests/support/rig/rig.h"
#include "tests/support/wire.h"

namespace rigtest {

inline fuzzrig::Record Frame(const wire::Bytes& bytes) {
  fuzzrig::Record r;
  r.bytes = bytes;
  return r;
}

inline fuzzrig::Record Typed(const std::string& text) {
  fuzzrig::Record r;
  r.kind = fuzzrig::Record::Kind::kSerial;
  r.bytes.assign(text.begin(), text.end());
  return r;
}

inline fuzzrig::Record Wait(board::Cycles span) {
  fuzzrig::Record r;
  r.kind = fuzzrig::Record::Kind::kAdvance;
  r.span = span;
  return r;
}

}  // namespace rigtest
