// EMAC on the wire: frames arrive at the link's rate, a full ring reports
// an overrun, and a MAC set to another mode than the link loses frames.
#include <gtest/gtest.h>

#include <vector>

#include "tests/board/board_emac_fixture.h"

namespace {

using namespace board_emac_test;

TEST_F(BoardEmac, FullRingReportsAnOverrun) {
  constexpr uint32_t kIntStatus = kMac + 0xFE0;
  for (int i = 0; i < 3; ++i) Receive(Frame(kOwnMac, 0x0800, 60));
  EXPECT_EQ(b_.Read(kIntStatus) & 0x1, 0u);
  Receive(Frame(kOwnMac, 0x0800, 60));
  EXPECT_EQ(b_.Read(kIntStatus) & 0x1, 0x1u);  // RxOverrun
  EXPECT_EQ(b_.GetStats().frames_overrun, 1u);
}

// Frames offered together arrive one after the other at the link's rate:
// preamble, frame, FCS, then the gap before the next.
TEST_F(BoardEmac, OfferedFramesArriveAtWireRate) {
  auto f = Frame(kOwnMac, 0x0800, 60);
  Cycles start = b_.Now();
  for (int i = 0; i < 3; ++i) b_.EthernetReceive(f.data(), f.size());
  // (8 + 60 + 4) × 8 bits at 100 Mbit/s: 276.48 cycles; gap 12 × 8 bits: 46.08
  const Cycles frame = 277, gap = 47;
  for (uint32_t i = 1; i <= 3; ++i) {
    Cycles done = start + i * frame + (i - 1) * gap;
    b_.AdvanceTo(done - 1);
    EXPECT_EQ(b_.Read(kRxProduceIndex), i - 1) << i;
    b_.AdvanceTo(done);
    EXPECT_EQ(b_.Read(kRxProduceIndex), i) << i;
  }
  EXPECT_EQ(b_.EthernetReceiveDone(), 0u);
}

struct ModeCase {
  const char* what;
  uint32_t mac2, command, supp;
  bool received, sent;
  uint32_t tx_status;
};

class BoardEmacLinkMode : public BoardEmac, public ::testing::WithParamInterface<ModeCase> {};

// A frame goes out while the partner sends one (the link: 100 Mbit/s full
// duplex). Only a MAC set to the link's mode keeps both.
TEST_P(BoardEmacLinkMode, MismatchedMacLosesOverlappingFrames) {
  const ModeCase& c = GetParam();
  b_.Write(kMAC2, c.mac2);
  b_.Write(kCommand, c.command);
  b_.Write(kSUPP, c.supp);
  Stage(0, Frame(kOtherMac, 0x0800, 1514));
  b_.Write(kTxProduceIndex, 1);
  b_.Advance(1000);  // well into the transmission
  auto f = Frame(kOwnMac, 0x0800, 100);
  b_.EthernetReceive(f.data(), f.size());
  b_.Advance(200'000);
  EXPECT_EQ(b_.Read(kTxConsumeIndex), 1u) << c.what;
  EXPECT_EQ(b_.Read(kRxProduceIndex), c.received ? 1u : 0u) << c.what;
  EXPECT_EQ(out_.size(), c.sent ? 1u : 0u) << c.what;
  EXPECT_EQ(RamWord(kTxStat), c.tx_status) << c.what;
  EXPECT_EQ(b_.GetStats().late_collisions, c.tx_status ? 1u : 0u) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Modes, BoardEmacLinkMode,
                         ::testing::Values(ModeCase{"matched", 0x31, 0x643, 0x100, true, true, 0},
                                           ModeCase{"half-duplex MAC", 0x30, 0x243, 0x100, false, false, 0x90000000u},
                                           ModeCase{"Command still half duplex", 0x31, 0x243, 0x100, false, false,
                                                    0x90000000u},
                                           ModeCase{"10 Mbit/s MAC", 0x31, 0x643, 0x000, false, false, 0}));

TEST_F(BoardEmac, HalfDuplexMacOnAFullDuplexLinkKeepsFramesThatDoNotOverlap) {
  b_.Write(kMAC2, 0x30);
  b_.Write(kCommand, 0x243);
  Stage(0, Frame(kOtherMac, 0x0800, 100));
  b_.Write(kTxProduceIndex, 1);
  b_.Advance(10'000);
  Receive(Frame(kOwnMac, 0x0800, 100));
  EXPECT_EQ(out_.size(), 1u);
  EXPECT_EQ(b_.Read(kRxProduceIndex), 1u);
  EXPECT_EQ(RamWord(kTxStat), 0u);
}

}  // namespace
