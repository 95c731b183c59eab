// Frame pool: allocation order, exhaustion, release by pointer identity.
#include <gtest/gtest.h>

#include <cstring>

#include "frames/ipmemservice.h"

namespace {

class FramePoolTest : public ::testing::Test {
 protected:
  // The pool outlives a single test, so slots still busy from the one before are freed here.
  void SetUp() override { InitIPLayerMemoryService(); }

  // A frame pointer is the address of its slot in BufferBody. The view is const, hence the cast.
  static PtrOSFrameRecT Slot(int i) {
    return reinterpret_cast<PtrOSFrameRecT>(const_cast<MemFrameRecT*>(&FramePoolView()->BufferBody[i]));
  }
  // Adds up the flags, which works as a count because a busy slot's flag is 1.
  static int BusyCount() {
    int n = 0;
    for (int i = 0; i < PoolSize; i++) n += FramePoolView()->BusyFlag[i];
    return n;
  }
  void AllocateAll() {
    // A failed ASSERT leaves only this helper; the calling test goes on.
    for (int i = 0; i < PoolSize; i++) ASSERT_EQ(FrameMemoryAllocate(8), Slot(i));
  }
};

TEST_F(FramePoolTest, HandsOutSlotsInAscendingOrderUntilExhausted) {
  for (int i = 0; i < PoolSize; i++) {
    PtrOSFrameRecT f = FrameMemoryAllocate(8);
    EXPECT_EQ(f, Slot(i)) << "allocation " << i;
    EXPECT_EQ(FramePoolView()->FrameBuffer[i], Slot(i));
  }
  // An empty pool answers with a null pointer, so callers have to check for it.
  EXPECT_EQ(FrameMemoryAllocate(8), nullptr);
  EXPECT_EQ(BusyCount(), PoolSize);
}

TEST_F(FramePoolTest, LowestFreeSlotWins) {
  AllocateAll();
  FrameMemoryDeallocate(Slot(5));
  FrameMemoryDeallocate(Slot(3));
  // Slot 5 was released first, yet 3 comes back first: position decides, not the order of release.
  EXPECT_EQ(FrameMemoryAllocate(8), Slot(3));
  EXPECT_EQ(FrameMemoryAllocate(8), Slot(5));
  EXPECT_EQ(FrameMemoryAllocate(8), nullptr);
}

TEST_F(FramePoolTest, FreshFrameHasEmptyCountersButOldData) {
  PtrOSFrameRecT f = FrameMemoryAllocate(8);
  f->Length = EthMaxFrameSzie;
  f->Index = 100;
  std::memset(f->Data, 0xA5, EthMaxFrameSzie);
  FrameMemoryDeallocate(f);
  EXPECT_EQ(f->Length, EthMaxFrameSzie) << "release touches nothing";
  PtrOSFrameRecT g = FrameMemoryAllocate(8);
  ASSERT_EQ(g, f);
  // Allocation clears both counters but not Data, so a new owner must not read bytes it has not
  // written.
  EXPECT_EQ(g->Length, 0u);
  EXPECT_EQ(g->Index, 0u);
  EXPECT_EQ(g->Data[0], 0xA5);
  EXPECT_EQ(g->Data[EthMaxFrameSzie - 1], 0xA5);
}

TEST_F(FramePoolTest, SizeIsIgnoredEveryFrameHasFullCapacity) {
  for (ULONG size : {0u, 8u, 1536u, 1537u, 0xFFFFFFFFu}) {
    PtrOSFrameRecT f = FrameMemoryAllocate(size);
    // The release at the end of each round makes slot 0 the lowest free one again.
    ASSERT_EQ(f, Slot(0)) << "size " << size;
    f->Data[EthMaxFrameSzie - 1] = 1;  // the whole capacity belongs to the slot
    FrameMemoryDeallocate(f);
  }
}

TEST_F(FramePoolTest, ForeignPointersAreIgnoredOnRelease) {
  AllocateAll();
  OSFrameRecT outside{};
  // Only the exact start of a slot counts as a frame. With every slot busy, a wrong release would
  // show twice: in a lower busy count and in an allocation that succeeds.
  const PtrOSFrameRecT foreign[] = {
      nullptr,
      reinterpret_cast<PtrOSFrameRecT>(&Slot(2)->Data[10]),  // into the middle of a slot
      reinterpret_cast<PtrOSFrameRecT>(&Slot(0)->Index),     // inside a slot's head
      &outside,
  };
  for (PtrOSFrameRecT p : foreign) {
    FrameMemoryDeallocate(p);
    EXPECT_EQ(BusyCount(), PoolSize);
    EXPECT_EQ(FrameMemoryAllocate(8), nullptr);
  }
}

TEST_F(FramePoolTest, DataOfEverySlotIsWordAligned) {
  for (int i = 0; i < PoolSize; i++) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(Slot(i)->Data) % 4, 0u) << "slot " << i;
  }
}

TEST_F(FramePoolTest, ReinitialisationFreesEverySlot) {
  AllocateAll();
  // Frame pointers from before this call are stale: their slots are handed out again.
  InitIPLayerMemoryService();
  EXPECT_EQ(BusyCount(), 0);
  EXPECT_EQ(FrameMemoryAllocate(8), Slot(0));
}

}  // namespace
