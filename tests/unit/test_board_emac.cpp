// EMAC: frames into the receive ring (status words, FCS, filter, ring full),
// frames out of the transmit ring (padding, check sequence, line speed).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/board.h"

namespace {

using board::Board;
using board::BoardConfig;
using board::Cycles;

// Register addresses as the bus sees them: controller base plus offset. The tests reach the model
// only through these addresses, the Ethernet RAM and the Board calls, as a driver would.
constexpr uint32_t kMac = 0xFFE00000u;
constexpr uint32_t kMAC1 = kMac + 0x000, kMAC2 = kMac + 0x004, kSUPP = kMac + 0x018, kSA0 = kMac + 0x040,
                   kSA1 = kMac + 0x044, kSA2 = kMac + 0x048, kCommand = kMac + 0x100, kRxDescriptor = kMac + 0x108,
                   kRxStatus = kMac + 0x10C, kRxDescriptorNumber = kMac + 0x110, kRxProduceIndex = kMac + 0x114,
                   kRxConsumeIndex = kMac + 0x118, kTxDescriptor = kMac + 0x11C, kTxStatus = kMac + 0x120,
                   kTxDescriptorNumber = kMac + 0x124, kTxProduceIndex = kMac + 0x128,
                   kTxConsumeIndex = kMac + 0x12C, kRxFilterCtrl = kMac + 0x200, kModuleId = kMac + 0xFFC;
constexpr uint32_t kPCONP = 0xE01FC0C4u;
constexpr uint32_t kRam = 0x7FE00000u;
// Layout of the Ethernet RAM, packed without gaps: four receive descriptors of 8 bytes fill
// 0x00-0x1F, four status pairs 0x20-0x3F, six transmit descriptors 0x40-0x6F, six one-word
// transmit statuses 0x70-0x87. Then come four receive buffers of 1536 bytes up to 0x1888 and six
// transmit buffers up to 0x3C88, which stays below the 16 KB end. Changing a ring length means
// moving everything behind it.
constexpr uint32_t kRxDescr = kRam, kRxStat = kRam + 0x20, kTxDescr = kRam + 0x40, kTxStat = kRam + 0x70,
                   kRxBuf = kRam + 0x88, kTxBuf = kRam + 0x1888, kBufSize = 1536;
// Flags in the upper part of a status word; the low bits hold the stored size minus one. kLast
// also serves as the flag for the final fragment in a transmit descriptor's control word.
constexpr uint32_t kLast = 0x40000000u, kMcast = 0x00200000u, kBcast = 0x00400000u, kRangeErr = 0x04000000u,
                   kErr = 0x80000000u, kLenErr = 0x02000000u;

// The FCS the other way round: a bitwise CRC-32 and its residue.
uint32_t BitwiseCrc(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// Builds a frame without its FCS: destination, fixed source, type with the high byte first, then
// payload. The length must be at least 14 and dest must hold six bytes, since the header is
// written unchecked.
std::vector<uint8_t> Frame(const std::vector<uint8_t>& dest, uint16_t type, size_t length) {
  std::vector<uint8_t> f(length);
  std::memcpy(f.data(), dest.data(), 6);
  const uint8_t src[6] = {0x02, 0, 0, 0, 0, 1};
  std::memcpy(f.data() + 6, src, 6);
  f[12] = static_cast<uint8_t>(type >> 8);
  f[13] = static_cast<uint8_t>(type);
  // The payload depends on the position (byte 14 is 98, byte 37 is 259 mod 256 = 3), so data
  // copied to a slightly wrong offset fails the comparison.
  for (size_t i = 14; i < length; ++i) f[i] = static_cast<uint8_t>(i * 7);
  return f;
}

const std::vector<uint8_t> kBroadcastMac = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const std::vector<uint8_t> kOwnMac = {0x08, 0x14, 0x16, 0x22, 0x28, 0x2D};
const std::vector<uint8_t> kOtherMac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
const std::vector<uint8_t> kMulticastMac = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};

// One frame as the link saw it leave: the time the sink was called and a copy of the bytes,
// padding included but FCS left out.
struct Out {
  Cycles when;
  std::vector<uint8_t> bytes;
};

// A controller brought up the way the driver does it, with the link up.
class BoardEmac : public ::testing::Test {
 protected:
  BoardEmac() : b_(Config()) {
    b_.SetEthernetSink([this](Cycles when, const uint8_t* f, size_t n) { out_.push_back({when, {f, f + n}}); });
    b_.Advance(board::CyclesFromMicros(100));  // auto-negotiation done
    // Read and write back, so that the bits already set at start-up survive.
    b_.Write(kPCONP, b_.Read(kPCONP) | 0x40000000u);
    b_.Write(kMAC1, 0x2);
    b_.Write(kMAC2, 0x31);         // full duplex, as the link negotiates
    // Both enable bits stay clear here; they are added at the end, once the rings exist.
    b_.Write(kCommand, 0x640);
    b_.Write(kSUPP, 0x100);
    // The station address as the chip holds it: first octet in bits 15:8.
    b_.Write(kSA0, 0x0814);
    b_.Write(kSA1, 0x1622);
    b_.Write(kSA2, 0x282D);
    for (uint32_t n = 0; n < 4; ++n) {
      // A receive descriptor is two words: buffer address, then control with the buffer size minus
      // one. The top bit asks for an interrupt when the descriptor is used.
      Ram(kRxDescr + 8 * n, kRxBuf + n * kBufSize);
      Ram(kRxDescr + 8 * n + 4, 0x80000000u | (kBufSize - 1));
    }
    // Only the addresses are fixed here. The control word depends on the frame and is written by
    // Stage.
    for (uint32_t n = 0; n < 6; ++n) Ram(kTxDescr + 8 * n, kTxBuf + n * kBufSize);
    b_.Write(kRxDescriptor, kRxDescr);
    b_.Write(kRxStatus, kRxStat);
    // The ring length is programmed minus one: 3 for four descriptors here, 5 for six on the
    // transmit side.
    b_.Write(kRxDescriptorNumber, 3);
    b_.Write(kRxConsumeIndex, 0);
    b_.Write(kTxDescriptor, kTxDescr);
    b_.Write(kTxStatus, kTxStat);
    b_.Write(kTxDescriptorNumber, 5);
    b_.Write(kTxProduceIndex, 0);
    // Takes any unicast and broadcast but refuses multicast; tests that need another filter
    // overwrite it.
    b_.Write(kRxFilterCtrl, 0x23);
    // Enabling comes last, so that no frame can meet a ring with unset addresses. The result,
    // 0x643, is the value the matched link mode test uses.
    b_.Write(kCommand, b_.Read(kCommand) | 3);
    b_.Write(kMAC1, b_.Read(kMAC1) | 1);
  }
  // Static because it runs in the initializer of b_, before any member exists. Register accesses
  // cost no cycles, so time moves only through Advance and AdvanceTo and the tests can demand
  // exact cycle counts. Negotiation takes 50 µs, which the constructor's 100 µs covers.
  static BoardConfig Config() {
    BoardConfig c;
    c.cycles_per_access = 0;
    c.phy.autoneg_time = board::CyclesFromMicros(50);
    return c;
  }
  void Ram(uint32_t address, uint32_t value) { b_.Write(address, value); }
  uint32_t RamWord(uint32_t address) { return b_.Read(address); }
  // Turns a bus address into a pointer into the model's memory. There is no range check: the
  // address has to lie in the Ethernet RAM.
  const uint8_t* Bytes(uint32_t address) { return b_.EthernetRam() + (address - kRam); }
  // A frame offered by the link, waited for until it is off the wire.
  void Receive(const std::vector<uint8_t>& f) {
    b_.EthernetReceive(f.data(), f.size());
    b_.AdvanceTo(b_.EthernetReceiveDone());
  }
  // Puts a frame into transmit slot `slot` without handing it over.
  void Stage(uint32_t slot, const std::vector<uint8_t>& f, uint32_t extra_control = kLast) {
    std::memcpy(b_.EthernetRam() + (kTxBuf - kRam) + slot * kBufSize, f.data(), f.size());
    Ram(kTxDescr + 8 * slot + 4, static_cast<uint32_t>(f.size() - 1) | extra_control);
  }
  Board b_;
  std::vector<Out> out_;
};

TEST_F(BoardEmac, ModuleIdTellsTheRevision) {
  EXPECT_EQ(b_.Read(kModuleId), board::kEmacModuleIdNew);
  BoardConfig old;
  old.old_emac_revision = true;
  Board b(old);
  EXPECT_EQ(b.Read(kModuleId), 0x39022000u);
}

TEST_F(BoardEmac, ReceivedFrameLandsInTheBufferWithItsFcsAndStatus) {
  auto f = Frame(kBroadcastMac, 0x0806, 60);
  Receive(f);
  EXPECT_EQ(b_.Read(kRxProduceIndex), 1u);
  // 60 bytes plus 4 of FCS make 64, reported as 63. Type 0x0806 is too large to be an 802.3
  // length, so even an intact frame carries kRangeErr and with it kErr.
  EXPECT_EQ(RamWord(kRxStat), 63u | kLast | kBcast | kRangeErr | kErr);
  EXPECT_EQ(RamWord(kRxStat + 4), 0u);
  EXPECT_EQ(std::memcmp(Bytes(kRxBuf), f.data(), 60), 0);
  uint32_t fcs;
  // The FCS lies in the buffer low byte first, so on a little-endian host the loaded word compares
  // directly with the computed CRC.
  std::memcpy(&fcs, Bytes(kRxBuf + 60), 4);
  EXPECT_EQ(fcs, BitwiseCrc(f.data(), 60));
  EXPECT_EQ(BitwiseCrc(Bytes(kRxBuf), 64), 0x2144DF1Cu);  // CRC-32 residue over frame and FCS
  EXPECT_EQ(b_.GetStats().frames_in, 1u);
}

// The length is without FCS, so the size field in status is length + 3.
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
  b_.Write(kRxFilterCtrl, 0x27);  // multicast accepted too
  Receive(Frame(c.dest, c.type, c.length));
  // Stops here if nothing was stored, because the status word would then not belong to this frame.
  ASSERT_EQ(b_.Read(kRxProduceIndex), 1u) << c.what;
  EXPECT_EQ(RamWord(kRxStat), c.status) << c.what;
}

