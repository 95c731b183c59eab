// EMAC: frames into the receive ring (status words, FCS, filter, ring full),
// frames out of the transmit ring (padding, check sequence, line speed).
#include <gtest/gtest.h>

#include <cstdio>

#include <cstring>
#include <vector>

#include "tests/board/board_emac_fixture.h"

namespace {

using namespace board_emac_test;

// Two revisions are compared. The fixture's own board leaves the revision at its default, so a
// second board is built with the old one selected.
TEST_F(BoardEmac, ModuleIdTellsTheRevision) {
  EXPECT_EQ(b_.Read(kModuleId), board::kEmacModuleIdNew);
  BoardConfig old;
  old.old_emac_revision = true;
  Board b(old);
  // The fixture connected b_ alone. Without this call the new board's controller would not answer,
  // and the read would not give its module id.
  ConnectEthernet(b);
  EXPECT_EQ(b.Read(kModuleId), 0x39022000u);
}

TEST_F(BoardEmac, ReceivedFrameLandsInTheBufferWithItsFcsAndStatus) {
  auto f = Frame(kBroadcastMac, 0x0806, 60);
  Receive(f);
  EXPECT_EQ(b_.Read(kRxProduceIndex), 1u);
  // The size field holds the stored length minus one: 60 frame bytes and 4 FCS bytes give 64 - 1 =
  // 63. The type 0x0806 is 2054, too large for an 802.3 length, so the range error and the summary
  // error bit are expected on this intact frame.
  EXPECT_EQ(RamWord(kRxStat), 63u | kLast | kBcast | kRangeErr | kErr);
  EXPECT_EQ(RamWord(kRxStat + 4), 0u);
  EXPECT_EQ(std::memcmp(Bytes(kRxBuf), f.data(), 60), 0);
  uint32_t fcs;
  // The FCS lies in the buffer least significant byte first, so on a little-endian host the copied
  // word equals the computed CRC directly.
  std::memcpy(&fcs, Bytes(kRxBuf + 60), 4);
  EXPECT_EQ(fcs, BitwiseCrc(f.data(), 60));
  EXPECT_EQ(BitwiseCrc(Bytes(kRxBuf), 64), 0x2144DF1Cu);  // CRC-32 residue over frame and FCS
  EXPECT_EQ(b_.GetStats().frames_in, 1u);
}

// `length` leaves out the FCS, while the size field in `status` counts it. `status` is the
// complete first status word, so an extra flag fails a case just as a missing one does.
struct StatusCase {
  const char* what;
  std::vector<uint8_t> dest;
  uint16_t type;
  size_t length;
  uint32_t status;
};

class BoardEmacStatus : public BoardEmac, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(BoardEmacStatus, StatusWordClassifiesTheFrame) {
  const StatusCase& c = GetParam();
  // The fixture's 0x23 would refuse the multicast case before a status was written; 0x27 adds bit
  // 2 to it.
  b_.Write(kRxFilterCtrl, 0x27);  // multicast accepted too
  Receive(Frame(c.dest, c.type, c.length));
  // Stops the case here when no frame came in, since the status word would then describe nothing.
  ASSERT_EQ(b_.Read(kRxProduceIndex), 1u) << c.what;
  EXPECT_EQ(RamWord(kRxStat), c.status) << c.what;
}

// The size is the frame length + 4 - 1, so 98 gives 101 and 20 gives 23. Type 0x0800 is 2048, no
// valid length, hence the range error. A 60-byte frame carries 60 - 14 = 46 payload bytes: a
// length field of 46 matches and sets no error, while 100 claims more than is there and sets the
// length error. Either error brings the summary bit with it.
INSTANTIATE_TEST_SUITE_P(
    Frames, BoardEmacStatus,
    ::testing::Values(StatusCase{"IPv4 unicast", kOwnMac, 0x0800, 98, 101u | kLast | kRangeErr | kErr},
                      StatusCase{"largest untagged", kOtherMac, 0x0800, 1514, 1517u | kLast | kRangeErr | kErr},
                      StatusCase{"multicast", kMulticastMac, 0x0800, 60, 63u | kLast | kMcast | kRangeErr | kErr},
                      StatusCase{"802.3 length matches", kOwnMac, 46, 60, 63u | kLast},
                      StatusCase{"802.3 length too long", kOwnMac, 100, 60, 63u | kLast | kLenErr | kErr},
                      StatusCase{"runt passed", kOwnMac, 0x0800, 20, 23u | kLast | kRangeErr | kErr}));

struct FilterCase {
  const char* what;
  uint32_t filter;
  std::vector<uint8_t> dest;
  bool accepted;
};

class BoardEmacFilter : public BoardEmac, public ::testing::WithParamInterface<FilterCase> {};

// A refused frame leaves the produce index alone and counts twice, as filtered and as dropped.
// Drops for other reasons, such as a full ring, raise the dropped count without the filtered one.
TEST_P(BoardEmacFilter, FilterAcceptsOrRefuses) {
  const FilterCase& c = GetParam();
  b_.Write(kRxFilterCtrl, c.filter);
  Receive(Frame(c.dest, 0x0800, 60));
  EXPECT_EQ(b_.Read(kRxProduceIndex), c.accepted ? 1u : 0u) << c.what;
  EXPECT_EQ(b_.GetStats().frames_filtered, c.accepted ? 0u : 1u) << c.what;
  EXPECT_EQ(b_.GetStats().frames_dropped, c.accepted ? 0u : 1u) << c.what;
}

// The filter bits are 0x01 for unicast to whatever address, 0x02 for broadcast, 0x04 for multicast
// and 0x20 for a match with the station address. So 0x23 takes another station's unicast frame,
// while 0x20 alone takes just the board's own.
INSTANTIATE_TEST_SUITE_P(Filters, BoardEmacFilter,
                         ::testing::Values(FilterCase{"any unicast", 0x23, kOtherMac, true},
                                           FilterCase{"broadcast", 0x23, kBroadcastMac, true},
                                           FilterCase{"multicast refused", 0x23, kMulticastMac, false},
                                           FilterCase{"multicast enabled", 0x04, kMulticastMac, true},
                                           FilterCase{"perfect: own", 0x20, kOwnMac, true},
                                           FilterCase{"perfect: other", 0x20, kOtherMac, false},
                                           FilterCase{"broadcast off", 0x21, kBroadcastMac, false},
                                           FilterCase{"nothing enabled", 0x00, kOwnMac, false}));

// The ring is full when one more step of the produce index would meet the consume index, since
// equal indices mean empty. Of five frames, three fill descriptors 0 to 2 and two are dropped.
TEST_F(BoardEmac, FullRingDropsUntilTheDriverReleasesADescriptor) {
  for (int i = 0; i < 5; ++i) Receive(Frame(kOwnMac, 0x0800, 60 + i));
  EXPECT_EQ(b_.Read(kRxProduceIndex), 3u);  // four descriptors hold three frames
  EXPECT_EQ(b_.GetStats().frames_dropped, 2u);
  EXPECT_EQ(b_.GetStats().frames_filtered, 0u);
  // Moving the consume index from 0 to 1 frees one place. The next frame goes into descriptor 3,
  // the produce index wraps to 0, and the ring is full again, so the last frame of the test is the
  // third drop.
  b_.Write(kRxConsumeIndex, 1);
  auto f = Frame(kOwnMac, 0x0800, 70);
  Receive(f);
  EXPECT_EQ(b_.Read(kRxProduceIndex), 0u);  // wrapped
  // Status entries are 8 bytes each, so this is entry 3. The mask keeps the size field: 70 + 4 - 1
  // = 73.
  EXPECT_EQ(RamWord(kRxStat + 8 * 3) & 0x7FF, 73u);
  EXPECT_EQ(std::memcmp(Bytes(kRxBuf + 3 * kBufSize), f.data(), f.size()), 0);
  Receive(f);
  EXPECT_EQ(b_.GetStats().frames_dropped, 3u);
}

// Four frames are refused for four different reasons, with each earlier cause of refusal from the
// stall onwards removed before the next is set. The produce index must still be 0 at the end.
TEST_F(BoardEmac, ReceiverOffStalledOrRuntsRefusedDropFrames) {
  // With its FCS the 40-byte frame below is 44 bytes, short of the Ethernet minimum of 64.
  b_.Write(kCommand, b_.Read(kCommand) & ~0x40u);  // runt frames filtered out
  Receive(Frame(kOwnMac, 0x0800, 40));
  EXPECT_EQ(b_.GetStats().frames_filtered, 1u);
  b_.SetReceiveStall(true);
  // The filtered count stays at 1: a frame lost to a stalled receiver is dropped, not filtered.
  Receive(Frame(kOwnMac, 0x0800, 60));
  EXPECT_EQ(b_.GetStats().frames_filtered, 1u);
  b_.SetReceiveStall(false);
  // Clears the receive enable bit. A frame arriving now counts as filtered, unlike one lost to the
  // stall.
  b_.Write(kMAC1, b_.Read(kMAC1) & ~1u);
  Receive(Frame(kOwnMac, 0x0800, 60));
  EXPECT_EQ(b_.GetStats().frames_filtered, 2u);
  b_.Write(kMAC1, b_.Read(kMAC1) | 1u);
  b_.SetLink(false);
  Receive(Frame(kOwnMac, 0x0800, 60));
  // One drop each for the runt, the stall, the disabled receiver and the missing link.
  EXPECT_EQ(b_.GetStats().frames_dropped, 4u);
  EXPECT_EQ(b_.Read(kRxProduceIndex), 0u);
}

TEST_F(BoardEmac, FrameLargerThanOneBufferSpansDescriptors) {
  // The control word also holds size minus one, so 255 makes each buffer 256 bytes long. The
  // buffers themselves stay kBufSize apart.
  for (uint32_t n = 0; n < 4; ++n) Ram(kRxDescr + 8 * n + 4, 255);
  auto f = Frame(kOwnMac, 0x0800, 500);
  Receive(f);
  EXPECT_EQ(b_.Read(kRxProduceIndex), 2u);
  EXPECT_EQ(RamWord(kRxStat), 255u) << "the frame's flags go with its last fragment only";
  // 500 bytes and the FCS make 504. The first descriptor takes 256, the second the other 248, so
  // its size field is 247.
  EXPECT_EQ(RamWord(kRxStat + 8), (504u - 256 - 1) | kLast | kRangeErr | kErr);
  EXPECT_EQ(std::memcmp(Bytes(kRxBuf), f.data(), 256), 0);
  // Compares 244 bytes, not 248: the last four of this fragment are the FCS.
  EXPECT_EQ(std::memcmp(Bytes(kRxBuf + kBufSize), f.data() + 256, 244), 0);
}

TEST_F(BoardEmac, ShortFrameIsPaddedAndLeavesAfterItsWireTime) {
  auto f = Frame(kOtherMac, 0x0806, 42);
  Stage(0, f);
  // Accesses cost no cycles in this fixture, so the register reads below do not move board time
  // and the send time can be checked to the cycle.
  Cycles start = b_.Now();
  // Moving the produce index hands the frame over. The consume index follows once the frame's wire
  // time has passed, not at this write.
  b_.Write(kTxProduceIndex, 1);
  EXPECT_EQ(b_.Read(kTxConsumeIndex), 0u);
  // preamble 8 + 60 + FCS 4 + gap 12 bytes at 100 Mbit/s: 672 bits, 322.56 cycles
  EXPECT_EQ(b_.NextEventTime(), start + 323);
  b_.Advance(400);
  EXPECT_EQ(b_.Read(kTxConsumeIndex), 1u);
  ASSERT_EQ(out_.size(), 1u);
  EXPECT_EQ(out_[0].when, start + 323);
  // The sink gets the padded frame without its FCS: 42 bytes and 18 zeros.
  ASSERT_EQ(out_[0].bytes.size(), 60u);
  EXPECT_EQ(std::memcmp(out_[0].bytes.data(), f.data(), 42), 0);
  for (size_t i = 42; i < 60; ++i) EXPECT_EQ(out_[0].bytes[i], 0) << i;
  EXPECT_EQ(RamWord(kTxStat), 0u);
  EXPECT_EQ(b_.GetStats().frames_out, 1u);
}

// `control` is added to the descriptor's control word. `length` is what the driver stages and
// `sink_length` what the sink receives, which does not include the FCS.
struct TxCase {
  const char* what;
  uint32_t mac2, control;
  size_t length, sink_length;
};

class BoardEmacTransmitOptions : public BoardEmac, public ::testing::WithParamInterface<TxCase> {};

TEST_P(BoardEmacTransmitOptions, PadAndCrcFollowMac2OrTheDescriptorOverride) {
  const TxCase& c = GetParam();
  b_.Write(kMAC2, c.mac2);
  Stage(0, Frame(kOtherMac, 0x0800, c.length), kLast | c.control);
  b_.Write(kTxProduceIndex, 1);
  // Far longer than the largest frame needs, about 5906 cycles at 100 Mbit/s.
  b_.Advance(100'000);
  ASSERT_EQ(out_.size(), 1u) << c.what;
  EXPECT_EQ(out_[0].bytes.size(), c.sink_length) << c.what;
}

// In MAC2, 0x10 appends the CRC and 0x20 pads. With neither, the frame is taken to end in its own
// FCS, so 64 staged bytes reach the sink as 60. In the descriptor, 0x04000000 makes its own bits
// count in place of MAC2's and 0x10000000 asks for padding, so 42 bytes leave as 60 although MAC2
// is 0.
INSTANTIATE_TEST_SUITE_P(Options, BoardEmacTransmitOptions,
                         ::testing::Values(TxCase{"pad and crc", 0x30, 0, 42, 60},
                                           TxCase{"crc only: runt leaves", 0x10, 0, 42, 42},
                                           TxCase{"no crc: last four bytes are the FCS", 0x00, 0, 64, 60},
                                           TxCase{"override pad", 0x00, 0x04000000u | 0x10000000u, 42, 60},
                                           TxCase{"full size", 0x30, 0, 1514, 1514}));

TEST_F(BoardEmac, BurstDrainsAtLineSpeedSoTheRingFills) {
  for (uint32_t speed : {0x100u, 0x000u}) {
    SCOPED_TRACE(speed ? "100 Mbit/s" : "10 Mbit/s");
    // Both speeds run on the same board, so the frames of the first round must go before the
    // second is counted.
    out_.clear();
    b_.Write(kSUPP, speed);
    // The link runs at the MAC's speed: a partner at the other one would lose every frame.
    b_.SetLinkPartner(speed != 0, true);
    // Taking the link down and up brings it up afresh with the partner just set. The fixture's
    // auto-negotiation takes 50 microseconds, so the wait of 100 covers it.
    b_.SetLink(false);
    b_.SetLink(true);
    b_.Advance(board::CyclesFromMicros(100));
    // The second round starts where the first ended: at index 5, its frames use slots 5, 0, 1, 2
    // and 3, and the produce index ends at (5 + 5) % 6 = 4.
    uint32_t first = b_.Read(kTxProduceIndex);
    for (uint32_t i = 0; i < 5; ++i) Stage((first + i) % 6, Frame(kOtherMac, 0x0800, 1514));
    Cycles start = b_.Now();
    b_.Write(kTxProduceIndex, (first + 5) % 6);
    // (8 + 1518 + 12) × 8 bits: 5905.92 cycles at 100 Mbit/s, 59059.2 at 10 Mbit/s
    Cycles frame = speed ? 5906 : 59060;
    EXPECT_EQ((b_.Read(kTxProduceIndex) + 1) % 6, b_.Read(kTxConsumeIndex));  // full
    // Looks one cycle before and exactly at each frame's end. Each frame's time is rounded up by
    // itself: at 10 Mbit/s the fifth ends after 5 × 59060 = 295300 cycles, not after 5 × 59059.2 =
    // 295296.
    for (uint32_t i = 1; i <= 5; ++i) {
      b_.AdvanceTo(start + i * frame - 1);
      EXPECT_EQ(b_.Read(kTxConsumeIndex), (first + i - 1) % 6) << i;
      b_.AdvanceTo(start + i * frame);
      EXPECT_EQ(b_.Read(kTxConsumeIndex), (first + i) % 6) << i;
    }
    ASSERT_EQ(out_.size(), 5u);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(out_[i].when, start + (i + 1) * frame);
  }
}

// The two faults differ in what the driver sees. A stall leaves the frame in the ring, to be sent
// when it ends; without a link the ring drains as usual and the frame is lost.
TEST_F(BoardEmac, StalledTransmitterHoldsItsRingAndLinkDownLosesFrames) {
  b_.SetTransmitStall(true);
  Stage(0, Frame(kOtherMac, 0x0800, 100));
  b_.Write(kTxProduceIndex, 1);
  b_.Advance(100'000);
  EXPECT_EQ(b_.Read(kTxConsumeIndex), 0u);
  b_.SetTransmitStall(false);
  b_.Advance(100'000);
  EXPECT_EQ(b_.Read(kTxConsumeIndex), 1u);
  EXPECT_EQ(out_.size(), 1u);
  b_.SetLink(false);
  Stage(1, Frame(kOtherMac, 0x0800, 100));
  b_.Write(kTxProduceIndex, 2);
  b_.Advance(100'000);
  EXPECT_EQ(b_.Read(kTxConsumeIndex), 2u);  // sent into a dead line
  EXPECT_EQ(out_.size(), 1u);
}

TEST_F(BoardEmac, DoneInterruptsReachTheVicWhenEnabled) {
  constexpr uint32_t kIntStatus = kMac + 0xFE0, kIntEnable = kMac + 0xFE4, kIntClear = kMac + 0xFE8;
  constexpr uint32_t kVICRawIntr = 0xFFFFF008u;
  // Bit 31 of the control word asks for an interrupt when this descriptor is done.
  Stage(0, Frame(kOtherMac, 0x0800, 60), kLast | 0x80000000u);
  b_.Write(kTxProduceIndex, 1);
  b_.Advance(1000);
  EXPECT_EQ(b_.Read(kIntStatus) & 0xC0, 0xC0u);      // TxDone (descriptor asked for it), TxFinished
  EXPECT_EQ(b_.Read(kVICRawIntr) & (1u << 21), 0u);  // not enabled: no line
  // The status bit was set before its enable. The line follows both together, so enabling TxDone
  // late still raises it at once, and clearing the status below lowers it.
  b_.Write(kIntEnable, 0x80);
  EXPECT_EQ(b_.Read(kVICRawIntr) & (1u << 21), 1u << 21);
  b_.Write(kIntClear, 0xFF);
  EXPECT_EQ(b_.Read(kIntStatus), 0u);
  EXPECT_EQ(b_.Read(kVICRawIntr) & (1u << 21), 0u);
  Receive(Frame(kOwnMac, 0x0800, 60));  // receive descriptors have RCTRL_INT set
  EXPECT_EQ(b_.Read(kIntStatus) & 0x08, 0x08u);
}

TEST_F(BoardEmac, ResetsClearTheHostRegisters) {
  Receive(Frame(kOwnMac, 0x0800, 60));
  // Makes sure the index has moved, so that the 0 read after the reset means something.
  ASSERT_EQ(b_.Read(kRxProduceIndex), 1u);
  // Bits 3, 4 and 5 reset the registers, the transmit path and the receive path. Command then
  // reads 0, so neither these bits nor the enables set by the fixture remain.
  b_.Write(kCommand, 0x38);
  EXPECT_EQ(b_.Read(kCommand), 0u);
  EXPECT_EQ(b_.Read(kRxProduceIndex), 0u);
  EXPECT_EQ(b_.Read(kRxDescriptor), 0u);
  EXPECT_EQ(b_.Read(kRxFilterCtrl), 0u);
}

TEST_F(BoardEmac, DescriptorsPointingOutsideTheEthernetRamWriteNothingThere) {
  // The buffer begins 20 bytes before the end of the 16 KB RAM, so the 64 bytes of frame and FCS
  // would run 44 bytes past it. The frame still advances the produce index, and its first 20 bytes
  // are stored.
  Ram(kRxDescr, kRam + 16 * 1024 - 20);  // buffer runs past the end of the RAM
  auto f = Frame(kOwnMac, 0x0800, 60);
  Receive(f);
  EXPECT_EQ(b_.Read(kRxProduceIndex), 1u);
  EXPECT_EQ(std::memcmp(Bytes(kRam + 16 * 1024 - 20), f.data(), 20), 0);
}

// Every bit an Ethernet register does not hold is reserved: a 1 written
// there is a guest error naming the register and the bits; the bits it
// holds are not.
TEST_F(BoardEmac, ReservedBitsWrittenAreGuestErrors) {
  // The offsets count from kMac. `held` must be a value the register accepts without complaint, or
  // the first check of its row fails.
  struct Case {
    uint32_t offset;
    const char* name;
    uint32_t held, reserved;  // a value of held bits only, and one reserved bit
  } cases[] = {
      {0x000, "MAC1", 0x0002, 0x0020},
      {0x004, "MAC2", 0x0031, 0x0400},
      {0x008, "IPGT", 0x15, 0x80},
      {0x00C, "IPGR", 0x0C12, 0x0080},
      {0x010, "CLRT", 0x370F, 0x0030},
      {0x014, "MAXF", 0x0600, 0x10000},
      {0x018, "SUPP", 0x0100, 0x0001},
      {0x01C, "TEST", 0x0, 0x8},
      {0x020, "MCFG", 0x0018, 0x0020},
      {0x024, "MCMD", 0x0, 0x4},
      {0x028, "MADR", 0x0101, 0x0020},
      {0x02C, "MWTD", 0x0, 0x10000},
      {0x040, "SA0", 0x0814, 0x10000},
      {0x100, "Command", 0x0643, 0x0004},
      {0x108, "RxDescriptor", kRxDescr, 0x2},
      {0x10C, "RxStatus", kRxStat, 0x4},
      {0x110, "RxDescriptorNumber", 3, 0x10000},
      {0x118, "RxConsumeIndex", 0, 0x10000},
      {0x11C, "TxDescriptor", kTxDescr, 0x1},
      {0x120, "TxStatus", kTxStat, 0x2},
      {0x124, "TxDescriptorNumber", 5, 0x10000},
      {0x200, "RxFilterCtrl", 0x23, 0x40},
      {0xFE4, "IntEnable", 0, 0x100},
      {0xFE8, "IntClear", 0x30FF, 0x800},
      {0xFEC, "IntSet", 0, 0x4000},
      {0xFF4, "PowerDown", 0, 0x1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The board is shared by all rows and its error count keeps growing, so each row measures from
    // its own start.
    const uint64_t before = b_.GetStats().guest_errors;
    b_.Write(kMac + c.offset, c.held);
    EXPECT_EQ(b_.GetStats().guest_errors, before) << b_.GuestErrors().Describe();
    b_.Write(kMac + c.offset, c.held | c.reserved);
    EXPECT_EQ(b_.GetStats().guest_errors, before + 1);
    char what[80];
    // The report names just the offending bits, not the whole value written: for MAC1, 0x0022 is
    // written and 0x00000020 is expected in the text.
    std::snprintf(what, sizeof what, "%s: reserved bits 0x%08X written", c.name, c.reserved);
    EXPECT_NE(b_.GuestErrors().Describe().find(what), std::string::npos) << b_.GuestErrors().Describe();
    // Writes the register once more without the reserved bit before the next row uses the same
    // board.
    b_.Write(kMac + c.offset, c.held);
  }
}

// The soft reset (MAC1 bit 15) ends while the interface is still MII: a
// release after RMII was selected (Command bit 9) is a guest error.
TEST(BoardEmacReset, SoftResetReleasedAfterRmiiIsAGuestError) {
  // A new board for each order keeps the error counts independent.
  for (bool rmii_first : {false, true}) {
    SCOPED_TRACE(rmii_first ? "RMII, then the release" : "the release, then RMII");
    BoardConfig config;
    config.cycles_per_access = 0;
    Board b(config);
    ConnectEthernet(b);
    b.Write(kMAC1, 0xCF00);  // every reset, as at power-on and in the bring-up
    if (rmii_first) b.Write(kCommand, 0x240);
    // Clears bit 15, set by 0xCF00, and so releases the soft reset. Whether Command already holds
    // bit 9 (part of 0x240) at this moment decides the outcome. The Command write that follows
    // must add no error in either order.
    b.Write(kMAC1, 0x0002);
    b.Write(kCommand, 0x240);
    EXPECT_EQ(b.GetStats().guest_errors, rmii_first ? 1u : 0u) << b.GuestErrors().Describe();
    if (rmii_first) {
      EXPECT_NE(b.GuestErrors().Describe().find("MAC1: soft reset released after RMII was selected"),
                std::string::npos);
    }
  }
}

// The Ethernet controller answers only with its power (PCONP bit 30) and
// its reference clock (P1.15 selected as ENET_REF_CLK, a clock on it).
// Unpowered, a read gives 0 and a write is lost, each counted; without the
// clock the CPU locks up at the access (UM 11.10): the board says so (the
// target's fault report), and the access goes nowhere.
TEST(BoardGuestErrors, EthernetControllerNeedsPowerAndItsReferenceClock) {
  // `error` is sought in the lock-up text when `lock_up` is set, and in the guest errors
  // otherwise. With both nullptr the accesses must succeed.
  struct Case {
    const char* name;
    bool power, pin, clock;
    const char* error;    // part of the guest error, nullptr: none
    const char* lock_up;  // part of the lock-up, nullptr: none
  } cases[] = {
      {"powered, pin and clock", true, true, true, nullptr, nullptr},
      {"unpowered", false, true, true, "Ethernet controller off (PCONP bit 30): read as 0, write lost", nullptr},
      {"pin not selected", true, false, true, "without ENET_REF_CLK (P1.15 not selected", "the CPU locks up"},
      {"no clock on the pin", true, true, false, "without its reference clock", "SA0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardConfig config;
    // Starts the board as from reset, so that power and pin selection come from the two
    // conditional writes below.
    config.after_startup = false;
    config.cycles_per_access = 0;
    config.phy.present = false;
    config.no_reference_clock = !c.clock;
    Board b(config);
    if (c.power) b.Write(kPCONP, b.Read(kPCONP) | (1u << 30));
    if (c.pin) b.Write(kPINSEL2, 0x50150105u);  // the RMII pins with P1.15
    // This write is the first access to the controller, so a lock-up is reported for it: the last
    // case expects SA0 in the text.
    b.Write(kSA0, 0x0814);
    const uint32_t id = b.Read(kModuleId);
    // Peek looks at the register without counting as an access; the unpowered case relies on this
    // for its exact error count.
    const uint32_t sa0 = b.Peek(kSA0);
    const bool served = c.error == nullptr;
    // The message tells what went wrong, so it states the opposite of what the case expects.
    EXPECT_EQ(sa0, served ? 0x0814u : 0u) << "the write " << (served ? "was lost" : "went through");
    EXPECT_EQ(id, served ? board::kEmacModuleIdNew : 0u);
    const std::string listed = b.GuestErrors().Describe();
    if (c.lock_up != nullptr) {  // the run's fault report, no guest error
      EXPECT_EQ(b.GetStats().guest_errors, 0u) << listed;
      EXPECT_NE(b.LockUp().find(c.error), std::string::npos) << b.LockUp();
      EXPECT_NE(b.LockUp().find(c.lock_up), std::string::npos) << b.LockUp();
      continue;
    }
    EXPECT_EQ(b.LockUp(), "");
    if (served) {
      EXPECT_EQ(b.GetStats().guest_errors, 0u) << listed;
    } else {
      // One error for the lost write to SA0 and one for the read of the module id.
      EXPECT_EQ(b.GetStats().guest_errors, 2u) << listed;
      EXPECT_NE(listed.find(c.error), std::string::npos) << listed;
    }
  }
}

}  // namespace
