// The native target binds the firmware's static state to the process: a
// second one in the same process must be refused, not share that state; a
// reset starts that state over.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "drivers/uart0.h"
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

TEST(NativeTarget, AResetStartsTheFirmwareOverWithItsDataAsLoaded) {
  auto target = sim::MakeNativeTarget(board::BoardConfig{});
  std::string serial;
  target->Board().SetSerialSink([&serial](board::Cycles, uint8_t byte) { serial.push_back(static_cast<char>(byte)); });
  target->RunUntil(board::CyclesFromMillis(500));
  const std::string first = serial;
  ASSERT_NE(first.find("Hello: serwer UDP"), std::string::npos) << first;
  UART0OutDrops.DroppedLines = 7;  // zeroed data, changed since the start
  serial.clear();
  ASSERT_TRUE(target->ResetBoard());
  EXPECT_EQ(UART0OutDrops.DroppedLines, 0u);
  const board::Cycles reset_at = target->Board().Now();
  target->RunUntil(reset_at + board::CyclesFromMillis(500));
  EXPECT_FALSE(target->Faulted()) << target->FaultReport();
  EXPECT_EQ(serial, first) << "the same start-up output again";
}

}  // namespace
