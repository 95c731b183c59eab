// The real image with pass skipping and without: every run gives the same
// instruction count, the same CPU cycles, the same serial bytes at the same
// board times, the same frames at the same times, the same counters and the
// same registers at its end, with the PHY as it comes and with the PHY
// faults whose bounded waits end (or time out) inside a skipped stretch;
// under flat timing and under the cycle model.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "emufixture.h"

namespace emutest {
namespace {

struct Outcome {
  std::vector<std::pair<board::Cycles, uint8_t>> serial;
  std::vector<std::pair<board::Cycles, std::vector<uint8_t>>> frames;
  uint64_t instructions = 0, cycles = 0;
  board::Cycles now = 0;
  board::Stats stats;
  std::array<uint32_t, 17> regs{};
  uint64_t skipped = 0;
};

// An ARP request for the board's address from 192.168.0.1.
std::vector<uint8_t> ArpRequest() {
  return {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00,
          0x01, 0x08, 0x00, 0x06, 0x04, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 192,  168,
          0,    1,    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 192,  168,  0,    55,   0,    0,    0,
          0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
}

struct Scenario {
  board::PhyConfig phy;
  board::Cycles end = 0;
  bool traffic = false;    // ARP requests, typed characters and a cable pull after the banner
  bool waits_out = false;  // a PHY wait of seconds runs in it
};

Outcome RunImage(const Scenario& run, sim::Timing timing, bool skip) {
  Outcome o;
  board::BoardConfig config;
  config.phy = run.phy;
  sim::EmuOptions options;
  options.skip_passes = skip;
  options.timing = timing;
  auto emu = sim::MakeEmulator(config, ImagePath(), options);
  board::Board& b = emu->Board();
  b.SetSerialSink([&o](board::Cycles when, uint8_t byte) { o.serial.emplace_back(when, byte); });
  b.SetEthernetSink([&o](board::Cycles when, const uint8_t* frame, size_t length) {
    o.frames.emplace_back(when, std::vector<uint8_t>(frame, frame + length));
  });
  if (run.traffic) {
    // Boot, then a request and typed characters every 50 ms, with the
    // cable out for a while in the middle.
    const board::Cycles boot = run.end - board::CyclesFromMillis(600);
    emu->RunUntil(boot);
    const std::vector<uint8_t> arp = ArpRequest();
    for (int i = 0; i < 12; ++i) {
      b.EthernetReceive(arp.data(), arp.size());
      b.SerialReceive(reinterpret_cast<const uint8_t*>("ab"), 2);
      if (i == 4) b.SetLink(false);
      if (i == 7) b.SetLink(true);
      emu->RunUntil(boot + board::CyclesFromMillis(50) * static_cast<board::Cycles>(i + 1));
    }
  }
  emu->RunUntil(run.end);
  EXPECT_FALSE(emu->Faulted()) << emu->FaultReport();
  o.instructions = emu->Instructions();
  o.cycles = emu->CpuCycles();
  o.now = b.Now();
  o.stats = b.GetStats();
  for (unsigned i = 0; i < o.regs.size(); ++i) o.regs[i] = emu->ReadRegister(i);
  o.skipped = emu->PassesSkipped();
  return o;
}

struct SkipCase {
  const char* name;
  Scenario run;
};

board::PhyConfig Phy(bool present, bool link, board::Cycles autoneg = board::PhyConfig{}.autoneg_time) {
  board::PhyConfig p;
  p.present = present;
  p.link = link;
  p.autoneg_time = autoneg;
  return p;
}

const SkipCase kCases[] = {
    // Auto-negotiation waited for, then the banner.
    {"boot", {Phy(true, true), board::CyclesFromMillis(2500), false}},
    // No partner: the auto-negotiation and link waits time out at their
    // counts' ends (about 11.7 s of board time together).
    {"nolink", {Phy(true, false), board::CyclesFromMillis(14500), false, true}},
    // Auto-negotiation takes 5 s, inside the bounded wait.
    {"slow_an", {Phy(true, true, board::CyclesFromMillis(5000)), board::CyclesFromMillis(5600), false, true}},
    // No PHY answers: every management read gives 0xFFFF.
    {"absent", {Phy(false, true), board::CyclesFromMillis(2500), false}},
    // The main loop with frames, characters and a cable pull.
    {"traffic", {Phy(true, true), board::CyclesFromMillis(3200), true}},
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class PassSkip : public ::testing::TestWithParam<std::tuple<SkipCase, sim::Timing>> {
 protected:
  void SetUp() override {
    if (!std::ifstream(ImagePath()).good()) FAIL() << "no ARM image at " << ImagePath();
#ifdef ZORILAN_SANITIZED_BUILD
    if (std::get<0>(GetParam()).run.waits_out) {
      GTEST_SKIP() << "waits out the PHY without skips: too slow under the sanitizers (the plain build runs it)";
    }
#endif
  }
};

TEST_P(PassSkip, ChangesNothingTheFirmwareOrItsPeersSee) {
  const Scenario& run = std::get<0>(GetParam()).run;
  const sim::Timing timing = std::get<1>(GetParam());
  const Outcome slow = RunImage(run, timing, false);
  const Outcome fast = RunImage(run, timing, true);
  EXPECT_EQ(slow.skipped, 0u);
  EXPECT_GT(fast.skipped, 0u);  // the case is one where passes are skipped
  EXPECT_FALSE(slow.serial.empty());
  if (run.traffic) {
    EXPECT_FALSE(slow.frames.empty());  // the ARP answers
  }
  EXPECT_EQ(fast.instructions, slow.instructions);
  EXPECT_EQ(fast.cycles, slow.cycles);
  EXPECT_EQ(fast.now, slow.now);
  EXPECT_EQ(fast.serial, slow.serial);
  EXPECT_EQ(fast.frames, slow.frames);
  EXPECT_EQ(fast.regs, slow.regs);
  EXPECT_EQ(0, std::memcmp(&fast.stats, &slow.stats, sizeof slow.stats)) << "Stats differ";
  EXPECT_EQ(fast.stats.irqs, slow.stats.irqs);
}

INSTANTIATE_TEST_SUITE_P(Image, PassSkip,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(sim::Timing::kFlat, sim::Timing::kCycles)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == sim::Timing::kCycles ? "_cycles" : "_flat");
                         });

}  // namespace
}  // namespace emutest
