// DP83848C on the management interface: transfer timing, reset, identity,
// auto-negotiation and forced modes, no partner, no PHY.
#include <gtest/gtest.h>

#include <vector>

#include "board/board.h"
#include "board/emac.h"
#include "board/phy.h"
#include "board_emac_fixture.h"

namespace {

using board::Board;
using board::BoardConfig;
using board::Cycles;
using board::PhyConfig;

constexpr uint32_t kMac = 0xFFE00000u;
constexpr uint32_t kMCFG = kMac + 0x020, kMCMD = kMac + 0x024, kMADR = kMac + 0x028, kMWTD = kMac + 0x02C,
                   kMRDD = kMac + 0x030, kMIND = kMac + 0x034;
constexpr uint32_t kBMCR = 0x00, kBMSR = 0x01, kIDR1 = 0x02, kIDR2 = 0x03, kSTS = 0x10;

class BoardPhy : public ::testing::Test {
 protected:
  void Make(const PhyConfig& phy) {
    BoardConfig c;
    c.cycles_per_access = 0;
    c.phy = phy;
    b_ = std::make_unique<Board>(c);
    board_emac_test::ConnectEthernet(*b_);
  }
  // One management transfer, waited for in board time; returns its duration.
  // The write that started it is posted: BUSY shows a few cycles later.
  Cycles Wait() {
    Cycles start = b_->Now();
    while (!(b_->Read(kMIND) & 1) && b_->Now() - start < 2 * board::kMiiBusyDelay) b_->Advance(1);
    while (b_->Read(kMIND) & 1) b_->Advance(1);
    return b_->Now() - start;
  }
  uint16_t Read(uint32_t reg, unsigned phy = 1) {
    b_->Write(kMADR, (phy << 8) | reg);
    b_->Write(kMCMD, 1);
    last_transfer_ = Wait();
    b_->Write(kMCMD, 0);
    return static_cast<uint16_t>(b_->Read(kMRDD));
  }
  void Write(uint32_t reg, uint16_t value, unsigned phy = 1) {
    b_->Write(kMADR, (phy << 8) | reg);
    b_->Write(kMWTD, value);
    last_transfer_ = Wait();
  }
  std::unique_ptr<Board> b_;
  Cycles last_transfer_ = 0;
};

TEST_F(BoardPhy, TransferTakesSixtyFourManagementClocks) {
  Make(PhyConfig{});
  Read(kBMSR);
  EXPECT_EQ(last_transfer_, 64u * 4);  // reset divider: host clock / 4
  b_->Write(kMCFG, 0x1C);              // host clock / 28
  Write(4, 0x01E1);
  EXPECT_EQ(last_transfer_, 64u * 28);
  b_->Write(kMCFG, 0x1C | 0x2);  // preamble suppressed
  Read(kBMSR);
  EXPECT_EQ(last_transfer_, 32u * 28);
}

TEST_F(BoardPhy, PostedWriteShowsBusyOnlyAfterAFewCycles) {
  Make(PhyConfig{});
  b_->Write(kMADR, 0x100 | kIDR1);
  b_->Write(kMCMD, 1);
  EXPECT_EQ(b_->Read(kMIND) & 1, 0u) << "at once after the write";
  b_->Advance(board::kMiiBusyDelay);
  EXPECT_EQ(b_->Read(kMIND) & 1, 1u);
  Wait();
  b_->Write(kMCMD, 0);
  EXPECT_EQ(b_->Read(kMRDD), 0x2000u);
}

// MDC = host clock / MCFG divider: above the standard's 2.5 MHz a guest
// error; above 25 MHz the PHY does not answer.
TEST(BoardEmacMdc, PhyRefusesAnMdcAboveItsLimit) {
  struct Case {
    uint64_t host_hz;
    uint32_t mcfg;
    uint16_t idr1;
    bool guest_error;
  } cases[] = {
      {48'000'000, 0x00, 0x2000, true},   // /4: 12 MHz
      {48'000'000, 0x14, 0x2000, true},   // /14: 3.4 MHz
      {48'000'000, 0x18, 0x2000, false},  // /20: 2.4 MHz
      {4'000'000, 0x00, 0x2000, false},   // /4 on the internal oscillator: 1 MHz
      {120'000'000, 0x00, 0xFFFF, true},  // /4: 30 MHz
      {120'000'000, 0x08, 0x2000, true},  // /6: 20 MHz
      {100'000'000, 0x00, 0x2000, true},  // /4: 25 MHz, the PHY's limit itself
      {50'000'000, 0x18, 0x2000, false},  // /20: 2.5 MHz, the standard's limit itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.host_hz << " Hz, MCFG " << c.mcfg);
    board::PhyModel phy{PhyConfig{}};
    phy.PowerOn(0);
    board::Stats stats;
    board::GuestErrorLog errors;
    std::vector<uint8_t> ram(board::kEthRamSize);
    board::EmacModel emac(ram.data(), &phy, &stats, false);
    emac.SetGuestErrors(&errors);
    emac.SetPowered(true, 0);
    emac.SetHostClock(c.host_hz);
    emac.Write(0x020, c.mcfg, 0);
    emac.Write(0x028, 0x100 | kIDR1, 0);
    emac.Write(0x024, 1, 0);
    const Cycles done = emac.NextDue();
    ASSERT_NE(done, board::kNever);
    emac.Fire(done);
    EXPECT_EQ(emac.Read(0x030, done), c.idr1);
    EXPECT_EQ(errors.Count(), c.guest_error ? 1u : 0u) << errors.Describe();
  }
}

TEST_F(BoardPhy, IdentifiesAsDp83848c) {
  PhyConfig p;
  p.idr2 = 0x5C93;
  Make(p);
  EXPECT_EQ(Read(kIDR1), 0x2000);
  EXPECT_EQ(Read(kIDR2), 0x5C93);
  EXPECT_EQ(Read(kIDR1, 2), 0xFFFF);  // nobody at address 2
}

// The straps set the management address: the PHY answers there and nowhere
// else (nobody drives MDIO: 0xFFFF), PHYCR shows it, and a write to another
// address reaches nothing.
TEST_F(BoardPhy, AnswersOnlyAtItsStrappedAddress) {
  constexpr uint32_t kANAR = 0x04, kPHYCR = 0x19;
  for (unsigned strap : {0u, 1u, 31u}) {
    SCOPED_TRACE(testing::Message() << "strapped to " << strap);
    PhyConfig p;
    p.address = strap;
    Make(p);
    for (unsigned at : {0u, 1u, 2u, 31u}) {
      EXPECT_EQ(Read(kIDR1, at), at == strap ? 0x2000 : 0xFFFF) << "read at " << at;
    }
    EXPECT_EQ(Read(kPHYCR, strap) & 0x1F, strap);
    Write(kANAR, 0x0021, strap == 1 ? 0 : 1);
    EXPECT_EQ(Read(kANAR, strap), 0x01E1) << "a write to another address changed the PHY";
    Write(kANAR, 0x0021, strap);
    EXPECT_EQ(Read(kANAR, strap), 0x0021);
  }
}

TEST_F(BoardPhy, ResetBitSelfClearsAfterTheResetTime) {
  PhyConfig p;
  p.reset_time = board::CyclesFromMicros(500);
  Make(p);
  Write(kBMCR, 0x8000);
  Cycles reset_at = b_->Now();
  EXPECT_TRUE(Read(kBMCR) & 0x8000);
  b_->AdvanceTo(reset_at + p.reset_time - 1000);
  EXPECT_TRUE(Read(kBMCR) & 0x8000);
  b_->AdvanceTo(reset_at + p.reset_time);
  EXPECT_EQ(Read(kBMCR), 0x3100);  // out of reset: auto-negotiation, 100 Mbit/s, full duplex
}

struct PartnerCase {
  bool fast, full;
  uint16_t sts;
};

class BoardPhyAutoneg : public BoardPhy, public ::testing::WithParamInterface<PartnerCase> {};

TEST_P(BoardPhyAutoneg, CompletesAfterTheAutonegTimeWithThePartnersMode) {
  PhyConfig p;
  p.partner_100mbit = GetParam().fast;
  p.partner_full_duplex = GetParam().full;
  p.autoneg_time = board::CyclesFromMillis(100);
  Make(p);
  Write(kBMCR, 0x3000);
  Cycles start = b_->Now();
  EXPECT_FALSE(Read(kBMSR) & 0x20);
  EXPECT_EQ(Read(kSTS) & 1, 0);
  b_->AdvanceTo(start + p.autoneg_time - 1000);
  EXPECT_FALSE(Read(kBMSR) & 0x20);
  b_->AdvanceTo(start + p.autoneg_time);
  EXPECT_TRUE(Read(kBMSR) & 0x20);
  EXPECT_EQ(Read(kSTS) & 0x17, GetParam().sts);
  EXPECT_TRUE(Read(kBMSR) & 0x04);
}

INSTANTIATE_TEST_SUITE_P(Partners, BoardPhyAutoneg,
                         ::testing::Values(PartnerCase{true, true, 0x15}, PartnerCase{true, false, 0x11},
                                           PartnerCase{false, true, 0x17}, PartnerCase{false, false, 0x13}));

struct ForcedCase {
  uint16_t bmcr, sts;
};

class BoardPhyForced : public BoardPhy, public ::testing::WithParamInterface<ForcedCase> {};

TEST_P(BoardPhyForced, ForcedModeLinksAtThatSpeedAndDuplex) {
  Make(PhyConfig{});
  Write(kBMCR, GetParam().bmcr);
  EXPECT_EQ(Read(kSTS) & 0x17, GetParam().sts);
}

INSTANTIATE_TEST_SUITE_P(Modes, BoardPhyForced,
                         ::testing::Values(ForcedCase{0x2100, 0x05}, ForcedCase{0x2000, 0x01}, ForcedCase{0x0100, 0x07},
                                           ForcedCase{0x0000, 0x03}));

TEST_F(BoardPhy, WithoutPartnerNoLinkAndNoAutonegCompletion) {
  PhyConfig p;
  p.link = false;
  p.autoneg_time = board::CyclesFromMillis(10);
  Make(p);
  Write(kBMCR, 0x3000);
  b_->Advance(board::CyclesFromMillis(100));
  EXPECT_FALSE(Read(kBMSR) & 0x24);
  EXPECT_EQ(Read(kSTS) & 1, 0);
  Write(kBMCR, 0x2100);
  EXPECT_EQ(Read(kSTS) & 1, 0);
  // The partner appears: auto-negotiation restarts when enabled again.
  b_->SetLink(true);
  EXPECT_EQ(Read(kSTS) & 0x07, 0x05);
  Write(kBMCR, 0x3000);
  b_->Advance(p.autoneg_time);
  EXPECT_EQ(Read(kSTS) & 0x17, 0x15);
}

TEST_F(BoardPhy, LinkLossIsLatchedInBmsrUntilRead) {
  PhyConfig p;
  p.autoneg_time = 1000;
  Make(p);
  b_->Advance(2000);
  Read(kBMSR);
  EXPECT_TRUE(Read(kBMSR) & 0x04);
  b_->SetLink(false);
  b_->SetLink(true);
  b_->Advance(2000);
  EXPECT_FALSE(Read(kBMSR) & 0x04);  // the loss is reported once
  EXPECT_TRUE(Read(kBMSR) & 0x04);
}

TEST_F(BoardPhy, AbsentPhyReadsAllOnesAndIgnoresWrites) {
  PhyConfig p;
  p.present = false;
  Make(p);
  for (uint32_t reg : {kBMCR, kBMSR, kIDR1, kIDR2, kSTS}) EXPECT_EQ(Read(reg), 0xFFFF) << reg;
  Write(kBMCR, 0x8000);
  EXPECT_EQ(Read(kBMCR), 0xFFFF);
  EXPECT_EQ(last_transfer_, 256u);  // the transfer itself still takes its time
  b_->SetPhyPresent(true);
  EXPECT_EQ(Read(kIDR1), 0x2000);
}

TEST_F(BoardPhy, PowerOnAutonegotiatesWithoutAnyWrite) {
  PhyConfig p;
  Make(p);
  EXPECT_EQ(b_->NextEventTime(), p.autoneg_time);
  b_->AdvanceTo(p.autoneg_time);
  EXPECT_EQ(Read(kSTS) & 0x17, 0x15);
}

// Cable changes at set board times: pulled out, then plugged into a partner
// of another mode, which auto-negotiation then reports.
TEST_F(BoardPhy, CableChangesAtSetTimesRenegotiate) {
  PhyConfig p;
  p.autoneg_time = board::CyclesFromMillis(10);
  p.cable_changes = {{board::CyclesFromMillis(300), true, true, false, false},
                     {board::CyclesFromMillis(200), false, false, false, false}};  // given out of order
  Make(p);
  b_->AdvanceTo(board::CyclesFromMillis(100));
  EXPECT_EQ(Read(kSTS) & 0x7, 0x5u);  // 100 Mbit/s full duplex
  b_->AdvanceTo(board::CyclesFromMillis(250));
  EXPECT_EQ(Read(kSTS) & 0x1, 0u);
  b_->AdvanceTo(board::CyclesFromMillis(305));
  EXPECT_EQ(Read(kSTS) & 0x1, 0u) << "still negotiating";
  b_->AdvanceTo(board::CyclesFromMillis(320));
  EXPECT_EQ(Read(kSTS) & 0x7, 0x3u);  // link, 10 Mbit/s, half duplex
  EXPECT_EQ(b_->NextEventTime(), board::kNever);
}

}  // namespace
