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

// Services the tests install in the interface record.
OSFrameRecT frames[4];
int next_frame;
bool allocator_empty;
std::vector<ULONG> alloc_sizes;
std::vector<PtrOSFrameRecT> delivered;
std::vector<uint32_t> consume_index_at_delivery;

PtrOSFrameRecT TestAlloc(ULONG Size) {
  alloc_sizes.push_back(Size);
  if (allocator_empty || next_frame == 4) return nullptr;
  PtrOSFrameRecT f = &frames[next_frame++];
  f->Length = 0;
  f->Index = 0;
  return f;
}
void TestProcess(PtrOSFrameRecT Frame) {
  delivered.push_back(Frame);
  consume_index_at_delivery.push_back(testbus::Get(RxConsumeIndex.Address));
}

uint8_t Pattern(uint32_t slot, uint32_t k) { return static_cast<uint8_t>(k * 7 + slot * 31 + 1); }
uint32_t RxBuffer(uint32_t slot) { return RxBufferBaseAdr + slot * EthMaxFrameSzie; }
uint32_t TxBuffer(uint32_t slot) { return TxBufferBaseAdr + slot * EthMaxFrameSzie; }
uint32_t RxStatusInfo(uint32_t slot) { return RxStatusBaseAdr + slot * 8; }
uint32_t TxControl(uint32_t slot) { return TxDescrBaseAdr + slot * 8 + 4; }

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
    ResetServices();
    // Every receive buffer holds a pattern of its own.
    for (uint32_t slot = 0; slot < RxFragmentsPcs; slot++)
      for (uint32_t k = 0; k < EthMaxFrameSzie; k += 4)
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
  }
  void UseTestServices() {
    EMACInstanceRec.InterfaceAllocFrameMemory = TestAlloc;
    EMACInstanceRec.InterfaceProcessFrame = TestProcess;
  }
  // One frame waiting in the slot at RxConsumeIndex.
  void Arrive(uint32_t status_info) {
    uint32_t slot = testbus::Get(RxConsumeIndex.Address);
    testbus::Set(RxStatusInfo(slot), status_info);
    testbus::Set(RxProduceIndex.Address, (slot + 1) % RxFragmentsPcs);
  }
  static uint32_t ReadsIn(uint32_t lo, uint32_t hi) {
    uint32_t n = 0;
    for (const testbus::Access& a : testbus::Log())
      if (!a.write && a.address >= lo && a.address < hi) n++;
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
    EXPECT_EQ(testbus::Get(RxDescrBaseAdr + 8 * n), 0x7FE00088u + n * 1536);
    EXPECT_EQ(testbus::Get(RxDescrBaseAdr + 8 * n + 4), 0x800005FFu);
    EXPECT_EQ(testbus::Get(RxStatusBaseAdr + 8 * n), 0u);
    EXPECT_EQ(testbus::Get(RxStatusBaseAdr + 8 * n + 4), 0u);
  }
  for (uint32_t n = 0; n < TxFragmentsPcs; n++) {
    SCOPED_TRACE(testing::Message() << "tx slot " << n);
    EXPECT_EQ(testbus::Get(TxDescrBaseAdr + 8 * n), 0x7FE01888u + n * 1536);
    EXPECT_EQ(testbus::Get(TxDescrBaseAdr + 8 * n + 4), 0u);
    EXPECT_EQ(testbus::Get(TxStatusBaseAdr + 4 * n), 0u);
  }
  EXPECT_EQ(testbus::Get(RxDescriptor.Address), RxDescrBaseAdr);
  EXPECT_EQ(testbus::Get(TxDescriptor.Address), TxDescrBaseAdr);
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
  for (uint32_t n = 0; n < 4; n++) {
    expected.push_back(drivers_test::W(RxDescrBaseAdr + 8 * n, RxBufferBaseAdr + n * 1536));
    expected.push_back(drivers_test::W(RxDescrBaseAdr + 8 * n + 4, 0x800005FF));
    expected.push_back(drivers_test::W(RxStatusBaseAdr + 8 * n, 0));
    expected.push_back(drivers_test::W(RxStatusBaseAdr + 8 * n + 4, 0));
  }
  for (uint32_t n = 0; n < 6; n++) {
    expected.push_back(drivers_test::W(TxDescrBaseAdr + 8 * n, TxBufferBaseAdr + n * 1536));
    expected.push_back(drivers_test::W(TxDescrBaseAdr + 8 * n + 4, 0));
    expected.push_back(drivers_test::W(TxStatusBaseAdr + 4 * n, 0));
  }
  EXPECT_EQ(ram, expected);
}

