// EMAC descriptor rings: set-up, taking received frames out of the receive
// ring, and queueing frames in the transmit ring.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "drivers/emac_priv.h"
#include "startup/LPC23xx.h"
#include "support/testbus.h"
#include "tests/firmware/drivers_phy.h"

namespace {

const UCHAR kMac[6] = {0x08, 0x14, 0x16, 0x22, 0x28, 0x2D};
constexpr uint32_t kFrames = 4;

// Services the tests install in the interface record.
OSFrameRecT frames[kFrames];
int next_frame;
bool allocator_empty;
std::vector<ULONG> alloc_sizes;
std::vector<PtrOSFrameRecT> delivered;
std::vector<uint32_t> consume_index_at_delivery;
// The judge: what it was shown, and the verdict it gives.
struct Judged {
  std::vector<uint8_t> head;
  ULONG length;
};
std::vector<Judged> judged;
FrameVerdict verdict;

PtrOSFrameRecT TestAlloc(ULONG Size) {
  alloc_sizes.push_back(Size);
  if (allocator_empty || next_frame == static_cast<int>(kFrames)) return nullptr;
  PtrOSFrameRecT f = &frames[next_frame++];
  f->Length = 0;
  f->Index = 0;
  return f;
}
void TestProcess(PtrOSFrameRecT Frame) {
  delivered.push_back(Frame);
  consume_index_at_delivery.push_back(testbus::Get(RxConsumeIndex.Address));
}
FrameVerdict TestJudge(const UCHAR* Head, ULONG Length) {
  const ULONG shown = Length < JudgedHeadBytes ? Length : JudgedHeadBytes;
  judged.push_back({std::vector<uint8_t>(Head, Head + shown), Length});
  return verdict;
}

uint32_t Slot(uint32_t first, uint32_t k) { return (first + k) % RxFragmentsPcs; }
uint8_t Pattern(uint32_t slot, uint32_t k) { return static_cast<uint8_t>(k * 7 + slot * 31 + 1); }
// Byte j of a frame stored from slot `first` on, fragment after fragment.
uint8_t FrameByte(uint32_t first, uint32_t j) { return Pattern(Slot(first, j / RxFragmentSize), j % RxFragmentSize); }
uint32_t RxBuffer(uint32_t slot) { return RxBufferBaseAdr + slot * RxFragmentSize; }
uint32_t TxBuffer(uint32_t slot) { return TxBufferBaseAdr + slot * TxBufferSize; }
uint32_t RxStatusInfo(uint32_t slot) { return RxStatusBaseAdr + slot * 8; }
uint32_t TxControl(uint32_t slot) { return TxDescrBaseAdr + slot * 8 + 4; }
uint32_t RxDescriptorAddrForTest(uint32_t slot) { return RxDescrBaseAdr + slot * 8; }
uint32_t EarlyDrops(FrameVerdict v) { return EMACDropCounters.EarlyDrops[v - 1]; }

// The cases of frames over several fragments and of full rings need a ring
// of small fragments; with whole-frame buffers they skip.
constexpr bool kFragmentRing = RxFragmentsPcs >= 8 && 3 * RxFragmentSize <= EthMaxFrameSzie;
#define SKIP_WITHOUT_FRAGMENT_RING() \
  if (!kFragmentRing) GTEST_SKIP() << "needs a ring of small fragment buffers (these settings have whole-frame ones)"

class EmacTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbus::Reset();
    // Stale content that the set-up must overwrite.
    for (uint32_t a = EthernetRAMBase; a < RxBufferBaseAdr; a += 4) testbus::Set(a, 0xDEADBEEF);
    drivers_test::PhyModel phy;
    phy.reset_reads = phy.autoneg_reads = phy.link_reads = 0;
    phy.Install();
    EXPECT_EQ(InitPHYLayerInstance(kMac, Mode_AutoNeg), &EMACInstanceRec);
    testbus::SetReadHook(nullptr);
    testbus::SetWriteHook(nullptr);
    testbus::SetIdleHook(nullptr);
    testbus::ClearLog();

