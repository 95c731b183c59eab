// MAC and PHY bring-up: the register sequence, the PHY identification and
// speed mode, duplex and speed from the PHY status, and the bounded waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "drivers/emac_priv.h"
#include "startup/LPC23xx.h"
#include "support/testbus.h"
#include "tests/firmware/drivers_phy.h"

namespace {

using drivers_test::Event;
using drivers_test::Idle;
using drivers_test::Never;
using drivers_test::PhyModel;
using drivers_test::PR;
using drivers_test::PW;
using drivers_test::W;

// Six different bytes, so a swap or a wrong shift shows up in the station address registers. The
// bring-up sequence expects them packed in pairs with the earlier byte high: 0x0814, 0x1622,
// 0x282D.
const UCHAR kMac[6] = {0x08, 0x14, 0x16, 0x22, 0x28, 0x2D};
// Poll limit shared by the reset wait and the link wait: 1048576 / 5 rounds down to 209715 reads.
// It has to match the driver's own bound, since two tests compare read counts with it exactly.
constexpr uint32_t kPhyWaitLoops = 0x100000 / 5;

// The register bus is global, so it is cleared on both sides of a test. Tests that loop over cases
// must repeat this themselves: reset the bus, assign a fresh PhyModel, change its settings, then
// call Run.
class BringUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbus::Reset();
    // The bring-up may only add bit 30 here: the expected write is 0x44280FDE, with the other bits
    // kept.
    testbus::Set(PCONP.Address, 0x04280FDE);  // as the reset handler leaves it
    // The low byte AA must become A5. The last four bits go from 1010 to 0101, so the driver has
    // to clear old bits as well as set new ones, and leave the upper half alone.
    testbus::Set(PINSEL3.Address, 0xFFFF00AA);
  }
  void TearDown() override { testbus::Reset(); }

  // The model is installed before the driver starts, because the driver polls the PHY during this
  // call. Settings in phy therefore have to be made before Run.
  PtrEMACInstanceRecT Run(EtherSpeedMode mode = Mode_AutoNeg) {
    phy.Install();
    return InitPHYLayerInstance(kMac, mode);
  }
  // The BMCR writes after the reset write.
  std::vector<Event> ModeWrites() const {
    // The reset write is checked and dropped here, so callers compare just the writes that choose
    // a mode. An empty result means the PHY was reset but never configured.
    std::vector<Event> writes = phy.Only(Event::PhyWrite);
    EXPECT_FALSE(writes.empty());
    EXPECT_EQ(writes.front(), PW(DP83848_BMCR, DP83848_BMCR_Reset));
    return std::vector<Event>(writes.begin() + 1, writes.end());
  }
  // Equal reads in a row are held as one event with a count, so the counts are summed. BMSR read
  // as 0x7809 twice and then 0x7829 gives 3, not 2.
  uint32_t Reads(uint32_t reg) const {
    uint32_t n = 0;
    for (const Event& e : phy.Only(Event::PhyRead))
      if (e.where == reg) n += e.count;
    return n;
  }

  // With its defaults the model leaves reset on the third BMCR read, completes auto-negotiation on
  // the third BMSR read and reports link on the third STS read.
  PhyModel phy;
};

