// Start-up: the banner, the pace of the serial line, and bring-up outcomes
// with the PHY behaving in different ways.
#include <iostream>
#include <tuple>

#include "board/emac.h"
#include "board/sysregs.h"
#include "board/vic.h"
#include "boardconfig.h"
#include "harness.h"

namespace systest {
namespace {

class StartupTest : public SystemTest {};

TEST_P(StartupTest, BannerLeavesByteForByteAtLineRate) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  const std::string banner = ExpectedBanner();
  ASSERT_TRUE(H().WaitSerial(banner.size(), Ms(1000)));
  H().RunFor(Ms(100));
  EXPECT_EQ(H().SerialText(), banner);
  // The banner is longer than the output ring, so the sender keeps the
  // transmitter busy: the characters follow each other one character time
  // apart (10 bits at 9615 baud, divisor 78: 49,920 cycles, about 1.04 ms).
  const std::vector<size_t> off = H().OffPace(0, banner.size());
  EXPECT_TRUE(off.empty()) << off.size() << " characters off pace, first at index " << off.front() << ": "
                           << H().SerialTime(off.front()) - H().SerialTime(off.front() - 1) << " cycles";
  EXPECT_TRUE(H().QuietFor(Ms(10)));
}

// A character typed while the network is still being brought up waits in the
// serial input ring; the first main-loop pass takes it and arms the flush,
// which (with no client yet) ends in the "no destination" message.
TEST_P(StartupTest, CharacterTypedDuringStartUpIsTakenByTheMainLoop) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // The banner has begun: the serial port is set up, the network not yet.
  ASSERT_TRUE(H().WaitSerial(1, Ms(1000)));
  H().Type("s");
  ASSERT_TRUE(H().RunToMainLoop(Ms(30'000)));
  const Cycles main_loop = *H().MainLoopSince();
  ASSERT_EQ(H().CharsTaken().size(), 1u);
  EXPECT_LT(H().CharsTaken().front(), main_loop);
  const size_t banner = ExpectedBanner().size();
  ASSERT_TRUE(H().WaitSerialText(banner, kNoDestMsg, Ms(1000))) << H().SerialText();
  EXPECT_EQ(H().SerialText(banner), kNoDestMsg);
  // Timer0 starts shortly before the main loop: the flush is the 100th tick.
  const Cycles message = H().SerialTime(banner) - CharTime();
  EXPECT_EQ(H().TicksBetween(main_loop, message), kFlushTicks);
}

// As the boot loader's "Go" or a debugger reset leaves the chip: the PLL
// running from the internal oscillator, connected, and the memory
// accelerator on. The start-up takes the PLL down before it programs it (a
// PLLCFG fed while it runs has no effect) and the accelerator off while it
// sets its timing, so the board comes up at 48 MHz with a 4-clock flash
// fetch and prints its banner at line rate.
TEST_P(StartupTest, BootsFromTheClockTheBootLoaderLeaves) {
  board::BoardConfig config = QuickLinkConfig();
  config.after_startup = false;  // the native target then runs the clock start-up too
  config.boot_loader_clock = true;
  ASSERT_NO_FATAL_FAILURE(Boot(config));
  EXPECT_EQ(H().Board().CpuClockPeriod(), 1u);
  EXPECT_EQ(H().Board().Peek(board::kScbBase + board::kScbMAMTIM), 4u);
  EXPECT_EQ(H().Board().Peek(board::kScbBase + board::kScbMAMCR), 2u);
  const std::string banner = ExpectedBanner();
  ASSERT_TRUE(H().WaitSerial(banner.size(), Ms(1000)));
  EXPECT_EQ(H().SerialText(), banner);
  EXPECT_TRUE(H().OffPace(0, banner.size()).empty());
}

// As a boot loader (or the firmware before a debugger reset) may leave the
// VIC: UART0 enabled, its software interrupt pending, its vector pointing
// into the boot block. The reset handler makes it quiet before it unmasks
// IRQ: no interrupt vectors into the boot block, none repeats for ever
// once UART0 is enabled again, and the board boots as from a cold start.
TEST_P(StartupTest, BootsPastTheInterruptsTheBootLoaderLeft) {
  board::BoardConfig config = QuickLinkConfig();
  config.after_startup = false;
  config.boot_loader_clock = true;
  config.boot_loader_vic = true;
  ASSERT_NO_FATAL_FAILURE(Boot(config));
  const std::string banner = ExpectedBanner();
  ASSERT_TRUE(H().WaitSerial(banner.size(), Ms(1000)));
  EXPECT_EQ(H().SerialText(), banner);
  EXPECT_EQ(H().Board().Peek(board::kVicBase + board::kVicSoftInt), 0u);
  // The main loop serves the network and the line.
  H().Send(Host().ArpRequestFor(TheBoard().ip));
  ASSERT_TRUE(H().NextFrame(kReaction)) << "no ARP reply";
  const size_t mark = H().SerialCount();
  H().Type("x");
  EXPECT_TRUE(H().WaitSerialText(mark, kNoDestMsg, kFlushTicks * kTick + Ms(100))) << H().SerialText(mark);
}

// A board whose PHY is strapped to another management address than the one
// the image's settings give (ZORILAN_PHY_ADDRESS, the record's phy_address):
// nobody answers the management transfers, every read gives 0xFFFF. The bring-up waits out the
// PHY's reset, finds no DP83848C, takes the link as up at 10 Mbit/s full
// duplex from that status, and goes on: the banner and the serial side work,
// while the controller's speed mismatches the link the PHY negotiated on
// its own, so the network gets no answer at all.
TEST_P(StartupTest, PhyStrappedToAnotherAddressLeavesTheNetworkSilent) {
  board::BoardConfig config = QuickLinkConfig();
  config.phy.address = BOARD_PHY_ADDRESS == 0 ? 1 : 0;
  ASSERT_NO_FATAL_FAILURE(Start(config));
  ASSERT_TRUE(H().RunToMainLoop(Ms(20'000)));
  EXPECT_GT(*H().MainLoopSince(), Ms(4'000)) << "the PHY's reset wait did not run to its bound";
  ASSERT_TRUE(H().WaitSerial(ExpectedBanner().size(), Ms(1000)));
  EXPECT_EQ(H().SerialText(), ExpectedBanner());
  EXPECT_EQ(H().Board().Peek(board::kEmacBase + board::kEmacSUPP), 0u) << "set for 10 Mbit/s by the status 0xFFFF";
  H().Send(Host().ArpRequestFor(TheBoard().ip));
  EXPECT_TRUE(H().QuietFor(Ms(100))) << "an answer through a PHY nobody configured";
  const size_t mark = H().SerialCount();
  H().Type("x");
  EXPECT_TRUE(H().WaitSerialText(mark, kNoDestMsg, kFlushTicks * kTick + Ms(100))) << H().SerialText(mark);
}

// The PHY's address from the settings record: an image patched for a board
// strapped to 0 brings the network up there, its management transfers to
// address 0; the same image on a board strapped to 1 stays silent.
class PhyAddressTest : public SystemTest {
 protected:
  void BootStrappedTo(unsigned strap) {
    board::BoardConfig config = QuickLinkConfig();
    config.phy.address = strap;
    ASSERT_NO_FATAL_FAILURE(Start(config, PatchedSettingsRecord(GetParam(), {{"phy_address", "0"}})));
    ASSERT_TRUE(H().RunToMainLoop(Ms(20'000)));
    ASSERT_TRUE(H().WaitSerial(ExpectedBanner().size(), Ms(1000)));
    EXPECT_EQ(H().SerialText(), ExpectedBanner());
    EXPECT_EQ(H().Board().Peek(board::kEmacBase + board::kEmacMADR) >> 8, 0u) << "the last transfer's PHY";
  }
};

TEST_P(PhyAddressTest, PatchedAddressReachesThePhyStrappedThere) {
  ASSERT_NO_FATAL_FAILURE(BootStrappedTo(0));
  EXPECT_LT(*H().MainLoopSince(), Ms(2'000)) << "the bring-up waited out a PHY that answers";
  H().Send(Host().ArpRequestFor(TheBoard().ip));
  EXPECT_TRUE(H().NextFrame(kReaction)) << "no ARP reply";
}

TEST_P(PhyAddressTest, PatchedAddressMissesAPhyStrappedElsewhere) {
  ASSERT_NO_FATAL_FAILURE(BootStrappedTo(1));
  EXPECT_GT(*H().MainLoopSince(), Ms(4'000)) << "the PHY's reset wait did not run to its bound";
  H().Send(Host().ArpRequestFor(TheBoard().ip));
  EXPECT_TRUE(H().QuietFor(Ms(100))) << "an answer through a PHY nobody configured";
}

SYSTEM_SCENARIOS(PhyAddressTest);

SYSTEM_SCENARIOS(StartupTest);

// ---- bring-up with different PHY behaviour ----

struct PhyCase {
  const char* name;
  board::PhyConfig phy;
  bool answers;     // a link partner is there, so frames come and go
  bool link_later;  // the partner appears after start-up
  bool waits_out;   // the bring-up runs its waits to the bound (1 to 2 million PHY reads)
};

void PrintTo(const PhyCase& c, std::ostream* os) { *os << c.name; }

board::PhyConfig Phy(bool present, bool link, bool mbit100, bool full_duplex, Cycles autoneg = Ms(100)) {
  board::PhyConfig phy;
  phy.autoneg_time = autoneg;
  phy.present = present;
  phy.link = link;
  phy.partner_100mbit = mbit100;
  phy.partner_full_duplex = full_duplex;
  return phy;
}

// The first case keeps the PHY's own auto-negotiation time (1.5 s); the
// others negotiate in 100 ms, which changes nothing the firmware can see.
const PhyCase kPhyCases[] = {
    {"autoneg_100_full", Phy(true, true, true, true, board::PhyConfig{}.autoneg_time), true, false, false},
    {"autoneg_10_half", Phy(true, true, false, false), true, false, false},
    {"no_link", Phy(true, false, true, true), false, true, true},
    {"absent", Phy(false, false, true, true), false, false, true},
};

class BringUpTest : public TargetCaseTest<PhyCase> {
 protected:
  void SetUp() override {
    TargetCaseTest::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
#ifdef ZORILAN_SANITIZED_BUILD
    if (std::get<1>(GetParam()).waits_out) {
      GTEST_SKIP() << "runs every PHY wait to its bound: too slow under the sanitizers (the plain build runs it)";
    }
#endif
  }
};

// Whatever the PHY does, the bounded waits of the bring-up run out and the
// firmware reaches its main loop: the banner is complete and the bridge
// serves the serial line.
TEST_P(BringUpTest, StartUpCompletesAndMainLoopRuns) {
  const PhyCase& c = std::get<1>(GetParam());
  board::BoardConfig config;
  config.phy = c.phy;
  Harness h(std::get<0>(GetParam()), config);
  ASSERT_TRUE(h.RunToMainLoop(Ms(60'000))) << "no main loop";
  std::cout << "main loop after " << *h.MainLoopSince() / Ms(1) << " ms of board time\n";
  // The waits are bounded by counts of management reads at MDC = 2.4 MHz:
  // with no PHY or no cable the bring-up gives up after about 12 s, not
  // five times that (counts sized for the reset divider's 12 MHz).
  if (c.waits_out) {
    EXPECT_LT(*h.MainLoopSince(), Ms(16'000));
  }
  const std::string banner = ExpectedBanner();
  ASSERT_TRUE(h.WaitSerial(banner.size(), Ms(1000)));
  EXPECT_EQ(h.SerialText(), banner);

  // No client yet: typed characters end in the "no destination" message.
  const size_t mark = h.SerialCount();
  h.Type("x");
  EXPECT_TRUE(h.WaitSerialText(mark, kNoDestMsg, kFlushTicks * kTick + Ms(100))) << h.SerialText(mark);
  EXPECT_EQ(h.SerialText(mark), kNoDestMsg);

  if (c.link_later) {
    // The PHY negotiates on its own once a partner is there; the controller
    // was enabled all along, so frames flow from then on.
    h.Board().SetLink(true);
    h.RunFor(c.phy.autoneg_time + Ms(10));
  }
  if (c.answers || c.link_later) {
    h.Send(Host().ArpRequestFor(TheBoard().ip));
    const auto reply = h.NextFrame(kReaction);
    ASSERT_TRUE(reply) << "no ARP reply";
    const auto arp = ParseBoardArp(*reply, Host().mac);
    ASSERT_TRUE(arp);
    EXPECT_EQ(arp->operation, 2);
  }
  // Among them: every management transfer with MDC within 2.5 MHz.
  EXPECT_EQ(h.Board().GetStats().guest_errors, 0u) << h.Board().GuestErrors().Describe();
}

SYSTEM_CASE_SCENARIOS(BringUpTest, ::testing::ValuesIn(kPhyCases));

}  // namespace
}  // namespace systest
