// The native target binds the firmware's static state to the process: a
// second one in the same process must be refused, not share that state.
#include <gtest/gtest.h>

#include <stdexcept>

#include "sim/common/target.h"

namespace {

TEST(NativeTarget, SecondTargetInOneProcessIsRefused) {
  EXPECT_THROW(
      {
        auto first = sim::MakeNativeTarget(board::BoardConfig{});
        auto second = sim::MakeNativeTarget(board::BoardConfig{});
      },
      std::logic_error);
}

}  // namespace