TEST_F(BringUpTest, RecognisedPhyWithAutoNegotiationRunsTheWholeSequenceInOrder) {
  PtrEMACInstanceRecT rec = Run(Mode_AutoNeg);
  EXPECT_EQ(rec, &EMACInstanceRec);

  // The order matters as much as the values. The reset wait ends when bit 15 of BMCR clears, the
  // BMSR wait when bit 5 appears (0x7809 to 0x7829), and the link wait when bit 0 of STS is set.
  // Duplex and speed are then written, the descriptor registers follow, and the low Command bits
  // (0x640 to 0x643) and MAC1 come last, once the rings are in place.
  const std::vector<Event> expected = {
      W(PCONP.Address, 0x44280FDE),
      W(PINSEL2.Address, 0x50150105),
      W(PINSEL3.Address, 0xFFFF00A5),
      W(MAC1.Address, 0xCF00),
      W(Command.Address, 0x38),
      Idle(200),
      W(MAC1.Address, MAC1_PASS_ALL),
      W(MAC2.Address, 0x30),
      W(MAXF.Address, 1536),
      W(CLRT.Address, 0x370F),
      W(IPGR.Address, 0x12),
      W(MCFG.Address, 0x18),  // MDC at host clock / 20 before the first management transfer
      W(Command.Address, 0x240),
      W(SUPP.Address, SUPP_RES_RMII),
      Idle(100),
      W(SUPP.Address, 0),
      PW(DP83848_BMCR, 0x8000),
      PR(DP83848_BMCR, 0x8000, 2),
      PR(DP83848_BMCR, 0x0000),
      PR(DP83848_IDR1, 0x2000),
      PR(DP83848_IDR2, 0x5C93),
      PW(DP83848_BMCR, 0x3000),
      PR(DP83848_BMSR, 0x7809, 2),
      PR(DP83848_BMSR, 0x7829),
      PR(DP83848_STS, 0x0004, 2),
      PR(DP83848_STS, 0x0005),
      W(MAC2.Address, 0x31),
      W(Command.Address, 0x640),
      W(IPGT.Address, 0x15),
      W(SUPP.Address, SUPP_SPEED),
      W(SA0.Address, 0x0814),
      W(SA1.Address, 0x1622),
      W(SA2.Address, 0x282D),
      W(RxDescriptor.Address, 0x7FE00000),
      W(RxStatus.Address, 0x7FE00000 + 8 * RxFragmentsPcs),
      W(RxDescriptorNumber.Address, RxFragmentsPcs - 1),
      W(RxConsumeIndex.Address, 0),
      W(TxDescriptor.Address, 0x7FE00000 + 16 * RxFragmentsPcs),
      W(TxStatus.Address, 0x7FE00000 + 16 * RxFragmentsPcs + 8 * TxFragmentsPcs),
      W(TxDescriptorNumber.Address, TxFragmentsPcs - 1),
      W(TxProduceIndex.Address, 0),
      W(RxFilterCtrl.Address, 0x23),
      W(IntEnable.Address, 0),
      W(Command.Address, 0x643),
      W(MAC1.Address, 0x3),
  };
  EXPECT_EQ(phy.WithoutEthernetRAM(), expected);
}

TEST_F(BringUpTest, ManagementTransfersWaitForMindThenReadMrdd) {
  phy.busy_polls = 2;
  // The first BMCR read already answers 0x0000, so the reset wait takes a single read and the next
  // transfer addresses another register.
  phy.reset_reads = 0;
  Run();
  // From the first MII access: the reset write, then the first BMCR read.
  const std::vector<testbus::Access>& log = testbus::Log();
  auto first = std::find_if(log.begin(), log.end(), [](const testbus::Access& a) { return a.address == MADR.Address; });
  ASSERT_LE(first + 13, log.end());
  // Five accesses for the write, seven for the read, and one that starts the next transfer make
  // 13. MADR carries the PHY address in its high byte and the register in its low byte: 0x0100 is
  // register 0 of PHY 1, and 0x0102 is register 2, the first ID register.
  const std::vector<testbus::Access> expected = {
      {true, MADR.Address, 0x0100}, {true, MWTD.Address, 0x8000}, {false, MIND.Address, 1},
      {false, MIND.Address, 1},     {false, MIND.Address, 0},     {true, MADR.Address, 0x0100},
      {true, MCMD.Address, 1},      {false, MIND.Address, 1},     {false, MIND.Address, 1},
      {false, MIND.Address, 0},     {true, MCMD.Address, 0},      {false, MRDD.Address, 0x0000},
      {true, MADR.Address, 0x0102},
  };
  EXPECT_EQ(std::vector<testbus::Access>(first, first + 13), expected);
}