    allocator_empty = false;
    EMACDropCounters = EMACDropCountersRecT{};
    ResetServices();
    // Every receive buffer holds a pattern of its own.
    for (uint32_t slot = 0; slot < RxFragmentsPcs; slot++)
      for (uint32_t k = 0; k < RxFragmentSize; k += 4)
        testbus::Set(RxBuffer(slot) + k, Pattern(slot, k) | Pattern(slot, k + 1) << 8 | Pattern(slot, k + 2) << 16 |
                                             uint32_t(Pattern(slot, k + 3)) << 24);
  }
  void TearDown() override { testbus::Reset(); }

  static void ResetServices() {
    std::memset(frames, 0xEE, sizeof frames);
    next_frame = 0;
    alloc_sizes.clear();
    delivered.clear();
    consume_index_at_delivery.clear();
    judged.clear();
    verdict = Frame_Keep;
  }
  void UseTestServices() {
    EMACInstanceRec.InterfaceAllocFrameMemory = TestAlloc;
    EMACInstanceRec.InterfaceProcessFrame = TestProcess;
    EMACInstanceRec.InterfaceJudgeFrame = TestJudge;
  }
  // One frame of one fragment waiting at the produce index.
  void Arrive(uint32_t status_info) {
    uint32_t slot = testbus::Get(RxProduceIndex.Address);
    testbus::Set(RxStatusInfo(slot), status_info);
    testbus::Set(RxProduceIndex.Address, (slot + 1) % RxFragmentsPcs);
  }
  // A frame of `stored` bytes (check sequence included) over as many
  // fragments as it takes, from the produce index on; the last one has
  // `last_flags` (LastFrag unless said otherwise). Returns its first slot.
  uint32_t ArriveFragments(uint32_t stored, uint32_t last_flags = RINFO_LAST_FLAG) {
    uint32_t first = testbus::Get(RxProduceIndex.Address), slot = first;
    for (uint32_t left = stored;; slot = (slot + 1) % RxFragmentsPcs) {
      uint32_t chunk = left < RxFragmentSize ? left : RxFragmentSize;
      left -= chunk;
      testbus::Set(RxStatusInfo(slot), (chunk - 1) | (left == 0 ? last_flags : 0));
      if (left == 0) break;
    }
    testbus::Set(RxProduceIndex.Address, (slot + 1) % RxFragmentsPcs);
    return first;
  }
  static void StartAt(uint32_t slot) {
    testbus::Set(RxProduceIndex.Address, slot);
    testbus::Set(RxConsumeIndex.Address, slot);
  }
  static uint32_t ReadsIn(uint32_t lo, uint32_t hi) {
    uint32_t n = 0;
    for (const testbus::Access& a : testbus::Log())
      if (!a.write && a.address >= lo && a.address < hi) n++;
    return n;
  }
  static uint32_t WritesTo(uint32_t address) {
    uint32_t n = 0;
    for (const testbus::Access& a : testbus::Log())
      if (a.write && a.address == address) n++;
    return n;
  }
  static std::vector<uint8_t> TxBytes(uint32_t slot, uint32_t n) {
    std::vector<uint8_t> out;
    for (uint32_t k = 0; k < n; k++)
      out.push_back(static_cast<uint8_t>(testbus::Get(TxBuffer(slot) + (k & ~3u)) >> (8 * (k & 3))));
    return out;
  }
  static OSFrameRecT& FrameOf(uint32_t length) {
    static OSFrameRecT f;
    std::memset(f.Data, 0xCC, sizeof f.Data);
    for (uint32_t k = 0; k < length; k++) f.Data[k] = static_cast<UCHAR>(k + 1);
    f.Length = length;
    f.Index = 5;
    return f;
  }
};

TEST_F(EmacTest, SetUpPointsEachDescriptorAtItsBufferWithEmptyStatus) {
  for (uint32_t n = 0; n < RxFragmentsPcs; n++) {
    SCOPED_TRACE(testing::Message() << "rx slot " << n);
    EXPECT_EQ(testbus::Get(RxDescrBaseAdr + 8 * n), RxBufferBaseAdr + n * RxFragmentSize);
    EXPECT_EQ(testbus::Get(RxDescrBaseAdr + 8 * n + 4), 0x80000000u | (RxFragmentSize - 1));
    EXPECT_EQ(testbus::Get(RxStatusBaseAdr + 8 * n), 0u);
    EXPECT_EQ(testbus::Get(RxStatusBaseAdr + 8 * n + 4), 0u);
  }
  for (uint32_t n = 0; n < TxFragmentsPcs; n++) {
    SCOPED_TRACE(testing::Message() << "tx slot " << n);
    EXPECT_EQ(testbus::Get(TxDescrBaseAdr + 8 * n), TxBufferBaseAdr + n * 1536);
    EXPECT_EQ(testbus::Get(TxDescrBaseAdr + 8 * n + 4), 0u);
    EXPECT_EQ(testbus::Get(TxStatusBaseAdr + 4 * n), 0u);
  }
  EXPECT_EQ(testbus::Get(RxDescriptor.Address), RxDescrBaseAdr);
  EXPECT_EQ(testbus::Get(TxDescriptor.Address), TxDescrBaseAdr);
  EXPECT_EQ(testbus::Get(RxDescriptorNumber.Address), RxFragmentsPcs - 1);
  EXPECT_EQ(testbus::Get(TxDescriptorNumber.Address), TxFragmentsPcs - 1);
}

