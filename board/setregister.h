// A register store that tells whether the value changed: the models report
// changes to the board, which counts them as activity.
#pragma once

namespace board {

template <typename Reg, typename Value>
bool SetRegister(Reg& reg, Value value) {
  const Reg v = static_cast<Reg>(value);
  const bool changed = reg != v;
  reg = v;
  return changed;
}

}  // namespace board