// The write that starts a transfer is posted: BUSY may not show at once.
// The wait must see it come and go before it takes MRDD.
TEST_F(BringUpTest, ManagementWaitOutlastsAPostedWrite) {
  // Each case gives idle polls before BUSY, then busy polls. For {2, 3} the MIND values must be 0,
  // 0, 1, 1, 1, 0: a wait that stopped at the first 0 would take MRDD too early.
  struct Case {
    uint32_t posted, busy;
  } cases[] = {{0, 1}, {2, 3}, {31, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.posted << " polls before BUSY, " << c.busy << " busy");
    testbus::Reset();
    phy = PhyModel();
    phy.posted_polls = c.posted;
    phy.busy_polls = c.busy;
    phy.reset_reads = 0;
    Run();
    const std::vector<testbus::Access>& log = testbus::Log();
    // A write transfer does not use MCMD, so the first MCMD_READ belongs to the first BMCR read
    // and the polls of the reset write are skipped.
    auto start = std::find_if(log.begin(), log.end(), [](const testbus::Access& a) {
      return a.address == MCMD.Address && a.write && a.value == MCMD_READ;
    });
    ASSERT_NE(start, log.end());
    std::vector<uint32_t> mind;
    auto a = start + 1;
    for (; a != log.end() && a->address == MIND.Address; ++a) mind.push_back(a->value);
    std::vector<uint32_t> expected(c.posted, 0);
    expected.insert(expected.end(), c.busy, MIND_BUSY);
    expected.push_back(0);
    EXPECT_EQ(mind, expected);
    ASSERT_NE(a, log.end());
    EXPECT_EQ(a->address, MCMD.Address) << "MCMD cleared only after the transfer";
  }
}