TEST_F(EmacTest, SetUpWritesTheRingsBetweenTheStationAddressAndTheReceiveFilter) {
  testbus::Reset();
  drivers_test::PhyModel phy;
  phy.reset_reads = phy.autoneg_reads = phy.link_reads = 0;
  phy.Install();
  InitPHYLayerInstance(kMac, Mode_AutoNeg);
  std::vector<drivers_test::Event> ram;
  size_t sa2 = 0, filter = 0, first_ram = 0, last_ram = 0;
  for (size_t i = 0; i < phy.events.size(); i++) {
    const drivers_test::Event& e = phy.events[i];
    if (e.kind != drivers_test::Event::Write) continue;
    if (e.where == SA2.Address) sa2 = i;
    if (e.where == RxFilterCtrl.Address) filter = i;
    if (e.where >= EthernetRAMBase && e.where < RxBufferBaseAdr) {
      if (ram.empty()) first_ram = i;
      last_ram = i;
      ram.push_back(e);
    }
  }
  EXPECT_LT(sa2, first_ram);
  EXPECT_LT(last_ram, filter);
  // Slot by slot: Packet, Control, then the status words; receive ring first.
  std::vector<drivers_test::Event> expected;
  for (uint32_t n = 0; n < RxFragmentsPcs; n++) {
    expected.push_back(drivers_test::W(RxDescrBaseAdr + 8 * n, RxBufferBaseAdr + n * RxFragmentSize));
    expected.push_back(drivers_test::W(RxDescrBaseAdr + 8 * n + 4, 0x80000000u | (RxFragmentSize - 1)));
    expected.push_back(drivers_test::W(RxStatusBaseAdr + 8 * n, 0));
    expected.push_back(drivers_test::W(RxStatusBaseAdr + 8 * n + 4, 0));
  }
  for (uint32_t n = 0; n < TxFragmentsPcs; n++) {
    expected.push_back(drivers_test::W(TxDescrBaseAdr + 8 * n, TxBufferBaseAdr + n * 1536));
    expected.push_back(drivers_test::W(TxDescrBaseAdr + 8 * n + 4, 0));
    expected.push_back(drivers_test::W(TxStatusBaseAdr + 4 * n, 0));
  }
  EXPECT_EQ(ram, expected);
}

TEST_F(EmacTest, EmptyReceiveRingIsLeftAlone) {
  UseTestServices();
  for (uint32_t index : {0u, 2u, RxFragmentsPcs - 1}) {
    testbus::Set(RxProduceIndex.Address, index);
    testbus::Set(RxConsumeIndex.Address, index);
    testbus::ClearLog();
    EMACInstanceRec.CheckEthInterface();
    EXPECT_TRUE(testbus::Writes().empty()) << "index " << index;
  }
  EXPECT_TRUE(alloc_sizes.empty());
  EXPECT_TRUE(delivered.empty());
  EXPECT_TRUE(judged.empty());
}

TEST_F(EmacTest, SizeFieldGivesTheLengthWithoutCheckSequence) {
  UseTestServices();
  struct Case {
    uint32_t size_field;
    bool delivered;
    uint32_t length;
  };
  const Case cases[] = {
      {63, true, 60},  // minimum frame on the wire
      {3, true, 0},    // only the check sequence: nothing to copy
      {4, true, 1},     {1000, true, 997}, {1538, true, 1535}, {1539, true, 1536},  // the largest frame a record holds
      {1540, false, 0}, {0x7FF, false, 0}, {0, false, 0},  // below the check sequence: wraps and is dropped
      {1, false, 0},    {2, false, 0},
  };
  for (const Case& c : cases) {
    // A fragment holds RxFragmentSize bytes at most: longer frames are the
    // gather's (below).
    if (c.delivered && c.size_field >= RxFragmentSize) continue;
    SCOPED_TRACE(testing::Message() << "size field " << c.size_field);
    ResetServices();
    uint32_t slot = testbus::Get(RxConsumeIndex.Address);
    Arrive(c.size_field | RINFO_LAST_FLAG);
    testbus::ClearLog();
    EMACInstanceRec.CheckEthInterface();

    EXPECT_EQ(testbus::Get(RxConsumeIndex.Address), (slot + 1) % RxFragmentsPcs) << "descriptor released in every case";
    if (!c.delivered) {
      EXPECT_TRUE(alloc_sizes.empty());
      EXPECT_TRUE(delivered.empty());
      EXPECT_TRUE(judged.empty()) << "a size out of range is dropped unjudged";
      EXPECT_EQ(ReadsIn(RxBufferBaseAdr, TxBufferBaseAdr), 0u);
      EXPECT_EQ(EMACDropCounters.DamagedDrops, 1u);
      EMACDropCounters.DamagedDrops = 0;
      continue;
    }
    ASSERT_EQ(judged.size(), 1u);
    EXPECT_EQ(judged[0].length, c.length);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(alloc_sizes, std::vector<ULONG>{c.length});
    PtrOSFrameRecT f = delivered[0];
    EXPECT_EQ(f->Length, c.length);
    EXPECT_EQ(f->Index, 0u);
    uint32_t words = (c.length + 3) / 4;
    EXPECT_EQ(ReadsIn(RxBuffer(slot), RxBuffer(slot) + RxFragmentSize), words);
    EXPECT_EQ(ReadsIn(RxBufferBaseAdr, TxBufferBaseAdr), words) << "only its own buffer is read";
    for (uint32_t k = 0; k < words * 4; k++) ASSERT_EQ(f->Data[k], Pattern(slot, k)) << "byte " << k;
    if (words * 4 < EthMaxFrameSzie) {
      EXPECT_EQ(f->Data[words * 4], 0xEE) << "nothing beyond the last word";
    }
  }
}

