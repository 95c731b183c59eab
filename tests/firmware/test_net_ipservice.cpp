// IP layer set-up, Timer0 tick and time events, receive queue, dispatch by
// Ethernet type.
#include <vector>

#include "frames/ipmemservice.h"
#include "net/arpservice.h"
#include "net_fixture.h"
#include "startup/LPC23xx.h"
#include "support/testbus.h"
#include "util/systime.h"

namespace nettest {
namespace {

using IpLayerTest = NetTest;

TEST_F(IpLayerTest, InitWiresTheInterfaceRecordAndFillsTheServiceTable) {
  EXPECT_EQ(GetEMACInstance(ip), &TestEMAC);
  EXPECT_EQ(TestEMAC.InterfaceAllocFrameMemory, &FrameMemoryAllocate);
  EXPECT_EQ(TestEMAC.InterfaceDeallocFrameMemory, &FrameMemoryDeallocate);
  EXPECT_NE(TestEMAC.InterfaceProcessFrame, nullptr);
  // Poll and send services and the address stay the driver's.
  EXPECT_EQ(TestEMAC.CheckEthInterface, &FakeCheckEthInterface);
  EXPECT_EQ(TestEMAC.InterfaceSendFrame, &FakeSendFrame);
  EXPECT_EQ(Bytes(TestEMAC.InterfaceMACAddress, TestEMAC.InterfaceMACAddress + 6), kBoardMAC);

  // Optional slots start empty, mandatory ones hold a procedure.
  EXPECT_EQ(ip->ICMPEchoProcessService, nullptr);
  EXPECT_EQ(ip->TCPProcessService, nullptr);
  EXPECT_EQ(ip->TCPTimerPoolService, nullptr);
  EXPECT_EQ(ip->ExtraTimeService, nullptr);
  EXPECT_EQ(ip->TCPInstanceEntry, nullptr);
  EXPECT_EQ(ip->ARPProcessService, &ProcessARPPacked);
  EXPECT_EQ(ip->DiagARPTableService, &DiagARPTable);
  for (auto slot : {ip->OthFrameProcessSerevice, ip->IPProcessService}) EXPECT_NE(slot, nullptr);
  for (auto slot : {ip->IPLayerPoolService, ip->StandardTimeService}) EXPECT_NE(slot, nullptr);
  EXPECT_NE(ip->ICMPProcessService, nullptr);
  EXPECT_NE(ip->SendIPPackedService, nullptr);
  EXPECT_NE(ip->AddToSendQueueService, nullptr);
  // The UDP layer hooked itself in.
  EXPECT_EQ(ip->UDPInstanceEntry, udp);
  EXPECT_NE(ip->UDPProcessService, nullptr);

  // A second set-up starts over: no gateway, no UDP layer, empty cache.
  Learn(kHostMAC, kHostIP);
  ASSERT_NE(LocateMACForIP(ip, kHostIP), nullptr);
  EXPECT_EQ(InitIPLayerInstance(&TestEMAC, kBoardIP, kMask), ip);
  EXPECT_EQ(ip->MyLocalIPAddress, kBoardIP);
  EXPECT_EQ(ip->MyLocalNetMask, kMask);
  EXPECT_EQ(ip->MyDefaultGWIPAddress, 0u);
  EXPECT_EQ(ip->UDPInstanceEntry, nullptr);
  EXPECT_EQ(ip->UDPProcessService, nullptr);
  for (const auto& e : ip->ARPTable) EXPECT_EQ(e.ValidElement, 0);
}

TEST_F(IpLayerTest, SetIPAdressesChangesOnlyTheAddresses) {
  Learn(kHostMAC, kHostIP);
  SetIPAdresses(ip, 0x0A000037, 0xFF000000, 0x0A0000FE);
  EXPECT_EQ(ip->MyLocalIPAddress, 0x0A000037u);
  EXPECT_EQ(ip->MyLocalNetMask, 0xFF000000u);
  EXPECT_EQ(ip->MyDefaultGWIPAddress, 0x0A0000FEu);
  EXPECT_NE(LocateMACForIP(ip, kHostIP), nullptr);
}

TEST_F(IpLayerTest, InitProgramsTimer0AndItsVector) {
  testbus::Reset();
  InitIPLayerInstance(&TestEMAC, kBoardIP, kMask);
  udp = StandardAddUDPInstance(ip);
  const std::vector<testbus::Access> expected = {
      {true, T0MR0.Address, 57599},
      {true, T0MCR.Address, 3},
      {true, T0TCR.Address, 1},
      {true, VICVectAddr4.Address, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&IPTimerIQRHandler))},
      {true, VICVectPriority4.Address, 15},
      {true, VICIntEnable.Address, 0x10},
  };
  EXPECT_EQ(testbus::Writes(), expected);
  EXPECT_EQ(testbus::Vector(VICVectAddr4.Address), reinterpret_cast<uintptr_t>(&IPTimerIQRHandler));
}

// Records the order in which the time services run.
std::vector<int> time_calls;
void* tcp_entry_seen = nullptr;
void RecordTCPTimer(void* entry) {
  tcp_entry_seen = entry;
  time_calls.push_back(1);
}
void RecordExtraTime(PtrIPLayerInstanceRecT) { time_calls.push_back(2); }