TEST_F(EmacTest, EmptyReceiveRingIsLeftAlone) {
  UseTestServices();
  for (uint32_t index : {0u, 2u, 3u}) {
    testbus::Set(RxProduceIndex.Address, index);
    testbus::Set(RxConsumeIndex.Address, index);
    testbus::ClearLog();
    EMACInstanceRec.CheckEthInterface();
    EXPECT_TRUE(testbus::Writes().empty()) << "index " << index;
  }
  EXPECT_TRUE(alloc_sizes.empty());
  EXPECT_TRUE(delivered.empty());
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
    SCOPED_TRACE(testing::Message() << "size field " << c.size_field);
    ResetServices();
    uint32_t slot = testbus::Get(RxConsumeIndex.Address);
    Arrive(c.size_field | RINFO_LAST_FLAG);
    testbus::ClearLog();
    EMACInstanceRec.CheckEthInterface();

    EXPECT_EQ(testbus::Get(RxConsumeIndex.Address), (slot + 1) % 4) << "descriptor released in every case";
    if (!c.delivered) {
      EXPECT_TRUE(alloc_sizes.empty());
      EXPECT_TRUE(delivered.empty());
      EXPECT_EQ(ReadsIn(RxBufferBaseAdr, TxBufferBaseAdr), 0u);
      continue;
    }
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(alloc_sizes, std::vector<ULONG>{c.length});
    PtrOSFrameRecT f = delivered[0];
    EXPECT_EQ(f->Length, c.length);
    EXPECT_EQ(f->Index, 0u);
    uint32_t words = (c.length + 3) / 4;
    EXPECT_EQ(ReadsIn(RxBuffer(slot), RxBuffer(slot) + EthMaxFrameSzie), words);
    EXPECT_EQ(ReadsIn(RxBufferBaseAdr, TxBufferBaseAdr), words) << "only its own buffer is read";
    for (uint32_t k = 0; k < words * 4; k++) ASSERT_EQ(f->Data[k], Pattern(slot, k)) << "byte " << k;
    if (words * 4 < EthMaxFrameSzie) {
      EXPECT_EQ(f->Data[words * 4], 0xEE) << "nothing beyond the last word";
    }
  }
}

TEST_F(EmacTest, ConsumeIndexWrapsAndEachFrameComesFromItsSlot) {
  UseTestServices();
  std::vector<uint32_t> consume;
  for (int i = 0; i < 5; i++) {
    consume.push_back(testbus::Get(RxConsumeIndex.Address));
    ResetServices();
    Arrive(63);
    EMACInstanceRec.CheckEthInterface();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0]->Data[0], Pattern(consume.back(), 0));
  }
  consume.push_back(testbus::Get(RxConsumeIndex.Address));
  EXPECT_EQ(consume, (std::vector<uint32_t>{0, 1, 2, 3, 0, 1}));
}

TEST_F(EmacTest, FrameIsHandedOnOnlyAfterItsDescriptorIsReleased) {
  UseTestServices();
  Arrive(63);
  EMACInstanceRec.CheckEthInterface();
  EXPECT_EQ(consume_index_at_delivery, std::vector<uint32_t>{1});
}