TEST_F(EmacTest, ConsumeIndexWrapsAndEachFrameComesFromItsSlot) {
  UseTestServices();
  std::vector<uint32_t> consume, expected;
  for (uint32_t i = 0; i < RxFragmentsPcs + 1; i++) {
    consume.push_back(testbus::Get(RxConsumeIndex.Address));
    expected.push_back(i % RxFragmentsPcs);
    ResetServices();
    Arrive(63 | RINFO_LAST_FLAG);
    EMACInstanceRec.CheckEthInterface();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0]->Data[0], Pattern(consume.back(), 0));
  }
  consume.push_back(testbus::Get(RxConsumeIndex.Address));
  expected.push_back(1);
  EXPECT_EQ(consume, expected);
}

TEST_F(EmacTest, FrameIsHandedOnOnlyAfterItsDescriptorIsReleased) {
  UseTestServices();
  Arrive(63 | RINFO_LAST_FLAG);
  EMACInstanceRec.CheckEthInterface();
  EXPECT_EQ(consume_index_at_delivery, std::vector<uint32_t>{1});
}

TEST_F(EmacTest, BeforeTheStackIsInstalledEveryFrameIsReleasedUnread) {
  // The placeholder services of the bring-up are still installed.
  for (int i = 0; i < 3; i++) Arrive(63 | RINFO_LAST_FLAG);
  EMACInstanceRec.CheckEthInterface();
  EXPECT_EQ(testbus::Get(RxConsumeIndex.Address), 3u) << "all three in one poll";
  Arrive(63 | RINFO_LAST_FLAG);
  EMACInstanceRec.CheckEthInterface();
  EXPECT_EQ(testbus::Get(RxConsumeIndex.Address), 4u % RxFragmentsPcs);
  EXPECT_EQ(ReadsIn(RxBufferBaseAdr, TxBufferBaseAdr), 0u);
  EXPECT_EQ(EarlyDrops(Frame_NoStack), 4u);
  EXPECT_EQ(EMACDropCounters.FramesTaken, 0u);
}

// A frame the judge keeps and no pool frame can take stays in the ring, and
// the frames behind it too, until memory is there again: none is lost.
TEST_F(EmacTest, AFrameToKeepWaitsInTheRingForFrameMemory) {
  UseTestServices();
  allocator_empty = true;
  Arrive(63 | RINFO_LAST_FLAG);
  Arrive(99 | RINFO_LAST_FLAG);
  for (int poll = 0; poll < 3; poll++) EMACInstanceRec.CheckEthInterface();
  EXPECT_EQ(alloc_sizes.size(), 3u);
  EXPECT_TRUE(delivered.empty());
  EXPECT_EQ(testbus::Get(RxConsumeIndex.Address), 0u);

  allocator_empty = false;
  EMACInstanceRec.CheckEthInterface();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0]->Length, 60u);
  EMACInstanceRec.CheckEthInterface();
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_EQ(delivered[1]->Length, 96u);
  EXPECT_EQ(testbus::Get(RxConsumeIndex.Address), 2u);
  EXPECT_EQ(EMACDropCounters.FramesTaken, 2u);
}

TEST_F(EmacTest, FramesWithDamagedBytesAreDroppedTypeFieldFlagsAreNot) {
  UseTestServices();
  struct Case {
    uint32_t flags;
    bool delivered;
  };
  const Case cases[] = {
      {RINFO_CRC_ERR | RINFO_ERR, false},
      {RINFO_SYM_ERR | RINFO_ERR, false},
      {RINFO_ALIGN_ERR | RINFO_ERR, false},
      {RINFO_CRC_ERR | RINFO_RANGE_ERR | RINFO_LEN_ERR | RINFO_ERR, false},
      {RINFO_OVERRUN | RINFO_ERR, false},
      {RINFO_RANGE_ERR | RINFO_ERR, true},  // an Ethernet II type field is out of the length range
      {RINFO_LEN_ERR | RINFO_ERR, true},
      {RINFO_RANGE_ERR | RINFO_LEN_ERR | RINFO_ERR | RINFO_LAST_FLAG | RINFO_BCAST, true},
      {RINFO_ERR, true},
      {0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << c.flags);
    ResetServices();
    uint32_t slot = testbus::Get(RxConsumeIndex.Address);
    Arrive(c.flags | RINFO_LAST_FLAG | 63);
    EMACInstanceRec.CheckEthInterface();
    EXPECT_EQ(delivered.size(), c.delivered ? 1u : 0u);
    EXPECT_EQ(alloc_sizes.size(), c.delivered ? 1u : 0u) << "a dropped frame takes no frame record";
    EXPECT_EQ(judged.size(), c.delivered ? 1u : 0u) << "a damaged frame is not even judged";
    if (c.delivered) {
      EXPECT_EQ(delivered[0]->Length, 60u);
    }
    EXPECT_EQ(testbus::Get(RxConsumeIndex.Address), (slot + 1) % RxFragmentsPcs);
  }
}

