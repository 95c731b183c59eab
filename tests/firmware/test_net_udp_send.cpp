// UDP: the frames UDPSendData builds.
#include "frames/frameutil.h"
#include "net/arpservice.h"
#include "udp_fixture.h"

namespace nettest {
namespace {

// ---- sending -----------------------------------------------------------------------------------

class UdpSendTest : public UdpTest {
 protected:
  void SetUp() override {
    UdpTest::SetUp();
    socket = Listening(20001, HandlerA);
  }
  PtrUDPSocketDescriptionRecT socket = nullptr;
};

TEST_F(UdpSendTest, DatagramToAKnownHost) {
  Learn(kHostMAC, kHostIP);
  EXPECT_EQ(UDPSendData(socket, kHostIP, 5000, "Hello", 5), UDP_SendOK);
  auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(ToHex(sent[0]), ToHex(Hex("00 11 22 33 44 55 08 14 16 22 28 2d 08 00 45 00"
                                      "00 21 00 01 00 00 40 11 f9 39 c0 a8 00 37 c0 a8"
                                      "00 0a 4e 21 13 88 00 0d f8 c6 48 65 6c 6c 6f")));
  // The source port follows a later bind.
  ASSERT_EQ(BindUDPSocket(socket, 30000), UDP_BindPortOK);
  UDPSendData(socket, kHostIP, 5000, "Hello", 5);
  sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Bytes(sent[0].begin() + 34, sent[0].begin() + 36), Be16(30000));
  EXPECT_EQ(wire::UdpChecksum(kBoardIP, kHostIP, Bytes(sent[0].begin() + 34, sent[0].end())), 0);
}

TEST_F(UdpSendTest, SizeLimits) {
  const std::string big(MaxUDPSegmentSize + 1, 'b');
  EXPECT_EQ(UDPSendData(nullptr, kHostIP, 5000, "x", 1), UDP_SendFailed);
  EXPECT_EQ(UDPSendData(socket, kHostIP, 5000, "x", 0), UDP_SendFailed);
  EXPECT_EQ(UDPSendData(socket, kHostIP, 5000, big.data(), MaxUDPSegmentSize + 1), UDP_SendSegmentToBig);
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_EQ(UDPSendData(socket, 0xFFFFFFFF, 5000, big.data(), MaxUDPSegmentSize), UDP_SendOK);
  auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), EthMaxFrameSzie);
  EXPECT_EQ(wire::UdpChecksum(kBoardIP, 0xFFFFFFFF, Bytes(sent[0].begin() + 34, sent[0].end())), 0);
}

TEST_F(UdpSendTest, BroadcastsGoToFFWithoutARP) {
  for (ULONG dst : {0xFFFFFFFFu, 0xC0A800FFu}) {
    SCOPED_TRACE(dst);
    AutoIdentyficationCounter = 7;
    EXPECT_EQ(UDPSendData(socket, dst, 5000, "all", 3), UDP_SendOK);
    auto sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(ToHex(sent[0]), ToHex(BoardDatagram(kBroadcastMAC, dst, 7, "all")));
  }
  EXPECT_EQ(ParkedFrames(), 0);
}

TEST_F(UdpSendTest, RouteToAnotherSubnet) {
  ip->MyDefaultGWIPAddress = 0;
  EXPECT_EQ(UDPSendData(socket, kRemoteIP, 5000, "far", 3), UDP_SendRouteFailed);
  EXPECT_TRUE(TakeSent().empty());
  ip->MyDefaultGWIPAddress = kGatewayIP;
  Learn(kGatewayMAC, kGatewayIP);
  EXPECT_EQ(UDPSendData(socket, kRemoteIP, 5000, "far", 3), UDP_SendOK);
  auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 6), kGatewayMAC);
  EXPECT_EQ(Bytes(sent[0].begin() + 30, sent[0].begin() + 34), Be32(kRemoteIP));
}

TEST_F(UdpSendTest, ComputedChecksumZeroIsSentAsFFFF) {
  Learn(kHostMAC, kHostIP);
  UdpFields u;
  u.src = kBoardIP;
  u.dst = kHostIP;
  u.sport = 20001;
  u.dport = 5000;
  u.checksum = 0;
  Bytes fix = Be16(wire::UdpChecksum(kBoardIP, kHostIP, UdpDatagram(u, {0, 0})));
  EXPECT_EQ(UDPSendData(socket, kHostIP, 5000, fix.data(), 2), UDP_SendOK);
  auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(ToHex(Bytes(sent[0].begin() + 40, sent[0].begin() + 42)), "ff ff");
}

}  // namespace
}  // namespace nettest