// The third argument is the type or length field. 46 fits exactly, as 14 + 46 = 60, and raises no
// error; 100 claims more than the 46 bytes present and gives kLenErr. The values 0x0800 are types
// and give kRangeErr. The runt of 20 bytes gets through only because the fixture's Command value
// has 0x40 set.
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

TEST_P(BoardEmacFilter, FilterAcceptsOrRefuses) {
  const FilterCase& c = GetParam();
  b_.Write(kRxFilterCtrl, c.filter);
  Receive(Frame(c.dest, 0x0800, 60));
  EXPECT_EQ(b_.Read(kRxProduceIndex), c.accepted ? 1u : 0u) << c.what;
  // A refused frame counts twice, as filtered and as dropped. Losses for other reasons, such as a
  // full ring, raise only the dropped count.
  EXPECT_EQ(b_.GetStats().frames_filtered, c.accepted ? 0u : 1u) << c.what;
  EXPECT_EQ(b_.GetStats().frames_dropped, c.accepted ? 0u : 1u) << c.what;
}

// The 0x23 and 0x21 rows differ in bit 0x02 alone, which decides on broadcast. With 0x20 only the
// station address set by the fixture matches, and 0x04 alone is enough for multicast.
INSTANTIATE_TEST_SUITE_P(Filters, BoardEmacFilter,
                         ::testing::Values(FilterCase{"any unicast", 0x23, kOtherMac, true},
                                           FilterCase{"broadcast", 0x23, kBroadcastMac, true},
                                           FilterCase{"multicast refused", 0x23, kMulticastMac, false},
                                           FilterCase{"multicast enabled", 0x04, kMulticastMac, true},
                                           FilterCase{"perfect: own", 0x20, kOwnMac, true},
                                           FilterCase{"perfect: other", 0x20, kOtherMac, false},
                                           FilterCase{"broadcast off", 0x21, kBroadcastMac, false},
                                           FilterCase{"nothing enabled", 0x00, kOwnMac, false}));