TEST_F(EmacTest, IgnoreFrameFreesThroughTheDeallocatorInstalledAtTheTime) {
  static std::vector<PtrOSFrameRecT> freed;
  freed.clear();
  EMACInstanceRec.InterfaceAllocFrameMemory = TestAlloc;  // the consumer stays IgnoreFrame
  EMACInstanceRec.InterfaceJudgeFrame = TestJudge;
  EMACInstanceRec.InterfaceDeallocFrameMemory = [](PtrOSFrameRecT f) { freed.push_back(f); };
  Arrive(63 | RINFO_LAST_FLAG);
  EMACInstanceRec.CheckEthInterface();
  EXPECT_EQ(freed, std::vector<PtrOSFrameRecT>{&frames[0]});
}

// A frame longer than one fragment buffer lies in consecutive fragments,
// the last with LastFrag; the copy gathers them, in order, across the
// ring's wrap, up to the frame's last word.
TEST_F(EmacTest, AFrameOverSeveralFragmentsIsGatheredIntoOneRecord) {
  SKIP_WITHOUT_FRAGMENT_RING();
  UseTestServices();
  const uint32_t lengths[] = {60,  RxFragmentSize - 4, RxFragmentSize - 3, RxFragmentSize, 2 * RxFragmentSize + 1, 1514,
                              1536};
  for (uint32_t length : lengths) {
    SCOPED_TRACE(testing::Message() << "length " << length);
    for (uint32_t start : {0u, RxFragmentsPcs - 2}) {
      SCOPED_TRACE(testing::Message() << "from slot " << start);
      ResetServices();
      StartAt(start);
      const uint32_t stored = length + 4;
      const uint32_t fragments = (stored + RxFragmentSize - 1) / RxFragmentSize;
      ArriveFragments(stored);
      testbus::ClearLog();
      EMACInstanceRec.CheckEthInterface();

      ASSERT_EQ(delivered.size(), 1u);
      ASSERT_EQ(judged.size(), 1u);
      EXPECT_EQ(judged[0].length, length);
      for (uint32_t j = 0; j < judged[0].head.size(); j++) ASSERT_EQ(judged[0].head[j], FrameByte(start, j)) << j;
      EXPECT_EQ(alloc_sizes, std::vector<ULONG>{length});
      const PtrOSFrameRecT f = delivered[0];
      EXPECT_EQ(f->Length, length);
      const uint32_t words = (length + 3) / 4;
      for (uint32_t j = 0; j < words * 4; j++) ASSERT_EQ(f->Data[j], FrameByte(start, j)) << "byte " << j;
      EXPECT_EQ(ReadsIn(RxBufferBaseAdr, TxBufferBaseAdr), words) << "each word read once";
      EXPECT_EQ(testbus::Get(RxConsumeIndex.Address), Slot(start, fragments)) << "every fragment released";
    }
  }
}

// The controller writes a long frame fragment by fragment: one whose last
// fragment is not yet there waits, the frames before it are taken.
TEST_F(EmacTest, AFrameWithoutItsLastFragmentYetWaitsInTheRing) {
  SKIP_WITHOUT_FRAGMENT_RING();
  UseTestServices();
  verdict = Frame_OtherPort;
  Arrive(63 | RINFO_LAST_FLAG);  // dropped
  ArriveFragments(3 * RxFragmentSize, 0);
  EMACInstanceRec.CheckEthInterface();
  EXPECT_EQ(judged.size(), 1u);
  EXPECT_EQ(testbus::Get(RxConsumeIndex.Address), 1u);

  verdict = Frame_Keep;
  const uint32_t rest = ArriveFragments(10);  // the last fragment, 6 bytes and the check sequence
  testbus::Set(RxStatusInfo(rest), 9 | RINFO_LAST_FLAG);
  EMACInstanceRec.CheckEthInterface();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0]->Length, 3 * RxFragmentSize + 6);
  EXPECT_EQ(testbus::Get(RxConsumeIndex.Address), rest + 1);
}

// Out of descriptors within a frame, the controller writes the fragments
// that fit and says NoDescriptor in the last; the frame is dropped unread.
// A frame that alone fills the whole ring without a last fragment can never
// end: it is dropped the same way rather than blocking the ring.
TEST_F(EmacTest, AFrameCutShortForWantOfDescriptorsIsDroppedUnread) {
  SKIP_WITHOUT_FRAGMENT_RING();
  UseTestServices();
  ArriveFragments(2 * RxFragmentSize, RINFO_LAST_FLAG | RINFO_NO_DESCR);
  Arrive(63 | RINFO_LAST_FLAG);
  EMACInstanceRec.CheckEthInterface();
  EXPECT_EQ(EMACDropCounters.NoDescriptorDrops, 1u);
  ASSERT_EQ(judged.size(), 1u) << "only the next frame is judged";
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0]->Data[0], Pattern(2, 0));

  ResetServices();
  StartAt(5);
  for (uint32_t k = 0; k < RxFragmentsPcs - 1; k++) testbus::Set(RxStatusInfo(Slot(5, k)), RxFragmentSize - 1);
  testbus::Set(RxProduceIndex.Address, 4);  // full: just behind the consume index
  testbus::ClearLog();
  EMACInstanceRec.CheckEthInterface();
  EXPECT_TRUE(judged.empty());
  EXPECT_EQ(ReadsIn(RxBufferBaseAdr, TxBufferBaseAdr), 0u);
  EXPECT_EQ(testbus::Get(RxConsumeIndex.Address), 4u);
  EXPECT_EQ(EMACDropCounters.NoDescriptorDrops, 2u);
}

