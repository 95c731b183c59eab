// The rig's checks on what the receive path promises catch the faults they
// are there for: a reply to a group source, a datagram for the bridge that
// the receive filter drops, that never reaches the stack, that is printed
// cut or not at all without a count, and a neighbour entry in use pushed
// out by ARP from other addresses. Each case plants the fault in a freshly
// booted firmware (death tests run in a process of their own) and feeds
// the frames that reach it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "boardconfig.h"
#include "net/ipservice.h"
#include "net/udpservice.h"
#include "tests/support/rig/rig.h"
#include "tests/support/rig/state.h"
#include "tests/support/rig/test_records.h"
#include "tests/support/wire.h"

namespace {

using rigtest::Frame;

const wire::Mac kHostMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x0C};
const wire::Mac kGroupMac{0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};
constexpr uint32_t kHostIp = (BOARD_IP_ADDRESS & BOARD_NET_MASK) | 12;
wire::Mac BoardMac() { return wire::Mac{BOARD_MAC_ADDRESS}; }

fuzzrig::Record Datagram(const std::string& text, const wire::Mac& to = BoardMac()) {
  const uint32_t destination = to == wire::kBroadcastMac ? 0xFFFFFFFFu : uint32_t{BOARD_IP_ADDRESS};
  return Frame(wire::Ethernet(to, kHostMac, wire::kTypeIpv4,
                              wire::Ipv4(kHostIp, destination, wire::kProtoUdp,
                                         wire::Udp(kHostIp, destination, 4000, BOARD_UDP_PORT,
                                                   wire::Bytes(text.begin(), text.end())))));
}

fuzzrig::Record ArpReply(const wire::Mac& mac, uint32_t ip) {
  return Frame(wire::Ethernet(BoardMac(), mac, wire::kTypeArp, wire::Arp(2, mac, ip, BoardMac(), BOARD_IP_ADDRESS)));
}

void Feed(const std::vector<fuzzrig::Record>& records) { fuzzrig::Rig::Get().RunInput(records); }

// ---- a reply to a group source --------------------------------------------------------

// A receive filter that sees every source as a single station's (the
// rig's watch of the verdicts behind it): the stack answers a group source.
FrameVerdict LetsGroupSourcesThrough(const UCHAR* Head, ULONG Length) {
  UCHAR head[JudgedHeadBytes];
  const size_t n = std::min<size_t>(Length, JudgedHeadBytes);
  std::memcpy(head, Head, n);
  if (n > 6) head[6] &= 0xFE;
  if (n > 22) head[22] &= 0xFE;  // an ARP packet's sender hardware address
  return fuzzrig::g->real_judge(head, Length);
}

// ---- the bridge's datagrams ------------------------------------------------------------

SocketUDPRecvEventServProcT real_listener = nullptr;

SocketUDPRecvEventServProcT& Listener() {
  auto* udp = static_cast<PtrUDPLayerInstanceRecT>(fuzzrig::Rig::Get().IPLayer()->UDPInstanceEntry);
  return udp->ListenSocketTopEntry->ListenService;
}

void PrintsOneByteShort(PtrUDPSocketDescriptionRecT Socket, ULONG SenderIP, USHORT SenderPort, ULONG DestIP,
                        USHORT DestPort, void* Data, USHORT Size) {
  real_listener(Socket, SenderIP, SenderPort, DestIP, DestPort, Data, Size > 1 ? Size - 1 : Size);
}

void PrintsNothing(PtrUDPSocketDescriptionRecT, ULONG, USHORT, ULONG, USHORT, void*, USHORT) {}

// A receive filter that takes datagrams to the broadcast for another host's.
JudgeFrameServiceProcT firmware_judge = nullptr;
FrameVerdict DropsBroadcastDatagrams(const UCHAR* Head, ULONG Length) {
  if (Length > 42 && std::all_of(Head, Head + 6, [](UCHAR b) { return b == 0xFF; }) && Head[23] == Prot_UDP)
    return Frame_OtherAddress;
  return firmware_judge(Head, Length);
}

FrameServiceProcT rig_process = nullptr;
// The driver's hand-over loses every datagram: released, never passed on.
void LosesDatagrams(PtrOSFrameRecT Frame) {
  if (Frame->Length > 23 && Frame->Data[23] == Prot_UDP) {
    fuzzrig::Rig::Get().IPLayer()->InterfaceInstance->InterfaceDeallocFrameMemory(Frame);
    return;
  }
  rig_process(Frame);
}

// ---- the neighbour table -----------------------------------------------------------------

UCHAR NothingInUse(PtrIPLayerInstanceRecT, ULONG) { return FALSE; }

