// Interrupt controller reset.
#include <gtest/gtest.h>

#include <vector>

#include "startup/LPC23xx.h"
#include "startup/system.h"
#include "support/testbus.h"

namespace {

TEST(SysInit, EmptiesTheInterruptControllerInOrder) {
  testbus::Reset();
  // Whatever an earlier run left behind.
  for (uint32_t n = 0; n < 32; n++) {
    testbus::Set(VICVectAddrBase + 4 * n, 0x1000 + n);
    testbus::Set(VICVectPriorityBase + 4 * n, n % 16);
  }
  SysInit();

  std::vector<testbus::Access> expected = {
      {true, MEMMAP.Address, 1},
      {true, VICIntEnClr.Address, 0xFFFFFFFF},
      {true, VICVectAddr.Address, 0},
      {true, VICIntSelect.Address, 0},
  };
  for (uint32_t n = 0; n < 32; n++) {
    expected.push_back({true, VICVectAddrBase + 4 * n, 0});
    expected.push_back({true, VICVectPriorityBase + 4 * n, 15});
  }
  EXPECT_EQ(testbus::Writes(), expected);
  EXPECT_EQ(testbus::Writes().size(), testbus::Log().size()) << "nothing is read";
  testbus::Reset();
}

// Before IRQ is unmasked: whatever a boot loader left enabled, pending or in
// service at the VIC.
TEST(QuiesceVIC, DisablesClearsAndEndsInOrder) {
  testbus::Reset();
  QuiesceVIC();
  const std::vector<testbus::Access> expected = {
      {true, VICIntEnClr.Address, 0xFFFFFFFF},
      {true, VICSoftIntClr.Address, 0xFFFFFFFF},
      {true, VICVectAddr.Address, 0},
  };
  EXPECT_EQ(testbus::Log(), expected);
  testbus::Reset();
}

}  // namespace