TEST_F(BoardEmac, FullRingDropsUntilTheDriverReleasesADescriptor) {
  // One descriptor always stays unused, so that full can be told from empty: at produce 3 the next
  // index, (3 + 1) % 4 = 0, equals consume, and frames four and five are lost.
  for (int i = 0; i < 5; ++i) Receive(Frame(kOwnMac, 0x0800, 60 + i));
  EXPECT_EQ(b_.Read(kRxProduceIndex), 3u);  // four descriptors hold three frames
  EXPECT_EQ(b_.GetStats().frames_dropped, 2u);
  EXPECT_EQ(b_.GetStats().frames_filtered, 0u);
  // Moving consume to 1 releases slot 0, which makes slot 3 usable. The next frame lands there and
  // produce wraps to 0.
  b_.Write(kRxConsumeIndex, 1);
  auto f = Frame(kOwnMac, 0x0800, 70);
  Receive(f);
  EXPECT_EQ(b_.Read(kRxProduceIndex), 0u);  // wrapped
  // 70 + 4 - 1 = 73. The length differs from the earlier 60 to 64, so a leftover status cannot
  // pass for this one.
  EXPECT_EQ(RamWord(kRxStat + 8 * 3) & 0x7FF, 73u);
  EXPECT_EQ(std::memcmp(Bytes(kRxBuf + 3 * kBufSize), f.data(), f.size()), 0);
  // Produce 0 is again right behind consume 1, so the ring is full after this single frame.
  Receive(f);
  EXPECT_EQ(b_.GetStats().frames_dropped, 3u);
}