TEST_F(IpLayerTest, EveryHundredthTickRaisesOneTimeEvent) {
  time_calls.clear();
  int tcp_marker = 0;
  ip->TCPInstanceEntry = &tcp_marker;
  ip->TCPTimerPoolService = RecordTCPTimer;
  ip->ExtraTimeService = RecordExtraTime;
  ULONG counter = GetSysTimeInstance()->GeneralTimerConter;

  // Each tick advances the software timer and ends the interrupt.
  testbus::ClearLog();
  IPTimerIQRHandler();
  const std::vector<testbus::Access> eoi = {{true, T0IR.Address, 1}, {true, VICVectAddr.Address, 0}};
  EXPECT_EQ(testbus::Writes(), eoi);
  EXPECT_EQ(GetSysTimeInstance()->GeneralTimerConter, counter + 1);

  Tick(98);  // 99 ticks: no event yet
  Poll();
  EXPECT_TRUE(time_calls.empty());
  Tick(1);  // the 100th
  Poll();
  EXPECT_EQ(time_calls, (std::vector<int>{1, 2}));  // TCP timer inside the standard service, then the extra one
  EXPECT_EQ(tcp_entry_seen, &tcp_marker);
  Poll();
  EXPECT_EQ(time_calls.size(), 2u) << "the signal is cleared by the pass that handles it";

  // Two events before one pass merge into one.
  time_calls.clear();
  Tick(200);
  Poll(3);
  EXPECT_EQ(time_calls, (std::vector<int>{1, 2}));
  EXPECT_EQ(GetSysTimeInstance()->GeneralTimerConter, counter + 300);
}

TEST_F(IpLayerTest, TimeEventWithEmptyOptionalSlots) {
  // TCP timer and extra time service NIL: the standard service still ages.
  Learn(kHostMAC, kHostIP);
  TimeEvents(1);
  EXPECT_EQ(ip->ARPTable[0].LifeTime, StandardLifeTime - 1);
}

// Stand-ins for the dispatch slots, to see where a frame goes.
struct Dispatch {
  char service = 0;
  ULONG index = 0;
  UCHAR marker = 0;
};
std::vector<Dispatch> dispatched;
void RecordOther(PtrIPLayerInstanceRecT, PtrOSFrameRecT f) {
  dispatched.push_back({'O', f->Index, f->Length > 14 ? f->Data[14] : UCHAR(0)});
}
void RecordIP(PtrIPLayerInstanceRecT, PtrOSFrameRecT f) { dispatched.push_back({'I', f->Index, 0}); }
void RecordARP(PtrIPLayerInstanceRecT, PtrOSFrameRecT f) { dispatched.push_back({'A', f->Index, 0}); }

class DispatchTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    dispatched.clear();
    ip->OthFrameProcessSerevice = RecordOther;
    ip->IPProcessService = RecordIP;
    ip->ARPProcessService = RecordARP;
    // The dispatch after the receive filter is under test: it keeps all.
    TestEMAC.InterfaceJudgeFrame = [](const UCHAR*, ULONG) { return Frame_Keep; };
  }
  static Bytes FrameOfType(uint16_t type, size_t size = 60) {
    Bytes f = Cat({kBoardMAC, kHostMAC, Be16(type)});
    f.resize(size, 0x5A);
    return f;
  }
};

TEST_F(DispatchTest, ByEthernetType) {
  struct Case {
    uint16_t type;
    char service;
  } cases[] = {
      {0x0000, 'O'}, {0x002E, 'O'}, {0x05DC, 'O'}, {0x05ED, 'O'},  // IEEE 802.3 lengths, below 1518
      {0x05EE, 'O'}, {0x0600, 'O'}, {0x86DD, 'O'}, {0x0805, 'O'},
      {0x0807, 'O'}, {0xFFFF, 'O'}, {0x0800, 'I'}, {0x0806, 'A'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    dispatched.clear();
    Receive(FrameOfType(c.type));
    ASSERT_EQ(dispatched.size(), 1u);
    EXPECT_EQ(dispatched[0].service, c.service);
    EXPECT_EQ(dispatched[0].index, 14u) << "services get the cursor behind the Ethernet header";
    EXPECT_EQ(BusyFrames(), 0) << "released after the service returned";
  }
}

TEST_F(DispatchTest, FrameShorterThanEthernetHeaderIsReleasedUndispatched) {
  for (size_t size : {0, 1, 12, 13}) {
    SCOPED_TRACE(size);
    Receive(Prefix(FrameOfType(0x0800), size));
    EXPECT_TRUE(dispatched.empty());
    EXPECT_EQ(BusyFrames(), 0);
  }
  Receive(FrameOfType(0x0800, 14));  // the header alone is dispatched
  ASSERT_EQ(dispatched.size(), 1u);
  EXPECT_EQ(dispatched[0].service, 'I');
}

TEST_F(DispatchTest, ReceiveQueueHoldsTheWholePoolInArrivalOrderAcrossTheWrap) {
  // Frames queued from outside the poll, as a driver delivering a burst
  // would: the queue takes every frame of the pool, so none is refused.
  UCHAR next = 0;
  std::vector<UCHAR> expected;
  for (int round = 0; round < 2; round++) {
    for (int i = 0; i < PoolSize; i++) {
      PtrOSFrameRecT f = TestEMAC.InterfaceAllocFrameMemory(60);
      ASSERT_NE(f, nullptr);
      Bytes b = FrameOfType(0x0600);
      b[14] = next;
      expected.push_back(next++);
      std::copy(b.begin(), b.end(), f->Data);
      f->Length = b.size();
      TestEMAC.InterfaceProcessFrame(f);
    }
    EXPECT_EQ(BusyFrames(), PoolSize) << "every frame queued";
    EXPECT_EQ(TestEMAC.InterfaceAllocFrameMemory(60), nullptr);
    Poll(PoolSize + 1);  // one frame per pass; the last pass finds the queue empty
    EXPECT_EQ(BusyFrames(), 0);
  }
  std::vector<UCHAR> order;
  for (const Dispatch& d : dispatched) order.push_back(d.marker);
  EXPECT_EQ(order, expected);
}

}  // namespace
}  // namespace nettest