TEST_F(BringUpTest, SpeedModeDecidesTheBmcrValue) {
  struct Case {
    // Held as a plain byte so that the table can carry 3 and 255, which are not named modes.
    UCHAR mode;
    std::vector<Event> writes;  // after the reset write
    uint32_t bmsr_reads;
  };
  const Case cases[] = {
      {Mode_10MBIT, {PW(DP83848_BMCR, 0x0100)}, 0},  // full duplex, not half
      {Mode_100MBIT, {PW(DP83848_BMCR, 0x2100)}, 0},
      {Mode_AutoNeg, {PW(DP83848_BMCR, 0x3000)}, 3},
      {3, {PW(DP83848_BMCR, 0x0100)}, 0},  // unknown values as 10 Mbit/s
      {255, {PW(DP83848_BMCR, 0x0100)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << int(c.mode));
    testbus::Reset();
    phy = PhyModel();
    Run(static_cast<EtherSpeedMode>(c.mode));
    EXPECT_EQ(ModeWrites(), c.writes);
    EXPECT_EQ(Reads(DP83848_BMSR), c.bmsr_reads);
    EXPECT_EQ(Reads(DP83848_STS), 3u) << "the link wait follows in every mode";
  }
}

TEST_F(BringUpTest, OnlyADp83848cIsGivenASpeedMode) {
  struct Case {
    uint16_t id1, id2;
    bool recognised;
  };
  // The low four bits of the second ID are ignored, so 0x5C90 to 0x5C9F match. The rejected rows
  // each differ from 0x2000/0x5C90 in one place, including the top bit of either word, so a
  // compare that drops a bit fails.
  const Case cases[] = {
      {0x2000, 0x5C90, true},  {0x2000, 0x5C9F, true},  // any silicon revision
      {0x2000, 0x5C80, false}, {0x2000, 0x5CA0, false}, {0x2000, 0xDC90, false},
      {0x2001, 0x5C90, false}, {0x0000, 0x5C90, false}, {0xA000, 0x5C90, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "id " << c.id1 << "/" << c.id2);
    testbus::Reset();
    phy = PhyModel();
    phy.id1 = c.id1;
    phy.id2 = c.id2;
    Run(Mode_AutoNeg);
    EXPECT_EQ(ModeWrites().size(), c.recognised ? 1u : 0u);
    EXPECT_EQ(Reads(DP83848_BMSR), c.recognised ? 3u : 0u);
    EXPECT_EQ(Reads(DP83848_STS), 3u);
  }
}

TEST_F(BringUpTest, DuplexAndSpeedFollowTheLastStatusRead) {
  struct Case {
    uint16_t sts;
    uint32_t supp, ipgt;
    bool full_duplex;
  };
  // Bit 0 is link, bit 1 set means 10 Mbit/s, bit 2 set means full duplex. Full duplex needs IPGT
  // 0x15 and half duplex 0x12; it also sets bit 0 of MAC2 and bit 10 of Command.
  const Case cases[] = {
      {0x0007, 0, 0x15, true},            // link, 10 Mbit/s, full duplex
      {0x0001, SUPP_SPEED, 0x12, false},  // link, 100 Mbit/s, half duplex
      {0x0005, SUPP_SPEED, 0x15, true},
      {0x0003, 0, 0x12, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "STS 0x" << std::hex << c.sts);
    testbus::Reset();
    phy = PhyModel();
    phy.sts_link = c.sts;
    // 0x0006 reads as 10 Mbit/s full duplex without link. If the driver used it, the 0x0001 case
    // would end with SUPP 0 and IPGT 0x15.
    phy.sts_no_link = 0x0006;  // the values before the link came up do not count
    Run();
    EXPECT_EQ(testbus::Get(SUPP.Address), c.supp);
    EXPECT_EQ(testbus::Get(IPGT.Address), c.ipgt);
    EXPECT_EQ(testbus::Get(MAC2.Address), c.full_duplex ? 0x31u : 0x30u);
    EXPECT_EQ(testbus::Get(Command.Address), c.full_duplex ? 0x643u : 0x243u);
  }
}

TEST_F(BringUpTest, OldControllerRevisionAlsoRoutesTxClk) {
  uint32_t pinsel2[2];
  for (int old = 0; old < 2; old++) {
    testbus::Reset();
    phy = PhyModel();
    // The ID must be in place before Run, because the pin selection depends on it.
    testbus::Set(MAC_MODULEID.Address, old ? OLD_EMAC_MODULE_ID : 0x39022001);
    Run();
    pinsel2[old] = testbus::Get(PINSEL2.Address);
  }
  EXPECT_EQ(pinsel2[0], 0x50150105u);
  EXPECT_EQ(pinsel2[1], 0x50151105u);
  EXPECT_EQ(pinsel2[0] ^ pinsel2[1], 1u << 12);
}

TEST_F(BringUpTest, AbsentPhyExhaustsTheResetWaitAndIsNotConfigured) {
  phy.present = false;  // MDIO pulled up: every read answers 0xFFFF
  PtrEMACInstanceRecT rec = Run(Mode_AutoNeg);
  EXPECT_EQ(rec, &EMACInstanceRec);
  // Bit 15 of 0xFFFF reads as a reset still in progress, so this wait ends at its limit and not on
  // an answer.
  EXPECT_EQ(Reads(DP83848_BMCR), kPhyWaitLoops);
  EXPECT_TRUE(ModeWrites().empty()) << "no BMCR write after the reset write";
  EXPECT_EQ(Reads(DP83848_STS), 1u) << "0xFFFF has the link bit";
  // 0xFFFF also reads as full duplex at 10 Mbit/s.
  EXPECT_EQ(testbus::Get(SUPP.Address), 0u);
  EXPECT_EQ(testbus::Get(IPGT.Address), 0x15u);
  EXPECT_EQ(testbus::Get(Command.Address), 0x643u);
  EXPECT_EQ(testbus::Get(MAC1.Address), 0x3u) << "the bring-up still ran to the end";
}

TEST_F(BringUpTest, NoLinkExhaustsTheLinkWaitAndKeepsTheLastStatus) {
  phy.link_reads = Never;
  // With bits 1 and 2 clear this reads as 100 Mbit/s half duplex. The forced mode asks the PHY for
  // full duplex (0x2100), yet the controller ends up half duplex: it follows the status, not the
  // requested mode.
  phy.sts_no_link = 0x0000;
  PtrEMACInstanceRecT rec = Run(Mode_100MBIT);
  EXPECT_EQ(rec, &EMACInstanceRec);
  EXPECT_EQ(Reads(DP83848_STS), kPhyWaitLoops);
  EXPECT_EQ(testbus::Get(SUPP.Address), SUPP_SPEED);
  EXPECT_EQ(testbus::Get(IPGT.Address), 0x12u);
  EXPECT_EQ(testbus::Get(Command.Address), 0x243u);
}

// After the bring-up, one status read per call; the controller is set again
// only when the link is up in another mode than it is set for.
TEST_F(BringUpTest, FollowPHYLinkSetsTheControllerWhenTheLinkModeChanges) {
  phy.sts_link = 0x0005;  // bring-up: link, 100 Mbit/s, full duplex
  Run();
  struct Step {
    const char* what;
    uint16_t sts;
    std::vector<Event> writes;
  } steps[] = {
      {"same mode", 0x0005, {}},
      {"10 Mbit/s half duplex",
       0x0003,
       {W(MAC2.Address, 0x30), W(Command.Address, 0x243), W(IPGT.Address, 0x12), W(SUPP.Address, 0)}},
      {"link down: nothing to match", 0x0000, {}},
      {"down with other mode bits", 0x0004, {}},
      {"100 Mbit/s half duplex", 0x0001, {W(IPGT.Address, 0x12), W(SUPP.Address, SUPP_SPEED)}},
      {"100 Mbit/s full duplex",
       0x0005,
       {W(MAC2.Address, 0x31), W(Command.Address, 0x643), W(IPGT.Address, 0x15), W(SUPP.Address, SUPP_SPEED)}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // Drops the events of the bring-up or the previous step, so the compare covers exactly one
    // call.
    phy.events.clear();
    phy.sts_link = step.sts;
    FollowPHYLink();
    std::vector<Event> expected = {PR(DP83848_STS, step.sts)};
    expected.insert(expected.end(), step.writes.begin(), step.writes.end());
    EXPECT_EQ(phy.events, expected);
  }
}

TEST_F(BringUpTest, AStuckManagementTransferGivesUpAfterItsPollLimit) {
  struct Case {
    uint32_t transfer;  // 0: the reset write, 1: the first BMCR read
  };
  for (Case c : {Case{0}, Case{1}}) {
    SCOPED_TRACE(testing::Message() << "transfer " << c.transfer);
    testbus::Reset();
    phy = PhyModel();
    phy.stuck_transfer = c.transfer;
    Run();
    // Guards both index accesses below, the stuck transfer and the one after it.
    ASSERT_GT(phy.mind_polls.size(), c.transfer + 1);
    EXPECT_EQ(phy.mind_polls[c.transfer], MII_WR_TOUT);
    EXPECT_EQ(phy.mind_polls[c.transfer + 1], 2u) << "the next transfer is served normally";
    EXPECT_EQ(Reads(DP83848_STS), 3u) << "the bring-up goes on";
  }
}

TEST_F(BringUpTest, FillsTheInterfaceRecordBeforeTouchingTheController) {
  // The record is global and keeps what earlier bring-ups stored, so it is wiped first; otherwise
  // old values could pass for new ones.
  std::fill(std::begin(EMACInstanceRec.InterfaceMACAddress), std::end(EMACInstanceRec.InterfaceMACAddress), 0);
  EMACInstanceRec.CheckEthInterface = nullptr;
  EMACInstanceRec.InterfaceProcessFrame = nullptr;
  EMACInstanceRec.InterfaceAllocFrameMemory = nullptr;
  EMACInstanceRec.InterfaceDeallocFrameMemory = nullptr;
  EMACInstanceRec.InterfaceSendFrame = nullptr;
  // No PhyModel is installed here, so each management read returns this value. Bit 15 is clear,
  // which ends the reset wait, and bit 0 is set, which ends the link wait.
  testbus::Set(MRDD.Address, 0x0001);  // every PHY register: out of reset, link up
  bool filled_at_first_access = false;
  testbus::SetReadHook([&](uint32_t, uint32_t&) {
    // The log is empty only at the very first access, so the flag is taken once. Were that access
    // a write, the log would no longer be empty at the first read and the flag would stay false.
    if (testbus::Log().empty())
      filled_at_first_access = EMACInstanceRec.CheckEthInterface && EMACInstanceRec.InterfaceProcessFrame &&
                               EMACInstanceRec.InterfaceAllocFrameMemory &&
                               EMACInstanceRec.InterfaceDeallocFrameMemory && EMACInstanceRec.InterfaceSendFrame &&
                               EMACInstanceRec.InterfaceMACAddress[5] == 0x2D;
    return false;
  });
  InitPHYLayerInstance(kMac, Mode_10MBIT);
  EXPECT_TRUE(filled_at_first_access);
  EXPECT_TRUE(std::equal(std::begin(kMac), std::end(kMac), EMACInstanceRec.InterfaceMACAddress));
  EXPECT_EQ(EMACInstanceRec.InterfaceAllocFrameMemory(64), nullptr) << "no frame memory until the IP layer";
}

}  // namespace