TEST_F(BoardEmac, FullRingReportsAnOverrun) {
  constexpr uint32_t kIntStatus = kMac + 0xFE0;
  // Three frames fill the ring without an overrun; it takes a fourth, with no descriptor left, to
  // set the bit.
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
  // All three are offered at the same instant, so the model has to queue them.
  for (int i = 0; i < 3; ++i) b_.EthernetReceive(f.data(), f.size());
  // (8 + 60 + 4) × 8 bits at 100 Mbit/s: 276.48 cycles; gap 12 × 8 bits: 46.08
  const Cycles frame = 277, gap = 47;
  for (uint32_t i = 1; i <= 3; ++i) {
    // Frame and gap are each rounded up to whole cycles, which puts the ends at start + 277, + 601
    // and + 925. Checking one cycle before and then at the end pins the exact moment.
    Cycles done = start + i * frame + (i - 1) * gap;
    b_.AdvanceTo(done - 1);
    EXPECT_EQ(b_.Read(kRxProduceIndex), i - 1) << i;
    b_.AdvanceTo(done);
    EXPECT_EQ(b_.Read(kRxProduceIndex), i) << i;
  }
  // Zero means that no frame is on its way any more.
  EXPECT_EQ(b_.EthernetReceiveDone(), 0u);
}

// Register values for one MAC setting and what survives the overlap. A nonzero tx_status also
// means that one late collision is expected.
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
  // The longest frame takes 5906 cycles at 100 Mbit/s. The incoming 100 bytes need about 430, so a
  // start at cycle 1000 puts them wholly inside the transmission.
  Stage(0, Frame(kOtherMac, 0x0800, 1514));
  b_.Write(kTxProduceIndex, 1);
  b_.Advance(1000);  // well into the transmission
  auto f = Frame(kOwnMac, 0x0800, 100);
  b_.EthernetReceive(f.data(), f.size());
  // Long enough for the 10 Mbit/s row too, where the same frame takes 59,060 cycles.
  b_.Advance(200'000);
  // The descriptor is consumed whether or not the frame survives; the loss shows only in the sink,
  // the status word and the counter.
  EXPECT_EQ(b_.Read(kTxConsumeIndex), 1u) << c.what;
  EXPECT_EQ(b_.Read(kRxProduceIndex), c.received ? 1u : 0u) << c.what;
  EXPECT_EQ(out_.size(), c.sent ? 1u : 0u) << c.what;
  EXPECT_EQ(RamWord(kTxStat), c.tx_status) << c.what;
  EXPECT_EQ(b_.GetStats().late_collisions, c.tx_status ? 1u : 0u) << c.what;
}