TEST_F(EmacTest, WithoutFrameMemoryEveryFrameIsReleasedAndNoneDelivered) {
  // The placeholder services of the bring-up are still installed.
  testbus::Set(RxProduceIndex.Address, 3);  // three waiting
  std::vector<uint32_t> consume;
  for (int poll = 0; poll < 4; poll++) {
    if (poll == 3) testbus::Set(RxProduceIndex.Address, 0);  // a fourth arrives
    testbus::Set(RxStatusInfo(testbus::Get(RxConsumeIndex.Address)), 63);
    EMACInstanceRec.CheckEthInterface();
    consume.push_back(testbus::Get(RxConsumeIndex.Address));
  }
  EXPECT_EQ(consume, (std::vector<uint32_t>{1, 2, 3, 0}));
  EXPECT_EQ(ReadsIn(RxBufferBaseAdr, TxBufferBaseAdr), 0u);

  UseTestServices();
  allocator_empty = true;
  Arrive(63);
  EMACInstanceRec.CheckEthInterface();
  EXPECT_EQ(alloc_sizes.size(), 1u);
  EXPECT_TRUE(delivered.empty());
  EXPECT_EQ(testbus::Get(RxConsumeIndex.Address), 1u);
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
    Arrive(c.flags | 63);
    EMACInstanceRec.CheckEthInterface();
    EXPECT_EQ(delivered.size(), c.delivered ? 1u : 0u);
    EXPECT_EQ(alloc_sizes.size(), c.delivered ? 1u : 0u) << "a dropped frame takes no frame record";
    if (c.delivered) {
      EXPECT_EQ(delivered[0]->Length, 60u);
    }
    EXPECT_EQ(testbus::Get(RxConsumeIndex.Address), (slot + 1) % 4);
  }
}

TEST_F(EmacTest, IgnoreFrameFreesThroughTheDeallocatorInstalledAtTheTime) {
  static std::vector<PtrOSFrameRecT> freed;
  freed.clear();
  EMACInstanceRec.InterfaceAllocFrameMemory = TestAlloc;  // the consumer stays IgnoreFrame
  EMACInstanceRec.InterfaceDeallocFrameMemory = [](PtrOSFrameRecT f) { freed.push_back(f); };
  Arrive(63);
  EMACInstanceRec.CheckEthInterface();
  EXPECT_EQ(freed, std::vector<PtrOSFrameRecT>{&frames[0]});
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
    EXPECT_EQ(writes[words + 1], (testbus::Access{true, TxProduceIndex.Address, (slot + 1) % 6}));
  }
}

TEST_F(EmacTest, ProduceIndexRunsThroughAllSixSlots) {
  std::vector<uint32_t> produce;
  for (int i = 0; i < 7; i++) {
    testbus::Set(TxConsumeIndex.Address, testbus::Get(TxProduceIndex.Address));
    EXPECT_EQ(EMACInstanceRec.InterfaceSendFrame(&FrameOf(64)), SendFrame_OK);
    produce.push_back(testbus::Get(TxProduceIndex.Address));
  }
  EXPECT_EQ(produce, (std::vector<uint32_t>{1, 2, 3, 4, 5, 0, 1}));
}

TEST_F(EmacTest, FullTransmitRingRefusesTheFrameUntouched) {
  testbus::Set(TxProduceIndex.Address, 5);
  testbus::Set(TxConsumeIndex.Address, 0);
  OSFrameRecT& f = FrameOf(20);
  testbus::ClearLog();
  EXPECT_EQ(EMACInstanceRec.InterfaceSendFrame(&f), SendFrame_DescrOvl);
  EXPECT_TRUE(testbus::Writes().empty());
  EXPECT_EQ(f.Length, 20u) << "not padded";

  testbus::Set(TxConsumeIndex.Address, 1);
  EXPECT_EQ(EMACInstanceRec.InterfaceSendFrame(&f), SendFrame_OK);
  EXPECT_EQ(testbus::Get(TxProduceIndex.Address), 0u);
  EXPECT_EQ(testbus::Get(TxControl(5)), 63u | TCTRL_LAST);

  for (uint32_t produce : {0u, 3u}) {  // any produce index just behind the consume index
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