// The judge sees the frame in the controller's buffer; whatever it does not
// keep is released and counted by its verdict without a byte copied and
// without a pool frame.
TEST_F(EmacTest, JudgedFramesAreReleasedBeforeAnyCopyAndCountedByVerdict) {
  UseTestServices();
  for (int v = Frame_NoStack; v < FrameVerdictCount; v++) {
    SCOPED_TRACE(testing::Message() << "verdict " << v);
    ResetServices();
    verdict = static_cast<FrameVerdict>(v);
    const uint32_t slot = testbus::Get(RxProduceIndex.Address);
    Arrive(43 | RINFO_LAST_FLAG);  // a 40-byte frame: the judge is shown all of it
    testbus::ClearLog();
    EMACInstanceRec.CheckEthInterface();
    ASSERT_EQ(judged.size(), 1u);
    EXPECT_EQ(judged[0].length, 40u);
    ASSERT_EQ(judged[0].head.size(), 40u);
    for (uint32_t j = 0; j < 40; j++) ASSERT_EQ(judged[0].head[j], Pattern(slot, j));
    EXPECT_EQ(ReadsIn(RxBufferBaseAdr, TxBufferBaseAdr), 0u) << "nothing copied";
    EXPECT_TRUE(alloc_sizes.empty());
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(testbus::Get(RxConsumeIndex.Address), (slot + 1) % RxFragmentsPcs);
    EXPECT_EQ(EarlyDrops(verdict), 1u);
  }
  EXPECT_EQ(EMACDropCounters.FramesTaken, 0u);
  // A longer frame: the judge is shown its first JudgedHeadBytes.
  ResetServices();
  Arrive(99 | RINFO_LAST_FLAG);
  EMACInstanceRec.CheckEthInterface();
  ASSERT_EQ(judged.size(), 1u);
  EXPECT_EQ(judged[0].head.size(), JudgedHeadBytes);
  EXPECT_EQ(EMACDropCounters.FramesTaken, 1u);
}

// One poll releases every dropped frame up to the first kept one, which it
// hands on; the next poll goes on behind it. The frames that arrive during
// a poll wait for the next: one ring's worth at most per poll.
TEST_F(EmacTest, OnePollReleasesDroppedFramesInABatchAndHandsOnOneFrame) {
  SKIP_WITHOUT_FRAGMENT_RING();
  UseTestServices();
  EMACInstanceRec.InterfaceJudgeFrame = [](const UCHAR*, ULONG Length) {
    judged.push_back({{}, Length});
    return Length == 96 ? Frame_Keep : Frame_OtherPort;
  };
  for (uint32_t size : {63u, 63u, 99u, 63u, 99u, 63u}) Arrive(size | RINFO_LAST_FLAG);
  testbus::ClearLog();
  EMACInstanceRec.CheckEthInterface();
  EXPECT_EQ(delivered.size(), 1u);
  EXPECT_EQ(testbus::Get(RxConsumeIndex.Address), 3u);
  EXPECT_EQ(WritesTo(RxConsumeIndex.Address), 1u) << "released once, before the frame is handed on";
  EXPECT_EQ(consume_index_at_delivery, std::vector<uint32_t>{3});
  EMACInstanceRec.CheckEthInterface();
  EXPECT_EQ(delivered.size(), 2u);
  EXPECT_EQ(testbus::Get(RxConsumeIndex.Address), 5u);
  EMACInstanceRec.CheckEthInterface();
  EXPECT_EQ(testbus::Get(RxConsumeIndex.Address), 6u);
  EXPECT_EQ(EarlyDrops(Frame_OtherPort), 4u);

  // A full ring of frames to drop goes in one poll, with one release.
  ResetServices();
  EMACInstanceRec.InterfaceJudgeFrame = TestJudge;
  verdict = Frame_OtherStation;
  for (uint32_t k = 0; k < RxFragmentsPcs - 1; k++) Arrive(63 | RINFO_LAST_FLAG);
  testbus::SetReadHook([](uint32_t address, uint32_t&) {
    // A frame arriving while the poll runs is not the poll's.
    if (address == RxStatusInfo(6)) testbus::Set(RxProduceIndex.Address, 6);
    return false;
  });
  testbus::ClearLog();
  EMACInstanceRec.CheckEthInterface();
  testbus::SetReadHook(nullptr);
  EXPECT_EQ(judged.size(), RxFragmentsPcs - 1);
  EXPECT_EQ(WritesTo(RxConsumeIndex.Address), 1u);
  EXPECT_EQ(testbus::Get(RxConsumeIndex.Address), 5u);
}

