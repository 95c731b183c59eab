// The real image (build/arm/zorilan.elf, or ZORILAN_ELF) under the
// emulator: it boots to its banner and main loop with no fault and no
// unaligned access, and running it in slices changes nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "emufixture.h"

namespace emutest {
namespace {

struct BootResult {
  std::string serial;
  std::vector<board::Cycles> times;
  uint64_t instructions = 0;
  uint64_t irqs = 0;
};

// Boots the image for `end` board cycles, in slices of `slice`.
BootResult Boot(board::Cycles end, board::Cycles slice, const sim::EmuOptions& options = {}) {
  BootResult r;
  auto emu = sim::MakeEmulator(board::BoardConfig{}, ImagePath(), options);
  emu->Board().SetSerialSink([&r](board::Cycles when, uint8_t byte) {
    r.serial.push_back(static_cast<char>(byte));
    r.times.push_back(when);
  });
  for (board::Cycles t = slice; t < end; t += slice) emu->RunUntil(t);
  emu->RunUntil(end);
  EXPECT_FALSE(emu->Faulted()) << emu->FaultReport();
  r.instructions = emu->Instructions();
  r.irqs = emu->Board().GetStats().irqs;
  return r;
}

class EmuImage : public ::testing::Test {
 protected:
  void SetUp() override {
    // These cases are labelled emu: without the image they fail.
    if (!std::ifstream(ImagePath()).good()) FAIL() << "no ARM image at " << ImagePath();
  }
};

TEST_F(EmuImage, BootsToTheBannerWithAlignedAccessesOnly) {
  sim::EmuOptions checked;
  checked.check_alignment = true;
  BootResult r = Boot(board::CyclesFromMillis(2500), board::CyclesFromMillis(2500), checked);
  EXPECT_NE(r.serial.find("Hello: serwer UDP\r\n"), std::string::npos) << r.serial;
  EXPECT_NE(r.serial.find("Moj adres IP=192.168.0.55\r\n"), std::string::npos) << r.serial;
  EXPECT_GT(r.irqs, 100u) << "the timers keep interrupting the main loop";
}

TEST_F(EmuImage, RunningInSlicesGivesTheSameBytesAtTheSameTimes) {
  const board::Cycles end = board::CyclesFromMillis(2000);
  BootResult whole = Boot(end, end);
  BootResult sliced = Boot(end, board::CyclesFromMicros(700));
  EXPECT_EQ(sliced.serial, whole.serial);
  EXPECT_EQ(sliced.times, whole.times);
  EXPECT_EQ(sliced.irqs, whole.irqs);
  EXPECT_EQ(sliced.instructions, whole.instructions);
}

TEST_F(EmuImage, QuickIdleDetectionPrintsTheSameAndServesEveryTick) {
  const board::Cycles end = board::CyclesFromMillis(2000);
  BootResult exact = Boot(end, end);
  sim::EmuOptions quick;
  quick.quick_idle = true;
  BootResult fast = Boot(end, board::CyclesFromMillis(10), quick);
  EXPECT_EQ(fast.serial, exact.serial);
  EXPECT_EQ(fast.irqs, exact.irqs);
  EXPECT_LT(fast.instructions, exact.instructions) << "fewer main-loop passes after each tick";
}

}  // namespace
}  // namespace emutest
