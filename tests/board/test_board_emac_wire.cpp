// EMAC on the wire: frames arrive at the link's rate, a full ring or too
// few descriptors lose frames (non-fatal), the injected fatal errors stop
// a side's DMA until its soft reset, and a MAC set to another mode than the
// link loses frames.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/board/board_emac_fixture.h"

namespace {

using namespace board_emac_test;

// A full ring is not the fatal overrun: the frame is lost whole, RxError
// says so, and the next frame finds room once a descriptor is released.
TEST_F(BoardEmac, FullRingLosesTheFrameWithRxError) {
  for (int i = 0; i < 3; ++i) Receive(Frame(kOwnMac, 0x0800, 60));
  EXPECT_EQ(b_.Read(kIntStatus) & 0x3, 0u);
  Receive(Frame(kOwnMac, 0x0800, 60));
  EXPECT_EQ(b_.Read(kIntStatus) & 0x3, 0x2u);  // RxError, not RxOverrun
  EXPECT_EQ(b_.GetStats().frames_overrun, 1u);
  EXPECT_EQ(b_.GetStats().frames_dropped, 1u);
  EXPECT_EQ(b_.Read(kRxProduceIndex), 3u);
  b_.Write(kRxConsumeIndex, 1);
  Receive(Frame(kOwnMac, 0x0800, 61));
  EXPECT_EQ(b_.Read(kRxProduceIndex), 0u);
  EXPECT_EQ(RamWord(kRxStat + 8 * 3) & 0x7FF, 64u);
}

// With some descriptors free but too few for the frame, the fragments that
// fit are written, the last with NoDescriptor and LastFrag, and RxError is
// set; the frame counts as dropped.
TEST_F(BoardEmac, TooFewDescriptorsCutTheFrameShortWithNoDescriptor) {
  for (uint32_t n = 0; n < 4; ++n) Ram(kRxDescr + 8 * n + 4, 127);
  Receive(Frame(kOwnMac, 0x0800, 60));   // one fragment: two of three left
  auto f = Frame(kOwnMac, 0x0800, 400);  // 404 bytes: four fragments of 128
  Receive(f);
  EXPECT_EQ(b_.Read(kRxProduceIndex), 3u);
  EXPECT_EQ(RamWord(kRxStat + 8), 127u);
  EXPECT_EQ(RamWord(kRxStat + 16), 127u | kNoDescriptor | kLast);
  EXPECT_EQ(std::memcmp(Bytes(kRxBuf + kBufSize), f.data(), 128), 0);
  EXPECT_EQ(std::memcmp(Bytes(kRxBuf + 2 * kBufSize), f.data() + 128, 128), 0);
  EXPECT_EQ(b_.Read(kIntStatus) & 0x3, 0x2u);
  EXPECT_EQ(b_.GetStats().frames_no_descriptor, 1u);
  EXPECT_EQ(b_.GetStats().frames_dropped, 1u);
  EXPECT_EQ(b_.GetStats().frames_overrun, 0u);
}

class BoardEmacFatal : public BoardEmac {
 protected:
  static constexpr Cycles kAt = board::CyclesFromMillis(1);
  BoardEmacFatal() : BoardEmac(WithFaults()) {}
  static BoardConfig WithFaults() {
    BoardConfig c = Config();
    c.emac.fatal_overrun_at = {kAt};
    c.emac.fatal_underrun_at = {kAt};
    return c;
  }
};

// The first frame received from the fault's time on stalls the receive
// status flow: its first fragment is written without LastFrag, RxOverrun is
// set and nothing more is stored, until RxReset (which also clears
// RxEnable) and the receiver set up again; the transmit side goes on.
TEST_F(BoardEmacFatal, FatalOverrunStopsTheReceiveDmaUntilRxReset) {
  for (uint32_t n = 0; n < 4; ++n) Ram(kRxDescr + 8 * n + 4, 127);
  Receive(Frame(kOwnMac, 0x0800, 60));
  b_.AdvanceTo(kAt);
  Receive(Frame(kOwnMac, 0x0800, 200));
  EXPECT_EQ(b_.Read(kRxProduceIndex), 2u);
  EXPECT_EQ(RamWord(kRxStat + 8), 127u) << "no LastFrag: the frame never ends";
  EXPECT_EQ(b_.Read(kIntStatus) & 0x3, 0x1u);
  EXPECT_EQ(b_.GetStats().rx_fatal_overruns, 1u);
  Receive(Frame(kOwnMac, 0x0800, 60));
  EXPECT_EQ(b_.Read(kRxProduceIndex), 2u) << "stopped";
  EXPECT_EQ(b_.GetStats().frames_rx_stopped, 1u);
  EXPECT_EQ(b_.GetStats().frames_dropped, 2u);

  Stage(0, Frame(kOtherMac, 0x0800, 60));
  b_.Write(kTxProduceIndex, 1);
  b_.Advance(board::CyclesFromMicros(20));
  EXPECT_EQ(out_.size(), 0u) << "the first frame sent from the fault's time on meets the underrun";

  b_.Write(kCommand, b_.Read(kCommand) | 0x20);  // RxReset
  EXPECT_EQ(b_.Read(kCommand) & 0x1, 0u) << "the receiver stays off until enabled again";
  EXPECT_EQ(b_.Read(kRxProduceIndex), 0u);
  Receive(Frame(kOwnMac, 0x0800, 60));
  EXPECT_EQ(b_.Read(kRxProduceIndex), 0u);
  b_.Write(kRxConsumeIndex, 0);
  b_.Write(kIntClear, 0x1);
  b_.Write(kCommand, b_.Read(kCommand) | 0x1);
  Receive(Frame(kOwnMac, 0x0800, 60));
  EXPECT_EQ(b_.Read(kRxProduceIndex), 1u);
  EXPECT_EQ(RamWord(kRxStat) & (0x7FF | kLast), 63u | kLast);
  EXPECT_EQ(b_.Read(kIntStatus) & 0x1, 0u);
}

// The first frame sent from the fault's time on does not reach the wire:
// TxUnderrun, its descriptor stays the controller's and nothing more is
// sent until TxReset (which clears TxEnable and the consume index) and the
// transmitter set up again. The receive side goes on.
TEST_F(BoardEmacFatal, FatalUnderrunStopsTheTransmitDmaUntilTxReset) {
  b_.AdvanceTo(kAt);
  Stage(0, Frame(kOtherMac, 0x0800, 60));
  Stage(1, Frame(kOtherMac, 0x0800, 61));
  b_.Write(kTxProduceIndex, 2);
  b_.Advance(board::CyclesFromMicros(50));
  EXPECT_TRUE(out_.empty());
  EXPECT_EQ(b_.Read(kIntStatus) & 0x10, 0x10u);
  EXPECT_EQ(b_.Read(kTxConsumeIndex), 0u);
  EXPECT_EQ(b_.GetStats().tx_fatal_underruns, 1u);
  Receive(Frame(kOwnMac, 0x0800, 200));
  EXPECT_EQ(b_.Read(kRxProduceIndex), 1u) << "receiving goes on";

  b_.Write(kCommand, b_.Read(kCommand) | 0x10);  // TxReset
  EXPECT_EQ(b_.Read(kCommand) & 0x2, 0u);
  EXPECT_EQ(b_.Read(kTxConsumeIndex), 0u);
  b_.Write(kTxProduceIndex, 0);
  b_.Write(kIntClear, 0x10);
  b_.Write(kCommand, b_.Read(kCommand) | 0x2);
  Stage(0, Frame(kOtherMac, 0x0800, 62));
  b_.Write(kTxProduceIndex, 1);
  b_.Advance(board::CyclesFromMicros(50));
  ASSERT_EQ(out_.size(), 1u);
  EXPECT_EQ(out_[0].bytes.size(), 62u);
}

// Frames offered together arrive one after the other at the link's rate:
// preamble, frame, FCS, then the gap before the next.
TEST_F(BoardEmac, OfferedFramesArriveAtWireRate) {
  auto f = Frame(kOwnMac, 0x0800, 60);
  Cycles start = b_.Now();
  for (int i = 0; i < 3; ++i) b_.EthernetReceive(f.data(), f.size());
  // (8 + 60 + 4) × 8 bits at 100 Mbit/s: 276.48 cycles; gap 12 × 8 bits: 46.08
  const Cycles frame = 277, gap = 47;
  EXPECT_EQ(b_.EthernetReceiveDone(), start + 3 * (frame + gap)) << "the last of the three, not the first";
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