// A fatal overrun (RxOverrun) stops the receive side until its soft reset:
// the poll first takes the frames whose status is complete (all of them,
// not one), counts the one left without its last fragment as lost, resets
// the receive side (RxReset, the ring set anew, the interrupt flags cleared,
// the receiver on again) and touches nothing of the transmit side.
TEST_F(EmacTest, FatalOverrunTakesTheFinishedFramesThenResetsOnlyTheReceiveSide) {
  SKIP_WITHOUT_FRAGMENT_RING();
  UseTestServices();
  StartAt(2);
  Arrive(63 | RINFO_LAST_FLAG);
  Arrive(99 | RINFO_LAST_FLAG);
  Arrive(63 | RINFO_LAST_FLAG);
  ArriveFragments(2 * RxFragmentSize, 0);  // its last fragment never comes
  EMACInstanceRec.InterfaceJudgeFrame = [](const UCHAR*, ULONG Length) {
    judged.push_back({{}, Length});
    return Length == 96 ? Frame_OtherPort : Frame_Keep;
  };
  testbus::Set(TxProduceIndex.Address, 1);
  testbus::Set(TxConsumeIndex.Address, 0);
  testbus::Set(IntStatus.Address, INT_RX_OVERRUN | INT_RX_DONE);
  testbus::ClearLog();
  EMACInstanceRec.CheckEthInterface();

  EXPECT_EQ(delivered.size(), 2u) << "both finished frames to keep";
  EXPECT_EQ(EarlyDrops(Frame_OtherPort), 1u);
  EXPECT_EQ(EMACDropCounters.RxResetLost, 1u);
  EXPECT_EQ(EMACDropCounters.RxResets, 1u);
  EXPECT_EQ(EMACDropCounters.TxResets, 0u);
  std::vector<testbus::Access> registers;
  for (const testbus::Access& a : testbus::Writes()) {
    EXPECT_FALSE(a.address >= TxDescrBaseAdr && a.address < RxBufferBaseAdr) << "transmit descriptors untouched";
    EXPECT_FALSE(a.address >= TxBufferBaseAdr && a.address < EMACRamEnd) << "transmit buffers untouched";
    if (a.address >= MAC_BASE_ADDR) registers.push_back(a);
  }
  const uint32_t command = testbus::Get(Command.Address) & ~(CR_RX_RES | CR_RX_EN);
  const std::vector<testbus::Access> expected = {
      {true, RxConsumeIndex.Address, 3},  // each finished frame to keep released before it is handed on
      {true, RxConsumeIndex.Address, 5},
      {true, Command.Address, command | CR_RX_RES | CR_RX_EN},
      {true, RxDescriptor.Address, RxDescrBaseAdr},
      {true, RxStatus.Address, RxStatusBaseAdr},
      {true, RxDescriptorNumber.Address, RxFragmentsPcs - 1},
      {true, RxConsumeIndex.Address, 0},
      {true, IntClear.Address, INT_RX_OVERRUN | INT_RX_ERR | INT_RX_FINISHED | INT_RX_DONE},
      {true, Command.Address, command | CR_RX_RES | CR_RX_EN},
  };
  EXPECT_EQ(registers, expected);
  EXPECT_EQ(testbus::Get(RxDescriptorAddrForTest(7)), RxBufferBaseAdr + 7 * RxFragmentSize) << "ring set anew";
  EXPECT_EQ(testbus::Get(TxProduceIndex.Address), 1u);
}

// A fatal underrun (TxUnderrun) stops the transmit side until its soft
// reset; the frames still in its ring are lost and counted. The receive
// ring is not touched, and a frame waiting there is taken as ever.
TEST_F(EmacTest, FatalUnderrunResetsOnlyTheTransmitSideAndCountsWhatItHeld) {
  UseTestServices();
  testbus::Set(TxProduceIndex.Address, 0);
  testbus::Set(TxConsumeIndex.Address, TxFragmentsPcs - 1);  // one frame waits, across the wrap
  testbus::Set(IntStatus.Address, INT_TX_UNDERRUN);
  Arrive(63 | RINFO_LAST_FLAG);
  testbus::ClearLog();
  EMACInstanceRec.CheckEthInterface();

  EXPECT_EQ(EMACDropCounters.TxResetLost, 1u);
  EXPECT_EQ(EMACDropCounters.TxResets, 1u);
  EXPECT_EQ(EMACDropCounters.RxResets, 0u);
  EXPECT_EQ(delivered.size(), 1u);
  std::vector<testbus::Access> registers;
  for (const testbus::Access& a : testbus::Writes()) {
    EXPECT_FALSE(a.address >= RxDescrBaseAdr && a.address < TxDescrBaseAdr) << "receive descriptors untouched";
    if (a.address >= MAC_BASE_ADDR) registers.push_back(a);
  }
  const uint32_t command = testbus::Get(Command.Address) & ~(CR_TX_RES | CR_TX_EN);
  const std::vector<testbus::Access> expected = {
      {true, Command.Address, command | CR_TX_RES | CR_TX_EN},
      {true, TxDescriptor.Address, TxDescrBaseAdr},
      {true, TxStatus.Address, TxStatusBaseAdr},
      {true, TxDescriptorNumber.Address, TxFragmentsPcs - 1},
      {true, TxProduceIndex.Address, 0},
      {true, IntClear.Address, INT_TX_UNDERRUN | INT_TX_ERR | INT_TX_FINISHED | INT_TX_DONE},
      {true, Command.Address, command | CR_TX_RES | CR_TX_EN},
      {true, RxConsumeIndex.Address, 1},
  };
  EXPECT_EQ(registers, expected);
}