// A client (or the gateway) known first, then replies from as many more
// addresses as the table holds: the first entry is the oldest, and the
// last reply needs room.
std::vector<fuzzrig::Record> KnownThenFlood(uint32_t first, bool client_datagram) {
  std::vector<fuzzrig::Record> records;
  if (client_datagram) records.push_back(Datagram("hi"));
  records.push_back(ArpReply(kHostMac, first));
  for (uint8_t i = 0; i < ARPTableSize; i++) {
    const wire::Mac mac{0x02, 0x00, 0x00, 0x00, 0x01, i};
    records.push_back(ArpReply(mac, (BOARD_IP_ADDRESS & BOARD_NET_MASK) | (100 + i)));
  }
  return records;
}

class RigPromiseTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(RigPromiseTest, AnUnspoiledFirmwarePrintsAndKeepsItsNeighbours) {
  Feed({Datagram("one"), Datagram("two", wire::kBroadcastMac)});
  EXPECT_EQ(fuzzrig::Rig::Get().SerialOut(), "one\r\ntwo\r\n");
  Feed(KnownThenFlood(kHostIp, true));
  Feed(KnownThenFlood(BOARD_GATEWAY, false));
  EXPECT_EQ(fuzzrig::Rig::Get().GetTotals().datagrams_printed, 3u);
}

TEST_F(RigPromiseTest, AReplyToAGroupSourceIsCaught) {
  const std::vector<wire::Bytes> from_groups = {
      wire::Ethernet(BoardMac(), kGroupMac, wire::kTypeIpv4,
                     wire::Ipv4(kHostIp, BOARD_IP_ADDRESS, wire::kProtoIcmp, wire::IcmpEcho(8, 0, 1, 1, {'a'}))),
      wire::Ethernet(wire::kBroadcastMac, kHostMac, wire::kTypeArp,
                     wire::Arp(1, kGroupMac, kHostIp, wire::kZeroMac, BOARD_IP_ADDRESS)),
  };
  for (const wire::Bytes& frame : from_groups) {
    auto plant = [] {
      fuzzrig::Rig::Get().IPLayer()->InterfaceInstance->InterfaceJudgeFrame = LetsGroupSourcesThrough;
    };
    EXPECT_DEATH((plant(), Feed({Frame(frame)})), "robustness rig: the board sent a bad frame \\(group destination\\)");
  }
}

TEST_F(RigPromiseTest, ADatagramTheReceiveFilterDropsIsCaught) {
  // Under the rig's watch of the filter's verdicts.
  auto plant = [] {
    fuzzrig::Rig::Get();
    firmware_judge = fuzzrig::g->real_judge;
    fuzzrig::g->real_judge = DropsBroadcastDatagrams;
  };
  EXPECT_DEATH((plant(), Feed({Datagram("all", wire::kBroadcastMac)})),
               "robustness rig: the receive filter dropped a datagram for the bridge \\(verdict 6\\)");
}

TEST_F(RigPromiseTest, ADatagramThatNeverReachesTheStackIsCaught) {
  auto plant = [] {
    EMACInstanceRecT* emac = fuzzrig::Rig::Get().IPLayer()->InterfaceInstance;
    rig_process = emac->InterfaceProcessFrame;
    emac->InterfaceProcessFrame = LosesDatagrams;
  };
  EXPECT_DEATH((plant(), Feed({Datagram("lost")})),
               "robustness rig: 1 datagram\\(s\\) for the bridge offered, 0 handed to the stack");
}

TEST_F(RigPromiseTest, ADatagramPrintedCutIsCaught) {
  auto plant = [] {
    real_listener = Listener();
    Listener() = PrintsOneByteShort;
  };
  EXPECT_DEATH((plant(), Feed({Datagram("whole")})), "robustness rig: the bridge printed a line that is no whole line");
}

TEST_F(RigPromiseTest, ADatagramNeitherPrintedNorCountedIsCaught) {
  auto plant = [] { Listener() = PrintsNothing; };
  EXPECT_DEATH((plant(), Feed({Datagram("gone")})),
               "robustness rig: 1 datagram\\(s\\) for the bridge were handed to the stack and not printed, but 0");
}

TEST_F(RigPromiseTest, AnEntryInUsePushedOutIsCaught) {
  auto plant = [] { fuzzrig::Rig::Get().IPLayer()->NextHopInUseService = NothingInUse; };
  EXPECT_DEATH((plant(), Feed(KnownThenFlood(kHostIp, true))),
               "robustness rig: an ARP frame pushed [0-9.]+, the next hop toward the client, out of the neighbour");
  EXPECT_DEATH((plant(), Feed(KnownThenFlood(BOARD_GATEWAY, false))),
               "robustness rig: an ARP frame pushed [0-9.]+, the gateway, out of the neighbour table");
}

}  // namespace
