// The rig's checks catch the faults they are there for: a service that
// reads past the received bytes, sends bytes it never wrote, echoes other
// data than it received, keeps a frame or releases one twice makes the rig
// abort. Each case plants the fault in
// the service table of a freshly booted firmware (death tests run in a
// process of their own) and feeds one ARP request to reach it. The rig
// itself raises no alarm over a sound firmware it stops at an awkward
// moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "boardconfig.h"
#include "drivers/emac_priv.h"
#include "frames/frameutil.h"
#include "net/ipservice.h"
#include "tests/support/rig/rig.h"
#include "tests/support/rig/test_records.h"
#include "tests/support/wire.h"

#if defined(__SANITIZE_ADDRESS__)
#define RIG_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RIG_TEST_ASAN 1
#endif
#endif

namespace {

const wire::Mac kHostMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x0A};
wire::Mac BoardMac() { return wire::Mac{BOARD_MAC_ADDRESS}; }
constexpr uint32_t kHostIp = (BOARD_IP_ADDRESS & BOARD_NET_MASK) | 10;

ProcessPackedServiceProcT real_arp = nullptr;
PtrOSFrameRecT kept = nullptr;

void ReadsPastTheFrame(PtrIPLayerInstanceRecT ip, PtrOSFrameRecT frame) {
  volatile UCHAR past = frame->Data[frame->Length];
  (void)past;
  real_arp(ip, frame);
}

// Sends a well-formed datagram from the bridge port whose last eight bytes
// it never wrote (its checksum is right, so only the canary can tell).
void SendsStaleBytes(PtrIPLayerInstanceRecT ip, PtrOSFrameRecT frame) {
  EMACInstanceRecT* emac = ip->InterfaceInstance;
  PtrOSFrameRecT reply = emac->InterfaceAllocFrameMemory(8);
  StartEthFrame(reply, &frame->Data[6], emac->InterfaceMACAddress, FRAME_IP);
  CreateIPHeader(reply, Prot_UDP, ip->MyLocalIPAddress, kHostIp);
  PutUSHORTSwapField(reply, IPTotalLengthOffset, IPHeaderSize + 16);
  PutUSHORTNoSwapField(reply, IPHeaderChecksumOffset, CalculateChecksum(&reply->Data[IPVersOffset], IPHeaderSize));
  AddUSHORTSwapField(reply, BOARD_UDP_PORT);
  AddUSHORTSwapField(reply, 5000);
  AddUSHORTSwapField(reply, 16);
  AddUSHORTSwapField(reply, 0);  // checksum, below
  reply->Length += 8;
  USHORT sum = CalculateUDPChecksum(ip->MyLocalIPAddress, kHostIp, &reply->Data[IPDataOffset], 16);
  PutUSHORTSwapField(reply, IPDataOffset + 6, sum == 0 ? 0xFFFF : sum);
  emac->InterfaceSendFrame(reply);
  emac->InterfaceDeallocFrameMemory(reply);
}

// Changes a data byte of an echo request (and its checksum to match) before
// the real service answers it: the reply no longer echoes what came in.
ProcessProtPServiceProcT real_icmp = nullptr;
void AltersTheEchoData(PtrIPLayerInstanceRecT ip, IPHeaderRecT* header, PtrOSFrameRecT frame) {
  frame->Data[42] ^= 0x01;
  PutUSHORTNoSwapField(frame, IPDataOffset + 2, 0);
  PutUSHORTNoSwapField(frame, IPDataOffset + 2,
                       CalculateChecksum(&frame->Data[IPDataOffset], header->TotalLength - IPHeaderSize));
  real_icmp(ip, header, frame);
}

void KeepsAFrame(PtrIPLayerInstanceRecT ip, PtrOSFrameRecT) {
  kept = ip->InterfaceInstance->InterfaceAllocFrameMemory(8);
}

void ReleasesTwice(PtrIPLayerInstanceRecT ip, PtrOSFrameRecT frame) {
  ip->InterfaceInstance->InterfaceDeallocFrameMemory(frame);
}

void FeedArpRequest() {
  fuzzrig::Rig::Get().RunInput(
      {rigtest::Frame(wire::Ethernet(wire::kBroadcastMac, kHostMac, wire::kTypeArp,
                                     wire::Arp(1, kHostMac, kHostIp, wire::kZeroMac, BOARD_IP_ADDRESS)))});
}

void FeedPing() {
  fuzzrig::Rig::Get().RunInput({rigtest::Frame(wire::Ethernet(
      BoardMac(), kHostMac, wire::kTypeIpv4,
      wire::Ipv4(kHostIp, BOARD_IP_ADDRESS, wire::kProtoIcmp, wire::IcmpEcho(8, 0, 1, 1, {'a', 'b', 'c', 'd'}))))});
}