TEST_F(EmacTest, SendCopiesWordsThenControlThenHandsOverByTheIndex) {
  struct Case {
    uint32_t length, sent_length;
  };
  const Case cases[] = {{20, 64}, {42, 64},     {61, 64},     {63, 64},    {64, 64},
                        {65, 65}, {1000, 1000}, {1535, 1535}, {1536, 1536}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length);
    uint32_t slot = testbus::Get(TxProduceIndex.Address);
    testbus::Set(TxConsumeIndex.Address, slot);  // the controller has sent everything
    OSFrameRecT& f = FrameOf(c.length);
    testbus::ClearLog();
    EXPECT_EQ(EMACInstanceRec.InterfaceSendFrame(&f), SendFrame_OK);

    EXPECT_EQ(f.Length, c.sent_length);
    EXPECT_EQ(f.Index, 5u) << "the read cursor is not the driver's";
    for (uint32_t k = c.length; k < c.sent_length; k++) ASSERT_EQ(f.Data[k], 0) << "pad byte " << k;
    std::vector<uint8_t> expected(f.Data, f.Data + c.sent_length);
    EXPECT_EQ(TxBytes(slot, c.sent_length), expected);

    std::vector<testbus::Access> writes = testbus::Writes();
    uint32_t words = (c.sent_length + 3) / 4;
    ASSERT_EQ(writes.size(), words + 2);
    for (uint32_t w = 0; w < words; w++) ASSERT_EQ(writes[w].address, TxBuffer(slot) + 4 * w);
    EXPECT_EQ(writes[words], (testbus::Access{true, TxControl(slot), (c.sent_length - 1) | TCTRL_LAST}));
    EXPECT_EQ(writes[words + 1], (testbus::Access{true, TxProduceIndex.Address, (slot + 1) % TxFragmentsPcs}));
  }
}

TEST_F(EmacTest, ProduceIndexRunsThroughAllSlots) {
  std::vector<uint32_t> produce, expected;
  for (uint32_t i = 0; i < TxFragmentsPcs + 1; i++) {
    testbus::Set(TxConsumeIndex.Address, testbus::Get(TxProduceIndex.Address));
    EXPECT_EQ(EMACInstanceRec.InterfaceSendFrame(&FrameOf(64)), SendFrame_OK);
    produce.push_back(testbus::Get(TxProduceIndex.Address));
    expected.push_back((i + 1) % TxFragmentsPcs);
  }
  EXPECT_EQ(produce, expected);
}

TEST_F(EmacTest, FullTransmitRingRefusesTheFrameUntouched) {
  const uint32_t last = TxFragmentsPcs - 1;
  testbus::Set(TxProduceIndex.Address, last);
  testbus::Set(TxConsumeIndex.Address, 0);
  OSFrameRecT& f = FrameOf(20);
  testbus::ClearLog();
  EXPECT_EQ(EMACInstanceRec.InterfaceSendFrame(&f), SendFrame_DescrOvl);
  EXPECT_TRUE(testbus::Writes().empty());
  EXPECT_EQ(f.Length, 20u) << "not padded";

  testbus::Set(TxConsumeIndex.Address, 1);
  EXPECT_EQ(EMACInstanceRec.InterfaceSendFrame(&f), SendFrame_OK);
  EXPECT_EQ(testbus::Get(TxProduceIndex.Address), 0u);
  EXPECT_EQ(testbus::Get(TxControl(last)), 63u | TCTRL_LAST);

  for (uint32_t produce : {0u, last - 1}) {  // any produce index just behind the consume index
    testbus::Set(TxProduceIndex.Address, produce);
    testbus::Set(TxConsumeIndex.Address, produce + 1);
    EXPECT_EQ(EMACInstanceRec.InterfaceSendFrame(&f), SendFrame_DescrOvl) << "produce " << produce;
  }
}

TEST_F(EmacTest, OverlongFrameIsRefusedWithoutAnyAccess) {
  for (uint32_t length : {1537u, 2048u, 0xFFFFFFFFu}) {
    OSFrameRecT& f = FrameOf(0);
    f.Length = length;
    testbus::ClearLog();
    EXPECT_EQ(EMACInstanceRec.InterfaceSendFrame(&f), SendFrame_TooLong) << length;
    EXPECT_TRUE(testbus::Log().empty());
    EXPECT_EQ(f.Length, length);
    EXPECT_EQ(testbus::Get(TxProduceIndex.Address), 0u);
  }
}

}  // namespace
