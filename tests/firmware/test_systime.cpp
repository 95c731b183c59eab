// Software timer queue: slot allocation, due times across the counter's wrap,
// firing order, detaching and callbacks that re-attach.
#include <gtest/gtest.h>

#include <vector>

#include "util/systime.h"

namespace {

std::vector<long> fired;  // CallParam values in firing order

void Record(void* param) { fired.push_back(reinterpret_cast<long>(param)); }
void* P(long v) { return reinterpret_cast<void*>(v); }

class SysTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fired.clear();
    InitSysTime();
  }
  static SysTimeInstanceRecType* S() { return GetSysTimeInstance(); }
  static void SetCounter(ULONG v) { S()->GeneralTimerConter = v; }
  static ULONG Counter() { return S()->GeneralTimerConter; }
};

TEST_F(SysTimeTest, SixteenSlotsInOrderThenNil) {
  for (int i = 0; i < TimerQueueTableSize; i++) {
    EXPECT_EQ(AttachTimer(10, Record, P(i)), &S()->TimeQueue[i]);
  }
  const TimeQueueRecT before = S()->TimeQueue[0];
  EXPECT_EQ(AttachTimer(1, Record, P(99)), nullptr);
  EXPECT_EQ(S()->TimeQueue[0].CallParam, before.CallParam) << "a full table stores nothing";
  InitSysTime();
  EXPECT_EQ(AttachTimer(1, Record, P(0)), &S()->TimeQueue[0]) << "InitSysTime frees every slot";
}

TEST_F(SysTimeTest, EventServiceCountsAndWraps) {
  SysTimeEnevtService();
  EXPECT_EQ(Counter(), 1u);
  SetCounter(0xFFFFFFFF);
  SysTimeEnevtService();
  EXPECT_EQ(Counter(), 0u);
}

TEST_F(SysTimeTest, FiresAtOrAfterItsAlarmOnlyOnce) {
  SetCounter(1000);
  PtrTimeQueueRecT t = AttachTimer(100, Record, P(7));
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->BellTime, 1100u);
  for (int tick = 0; tick < 99; tick++) {
    SysTimeEnevtService();
    SysTimerPool();
  }
  EXPECT_EQ(Counter(), 1099u);
  EXPECT_TRUE(fired.empty());
  SysTimeEnevtService();
  SysTimerPool();
  EXPECT_EQ(fired, std::vector<long>{7});
  EXPECT_EQ(S()->TimeQueueStatus[0], 0);
  EXPECT_EQ(t->BellTime, 0u);
  SysTimeEnevtService();
  SysTimerPool();
  EXPECT_EQ(fired.size(), 1u);
}

TEST_F(SysTimeTest, AlarmTimesAcrossTheWrap) {
  struct Case {
    const char* name;
    ULONG start, relative, bell;
    ULONG ticksToDue;  // ticks after attaching until the first pass that fires it
  } cases[] = {
      {"plain", 1000, 100, 1100, 100},
      {"alarm 0 stored as 1", 0xFFFFFFF0, 16, 1, 17},
      {"wraps 50 ticks in", 0xFFFFFFCE, 100, 50, 100},
      {"relative 0", 5, 0, 5, 0},
      {"relative 0 at counter 0 waits one tick", 0, 0, 1, 1},
      {"2^31 ahead counts as past", 5, 0x80000000, 0x80000005, 0},
      {"2^32 - 1 ahead counts as past", 5, 0xFFFFFFFF, 4, 0},
  };
  for (const Case& c : cases) {
    SetUp();
    SetCounter(c.start);
    PtrTimeQueueRecT t = AttachTimer(c.relative, Record, P(1));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->BellTime, c.bell) << c.name;
    if (c.ticksToDue > 0) {
      SetCounter(c.start + c.ticksToDue - 1);
      SysTimerPool();
      EXPECT_TRUE(fired.empty()) << c.name << ": fired a tick early";
      SetCounter(c.start + c.ticksToDue);
    }
    SysTimerPool();
    EXPECT_EQ(fired.size(), 1u) << c.name;
  }
}