void Plant(ProcessPackedServiceProcT fault) {
  PtrIPLayerInstanceRecT ip = fuzzrig::Rig::Get().IPLayer();
  real_arp = ip->ARPProcessService;
  ip->ARPProcessService = fault;
}

// Counts the sends under way, around the rig's own send service.
SendFrameServiceProcT rig_send = nullptr;
volatile int sends_under_way = 0;
ULONG CountedSend(PtrOSFrameRecT frame) {
  sends_under_way++;
  const ULONG result = rig_send(frame);
  sends_under_way--;
  return result;
}

// A datagram from the serial line parks until the client's address is
// resolved, and goes out from its send-queue slot once the ARP reply has
// come: the run stops while the driver copies it into the controller's
// buffer, and the rig settles and starts the next input from there.
void StopInTheSendOfAParkedFrame() {
  fuzzrig::Rig& rig = fuzzrig::Rig::Get();
  EMACInstanceRecT* emac = rig.IPLayer()->InterfaceInstance;
  rig_send = emac->InterfaceSendFrame;
  emac->InterfaceSendFrame = CountedSend;
  rig.RunInput({rigtest::Frame(
      wire::Ethernet(BoardMac(), kHostMac, wire::kTypeIpv4,
                     wire::Ipv4(kHostIp, BOARD_IP_ADDRESS, wire::kProtoUdp,
                                wire::Udp(kHostIp, BOARD_IP_ADDRESS, 5555, BOARD_UDP_PORT, {'h', 'i'}))))});
  rig.RunInput({rigtest::Typed("abcdefghijklmnop")});
  if (rig.FramesOut().size() != 1 || !IPSendQueueView()[0].Frame) fuzzrig::Fail("no datagram parked");
  const wire::Bytes reply = wire::Ethernet(BoardMac(), kHostMac, wire::kTypeArp,
                                           wire::Arp(2, kHostMac, kHostIp, BoardMac(), BOARD_IP_ADDRESS));
  const uint64_t sent_before = rig.GetTotals().frames_out;
  rig.Inject(reply.data(), reply.size());
  // Stopped once the driver has written the frame's first word (the
  // destination address) into the next transmit buffer, and not the rest.
  auto copy_begun = [&rig] {
    const uint32_t index = rig.Board().Read(0xFFE00128u);  // TxProduceIndex
    const uint8_t* buffer = rig.Board().EthernetRam() + (TxBufferBaseAdr - EthernetRAMBase) + index * EthMaxFrameSzie;
    return std::equal(kHostMac.begin(), kHostMac.begin() + 4, buffer);
  };
  for (int step = 0; sends_under_way == 0 || !copy_begun(); step++) {
    if (step > 1'000'000) fuzzrig::Fail("the parked datagram was never sent");
    rig.RunFor(8);
  }
  rig.Settle(board::CyclesFromMillis(10'000));
  rig.RunInput({rigtest::Wait(board::CyclesFromMillis(10))});
  if (rig.GetTotals().frames_out != sent_before + 1) fuzzrig::Fail("the parked datagram did not go out");
  std::exit(0);
}

class RigTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(RigTest, AnUnspoiledFirmwarePasses) {
  FeedArpRequest();
  ASSERT_EQ(fuzzrig::Rig::Get().FramesOut().size(), 1u);
}

TEST_F(RigTest, ARunStoppedInTheSendOfAParkedFramePasses) {
  EXPECT_EXIT(StopInTheSendOfAParkedFrame(), ::testing::ExitedWithCode(0), "");
}

TEST_F(RigTest, ReadingPastTheReceivedBytesIsCaught) {
#ifndef RIG_TEST_ASAN
  GTEST_SKIP() << "needs AddressSanitizer (the sanitizer build runs it)";
#endif
  EXPECT_DEATH((Plant(ReadsPastTheFrame), FeedArpRequest()), "use-after-poison");
}

TEST_F(RigTest, SendingBytesNobodyWroteIsCaught) {
  EXPECT_DEATH((Plant(SendsStaleBytes), FeedArpRequest()), "robustness rig: the board sent stale bytes");
}

TEST_F(RigTest, AnEchoReplyWithOtherDataIsCaught) {
  auto plant = [] {
    PtrIPLayerInstanceRecT ip = fuzzrig::Rig::Get().IPLayer();
    real_icmp = ip->ICMPProcessService;
    ip->ICMPProcessService = AltersTheEchoData;
  };
  EXPECT_DEATH((plant(), FeedPing()), "robustness rig: echo reply data differ from the request's");
}

TEST_F(RigTest, AFrameKeptByAServiceIsCaught) {
  EXPECT_DEATH((Plant(KeepsAFrame), FeedArpRequest()), "robustness rig: the firmware did not settle");
}

TEST_F(RigTest, AFrameReleasedTwiceIsCaught) {
  EXPECT_DEATH((Plant(ReleasesTwice), FeedArpRequest()), "robustness rig: pool slot 0 released while free");
}

}  // namespace