// Duplex is set in two places, bit 0x01 of MAC2 and bit 0x400 of Command, and the third row shows
// that leaving Command behind is enough to lose both frames. With the wrong speed both are lost as
// well, but the status stays 0 and no collision is counted.
INSTANTIATE_TEST_SUITE_P(
    Modes, BoardEmacLinkMode,
    ::testing::Values(ModeCase{"matched", 0x31, 0x643, 0x100, true, true, 0},
                      ModeCase{"half-duplex MAC", 0x30, 0x243, 0x100, false, false, 0x90000000u},
                      ModeCase{"Command still half duplex", 0x31, 0x243, 0x100, false, false, 0x90000000u},
                      ModeCase{"10 Mbit/s MAC", 0x31, 0x643, 0x000, false, false, 0}));

TEST_F(BoardEmac, HalfDuplexMacOnAFullDuplexLinkKeepsFramesThatDoNotOverlap) {
  b_.Write(kMAC2, 0x30);
  b_.Write(kCommand, 0x243);
  Stage(0, Frame(kOtherMac, 0x0800, 100));
  b_.Write(kTxProduceIndex, 1);
  // 100 bytes are off the wire after 477 cycles, so the receive below cannot overlap.
  b_.Advance(10'000);
  Receive(Frame(kOwnMac, 0x0800, 100));
  EXPECT_EQ(out_.size(), 1u);
  EXPECT_EQ(b_.Read(kRxProduceIndex), 1u);
  EXPECT_EQ(RamWord(kTxStat), 0u);
}

// Four causes of loss, one after the other. Each is undone before the next, except the runt
// setting, which does not touch the 60-byte frames: with FCS they have the minimum of 64.
TEST_F(BoardEmac, ReceiverOffStalledOrRuntsRefusedDropFrames) {
  b_.Write(kCommand, b_.Read(kCommand) & ~0x40u);  // runt frames filtered out
  Receive(Frame(kOwnMac, 0x0800, 40));
  EXPECT_EQ(b_.GetStats().frames_filtered, 1u);
  b_.SetReceiveStall(true);
  Receive(Frame(kOwnMac, 0x0800, 60));
  // A stalled receiver loses the frame without counting it as filtered.
  EXPECT_EQ(b_.GetStats().frames_filtered, 1u);
  b_.SetReceiveStall(false);
  b_.Write(kMAC1, b_.Read(kMAC1) & ~1u);
  Receive(Frame(kOwnMac, 0x0800, 60));
  EXPECT_EQ(b_.GetStats().frames_filtered, 2u);
  b_.Write(kMAC1, b_.Read(kMAC1) | 1u);
  b_.SetLink(false);
  Receive(Frame(kOwnMac, 0x0800, 60));
  // The dropped count covers all four causes, the filtered count only the runt and the disabled
  // receiver up to its last check.
  EXPECT_EQ(b_.GetStats().frames_dropped, 4u);
  EXPECT_EQ(b_.Read(kRxProduceIndex), 0u);
}

TEST_F(BoardEmac, FrameLargerThanOneBufferSpansDescriptors) {
  // 255 stands for 256-byte buffers. The buffer addresses stay kBufSize apart, so the second part
  // starts at kRxBuf + kBufSize.
  for (uint32_t n = 0; n < 4; ++n) Ram(kRxDescr + 8 * n + 4, 255);
  auto f = Frame(kOwnMac, 0x0800, 500);
  Receive(f);
  EXPECT_EQ(b_.Read(kRxProduceIndex), 2u);
  EXPECT_EQ(RamWord(kRxStat), 255u | kRangeErr | kErr);
  // 500 + 4 = 504 bytes split into 256 and 248, reported as 255 and 247. Only the last fragment
  // carries kLast, while the error flags appear on both. Of the 248 bytes the final 4 are FCS,
  // which leaves 244 to compare.
  EXPECT_EQ(RamWord(kRxStat + 8), (504u - 256 - 1) | kLast | kRangeErr | kErr);
  EXPECT_EQ(std::memcmp(Bytes(kRxBuf), f.data(), 256), 0);
  EXPECT_EQ(std::memcmp(Bytes(kRxBuf + kBufSize), f.data() + 256, 244), 0);
}

TEST_F(BoardEmac, ShortFrameIsPaddedAndLeavesAfterItsWireTime) {
  auto f = Frame(kOtherMac, 0x0806, 42);
  Stage(0, f);
  Cycles start = b_.Now();
  b_.Write(kTxProduceIndex, 1);
  // No time has passed since the write, so the frame is still on the wire.
  EXPECT_EQ(b_.Read(kTxConsumeIndex), 0u);
  // preamble 8 + 60 + FCS 4 + gap 12 bytes at 100 Mbit/s: 672 bits, 322.56 cycles
  EXPECT_EQ(b_.NextEventTime(), start + 323);
  b_.Advance(400);
  EXPECT_EQ(b_.Read(kTxConsumeIndex), 1u);
  ASSERT_EQ(out_.size(), 1u);
  EXPECT_EQ(out_[0].when, start + 323);
  // Has to stop the test on a mismatch, since the loop below indexes bytes up to 59.
  ASSERT_EQ(out_[0].bytes.size(), 60u);
  EXPECT_EQ(std::memcmp(out_[0].bytes.data(), f.data(), 42), 0);
  for (size_t i = 42; i < 60; ++i) EXPECT_EQ(out_[0].bytes[i], 0) << i;
  EXPECT_EQ(RamWord(kTxStat), 0u);
  EXPECT_EQ(b_.GetStats().frames_out, 1u);
}

// length is what the descriptor holds, sink_length what the link gets, counted without FCS.
struct TxCase {
  const char* what;
  uint32_t mac2, control;
  size_t length, sink_length;
};

class BoardEmacTransmitOptions : public BoardEmac, public ::testing::WithParamInterface<TxCase> {};

TEST_P(BoardEmacTransmitOptions, PadAndCrcFollowMac2OrTheDescriptorOverride) {
  const TxCase& c = GetParam();
  b_.Write(kMAC2, c.mac2);
  // The control argument replaces Stage's default, hence the explicit kLast.
  Stage(0, Frame(kOtherMac, 0x0800, c.length), kLast | c.control);
  b_.Write(kTxProduceIndex, 1);
  b_.Advance(100'000);
  ASSERT_EQ(out_.size(), 1u) << c.what;
  EXPECT_EQ(out_[0].bytes.size(), c.sink_length) << c.what;
}

// With 0x00 in MAC2 the software supplies the FCS, so a 64-byte buffer is a 60-byte frame. The
// override row keeps MAC2 at 0x00 and gets padding and FCS from the descriptor's control bits
// instead, taking 42 bytes to 60.
INSTANTIATE_TEST_SUITE_P(Options, BoardEmacTransmitOptions,
                         ::testing::Values(TxCase{"pad and crc", 0x30, 0, 42, 60},
                                           TxCase{"crc only: runt leaves", 0x10, 0, 42, 42},
                                           TxCase{"no crc: last four bytes are the FCS", 0x00, 0, 64, 60},
                                           TxCase{"override pad", 0x00, 0x04000000u | 0x10000000u, 42, 60},
                                           TxCase{"full size", 0x30, 0, 1514, 1514}));

TEST_F(BoardEmac, BurstDrainsAtLineSpeedSoTheRingFills) {
  for (uint32_t speed : {0x100u, 0x000u}) {
    SCOPED_TRACE(speed ? "100 Mbit/s" : "10 Mbit/s");
    // The sink's list outlives the loop pass, and each pass counts exactly five frames.
    out_.clear();
    b_.Write(kSUPP, speed);
    // The link runs at the MAC's speed: a partner at the other one would lose every frame.
    b_.SetLinkPartner(speed != 0, true);
    // Taking the link down and up makes it negotiate again with the new partner; the wait below
    // covers the 50 µs this takes.
    b_.SetLink(false);
    b_.SetLink(true);
    b_.Advance(board::CyclesFromMicros(100));
    // The indices carry over: the first pass starts at 0, the second at 5 and uses slots 5, 0, 1,
    // 2, 3. Hence the modulo 6 throughout.
    uint32_t first = b_.Read(kTxProduceIndex);
    for (uint32_t i = 0; i < 5; ++i) Stage((first + i) % 6, Frame(kOtherMac, 0x0800, 1514));
    Cycles start = b_.Now();
    b_.Write(kTxProduceIndex, (first + 5) % 6);
    // (8 + 1518 + 12) × 8 bits: 5905.92 cycles at 100 Mbit/s, 59059.2 at 10 Mbit/s
    Cycles frame = speed ? 5906 : 59060;
    EXPECT_EQ((b_.Read(kTxProduceIndex) + 1) % 6, b_.Read(kTxConsumeIndex));  // full
    // Each frame is rounded up on its own and the next starts from there: five at 10 Mbit/s end at
    // 5 × 59,060 = 295,300 cycles, not at the unrounded 295,296.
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

TEST_F(BoardEmac, StalledTransmitterHoldsItsRingAndLinkDownLosesFrames) {
  b_.SetTransmitStall(true);
  Stage(0, Frame(kOtherMac, 0x0800, 100));
  b_.Write(kTxProduceIndex, 1);
  b_.Advance(100'000);
  EXPECT_EQ(b_.Read(kTxConsumeIndex), 0u);
  // Lifting the stall is enough; the waiting frame goes out without another write to the produce
  // index.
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
  Stage(0, Frame(kOtherMac, 0x0800, 60), kLast | 0x80000000u);
  b_.Write(kTxProduceIndex, 1);
  b_.Advance(1000);
  EXPECT_EQ(b_.Read(kIntStatus) & 0xC0, 0xC0u);  // TxDone (descriptor asked for it), TxFinished
  // The status bits are set although the enable register is still empty; enabling decides only
  // whether they reach the interrupt controller.
  EXPECT_EQ(b_.Read(kVICRawIntr) & (1u << 21), 0u);  // not enabled: no line
  // Enabling after the event raises the line at once, because the status bit is still pending.
  b_.Write(kIntEnable, 0x80);
  EXPECT_EQ(b_.Read(kVICRawIntr) & (1u << 21), 1u << 21);
  // Clearing the status drops the line again while the enable bit stays set.
  b_.Write(kIntClear, 0xFF);
  EXPECT_EQ(b_.Read(kIntStatus), 0u);
  EXPECT_EQ(b_.Read(kVICRawIntr) & (1u << 21), 0u);
  Receive(Frame(kOwnMac, 0x0800, 60));  // receive descriptors have RCTRL_INT set
  EXPECT_EQ(b_.Read(kIntStatus) & 0x08, 0x08u);
}

TEST_F(BoardEmac, ResetsClearTheHostRegisters) {
  Receive(Frame(kOwnMac, 0x0800, 60));
  // Makes sure the index was not already 0, as the check after the reset would then prove nothing.
  ASSERT_EQ(b_.Read(kRxProduceIndex), 1u);
  b_.Write(kCommand, 0x38);
  // The reset bits do not stay set, and the enable bits from the constructor are gone as well.
  EXPECT_EQ(b_.Read(kCommand), 0u);
  EXPECT_EQ(b_.Read(kRxProduceIndex), 0u);
  EXPECT_EQ(b_.Read(kRxDescriptor), 0u);
  EXPECT_EQ(b_.Read(kRxFilterCtrl), 0u);
}

TEST_F(BoardEmac, DescriptorsPointingOutsideTheEthernetRamWriteNothingThere) {
  // Only 20 of the 64 bytes, FCS included, fit before the end. The descriptor is still used up,
  // and the part that fits is stored.
  Ram(kRxDescr, kRam + 16 * 1024 - 20);  // buffer runs past the end of the RAM
  auto f = Frame(kOwnMac, 0x0800, 60);
  Receive(f);
  EXPECT_EQ(b_.Read(kRxProduceIndex), 1u);
  EXPECT_EQ(std::memcmp(Bytes(kRam + 16 * 1024 - 20), f.data(), 20), 0);
}

}  // namespace