TEST_F(SysTimeTest, LongestAlarmStaysPendingAcrossTheWrap) {
  SetCounter(0xF0000000);
  AttachTimer(0x7FFFFFFF, Record, P(1));  // alarm 0x6FFFFFFF, past the wrap
  for (ULONG c : {0xF0000000u, 0xFFFFFFFFu, 0x00000000u, 0x6FFFFFFEu}) {
    SetCounter(c);
    SysTimerPool();
  }
  EXPECT_TRUE(fired.empty());
  SetCounter(0x6FFFFFFF);
  SysTimerPool();
  EXPECT_EQ(fired.size(), 1u);
}

TEST_F(SysTimeTest, DueTimersFireInSlotOrderInOnePass) {
  SetCounter(10);
  AttachTimer(5, Record, P(0));  // slot 0, due later than slot 1
  AttachTimer(1, Record, P(1));
  AttachTimer(50, Record, P(2));  // not due
  AttachTimer(3, Record, P(3));
  SetCounter(20);
  SysTimerPool();
  EXPECT_EQ(fired, (std::vector<long>{0, 1, 3}));
  EXPECT_EQ(S()->TimeQueueStatus[2], 1);
}

TEST_F(SysTimeTest, DetachedTimerNeverFires) {
  SetCounter(100);
  PtrTimeQueueRecT a = AttachTimer(10, Record, P(1));
  PtrTimeQueueRecT b = AttachTimer(10, Record, P(2));
  DetachTimer(a);
  EXPECT_EQ(S()->TimeQueueStatus[0], 0);
  EXPECT_EQ(a->BellTime, 110u) << "detaching keeps BellTime";
  SetCounter(200);
  SysTimerPool();
  EXPECT_EQ(fired, std::vector<long>{2});
  EXPECT_EQ(AttachTimer(1, Record, P(3)), a) << "the detached slot is taken again";
  (void)b;
}

TEST_F(SysTimeTest, DetachingAPointerThatIsNoSlotChangesNothing) {
  PtrTimeQueueRecT t = AttachTimer(1, Record, P(1));
  TimeQueueRecT outside{};
  const PtrTimeQueueRecT foreign[] = {
      nullptr, &outside,
      reinterpret_cast<PtrTimeQueueRecT>(&t->CallParam),  // inside a slot, not its start
      &S()->TimeQueue[0] + TimerQueueTableSize,           // one past the table
  };
  for (PtrTimeQueueRecT p : foreign) DetachTimer(p);
  EXPECT_EQ(S()->TimeQueueStatus[0], 1);
  SetCounter(5);
  SysTimerPool();
  EXPECT_EQ(fired, std::vector<long>{1});
}

// Callback context for the re-attach cases.
PtrTimeQueueRecT reattached[2];
int reattachCount;
bool slotFreeDuringCallback;

void Reattach(void* param) {
  slotFreeDuringCallback = GetSysTimeInstance()->TimeQueueStatus[1] == 0 &&
                           GetSysTimeInstance()->TimeQueue[1].BellTime == 0;
  fired.push_back(reinterpret_cast<long>(param));
  for (int i = 0; i < reattachCount; i++) reattached[i] = AttachTimer(0, Record, P(10 + i));
}

TEST_F(SysTimeTest, CallbackReattachingGetsItsOwnSlotAndWaitsForTheNextPass) {
  SetCounter(50);
  AttachTimer(1000, Record, P(0));  // slot 0 stays busy
  PtrTimeQueueRecT own = AttachTimer(1, Reattach, P(1));
  reattachCount = 2;
  SetCounter(51);
  SysTimerPool();
  EXPECT_TRUE(slotFreeDuringCallback);
  EXPECT_EQ(reattached[0], own) << "lowest free slot is the one just left";
  EXPECT_EQ(reattached[1], &S()->TimeQueue[2]);
  // The timer in the higher slot was due and fired in the same pass; the
  // one in the slot already passed waits.
  EXPECT_EQ(fired, (std::vector<long>{1, 11}));
  SysTimerPool();
  EXPECT_EQ(fired, (std::vector<long>{1, 11, 10}));
}

}  // namespace
