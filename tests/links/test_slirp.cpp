// The user-mode network against a fake board side and a UDP client on
// loopback: ARP resolution, forwarding both ways, the restricted network.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <deque>

#include "sim/links/slirplink.h"
#include "frames.h"

namespace {

using linktest::Bytes;

// A UDP socket on 127.0.0.1 with a free port.
struct LoopbackUdp {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  uint16_t port = 0;
  LoopbackUdp() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~LoopbackUdp() { close(fd); }
  void SendTo(uint16_t to, const Bytes& data) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(to);
    sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // One datagram if there is one: payload and the sender's port.
  bool Receive(Bytes* data, uint16_t* from) const {
    uint8_t buf[2048];
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&a), &len);
    if (n < 0) return false;
    data->assign(buf, buf + n);
    *from = ntohs(a.sin_port);
    return true;
  }
};

// A port on 127.0.0.1 that is free right now.
uint16_t FreeUdpPort() {
  LoopbackUdp probe;
  return probe.port;
}

class SlirpLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::links::SlirpLinkConfig config;
    config.host_port = FreeUdpPort();
    host_port_ = config.host_port;
    std::string error;
    link_ = sim::links::SlirpLink::Create(config, &error);
    ASSERT_TRUE(link_) << error;
    link_->SetReceiver([this](const uint8_t* f, size_t n) { to_board_.emplace_back(f, f + n); });
  }

  // Takes the next frame for the board that matches, answering ARP requests
  // for the board's address on the way, as the firmware would.
  bool NextFrame(const std::function<bool(const Bytes&)>& match, Bytes* out) {
    return linktest::Pump({link_.get()}, [&] {
      while (!to_board_.empty()) {
        Bytes f = to_board_.front();
        to_board_.pop_front();
        if (linktest::IsArpRequestFor(f, linktest::kBoardIp)) {
          std::memcpy(slirp_mac_, &f[6], 6);
          Bytes reply = linktest::ArpReply(f, linktest::kBoardMac);
          link_->Send(reply.data(), reply.size());
          continue;
        }
        if (match(f)) {
          *out = f;
          return true;
        }
      }
      return false;
    });
  }

  uint16_t host_port_ = 0;
  std::unique_ptr<sim::links::SlirpLink> link_;
  std::deque<Bytes> to_board_;
  uint8_t slirp_mac_[6] = {};
};

TEST_F(SlirpLinkTest, ForwardsDatagramsBothWaysThroughTheHostPort) {
  LoopbackUdp client;
  client.SendTo(host_port_, Bytes{'h', 'e', 'j'});

  Bytes frame;
  ASSERT_TRUE(NextFrame(linktest::IsUdp, &frame)) << "no datagram reached the board";
  // The loopback sender appears as the gateway, with its own source port.
  EXPECT_EQ(0, std::memcmp(frame.data(), linktest::kBoardMac, 6));
  EXPECT_EQ(linktest::kGatewayIp, linktest::Get32(frame, 26));
  EXPECT_EQ(linktest::kBoardIp, linktest::Get32(frame, 30));
  EXPECT_EQ(client.port, linktest::Get16(frame, 34));
  EXPECT_EQ(20001, linktest::Get16(frame, 36));
  EXPECT_EQ((Bytes{'h', 'e', 'j'}), linktest::UdpPayload(frame));

  // The board answers the sender from its port; the client gets it from the
  // forwarded host port.
  Bytes reply = linktest::UdpFrame(slirp_mac_, linktest::kBoardMac, linktest::kBoardIp, 20001, linktest::kGatewayIp,
                                   client.port, Bytes{'o', 'k'});
  link_->Send(reply.data(), reply.size());
  Bytes got;
  uint16_t from = 0;
  ASSERT_TRUE(linktest::Pump({link_.get()}, [&] { return client.Receive(&got, &from); }));
  EXPECT_EQ((Bytes{'o', 'k'}), got);
  EXPECT_EQ(host_port_, from);
}

TEST_F(SlirpLinkTest, AnswersArpForTheGateway) {
  Bytes request(42, 0);
  std::memset(request.data(), 0xFF, 6);
  std::memcpy(&request[6], linktest::kBoardMac, 6);
  const uint8_t head[] = {0x08, 0x06, 0x00, 0x01, 0x08, 0x00, 6, 4, 0x00, 0x01};
  std::memcpy(&request[12], head, sizeof head);
  std::memcpy(&request[22], linktest::kBoardMac, 6);
  const uint8_t ips[] = {192, 168, 0, 55, 0, 0, 0, 0, 0, 0, 192, 168, 0, 254};
  std::memcpy(&request[28], ips, sizeof ips);
  link_->Send(request.data(), request.size());

  Bytes reply;
  ASSERT_TRUE(NextFrame([](const Bytes& f) { return f.size() >= 42 && linktest::Get16(f, 12) == 0x0806; }, &reply));
  EXPECT_EQ(2, linktest::Get16(reply, 20));
  EXPECT_EQ(linktest::kGatewayIp, linktest::Get32(reply, 28));
  EXPECT_EQ(0, std::memcmp(&reply[32], linktest::kBoardMac, 6));
}

TEST_F(SlirpLinkTest, BoardCannotReachHostServicesOnItsOwn) {
  // A host service on loopback, not forwarded: a datagram the board sends to
  // the gateway at that port must not arrive there.
  LoopbackUdp service;
  const uint8_t some_mac[6] = {0x52, 0x55, 0xC0, 0xA8, 0x00, 0xFE};
  Bytes out = linktest::UdpFrame(some_mac, linktest::kBoardMac, linktest::kBoardIp, 20001, linktest::kGatewayIp,
                                 service.port, Bytes{'x'});
  link_->Send(out.data(), out.size());
  Bytes got;
  uint16_t from = 0;
  EXPECT_FALSE(linktest::Pump(
      {link_.get()}, [&] { return service.Receive(&got, &from); }, 30));
}

TEST(SlirpLinkSetup, BusyHostPortIsReportedNotFatal) {
  LoopbackUdp taken;
  sim::links::SlirpLinkConfig config;
  config.host_port = taken.port;
  std::string error;
  EXPECT_FALSE(sim::links::SlirpLink::Create(config, &error));
  EXPECT_NE(std::string::npos, error.find(std::to_string(taken.port))) << error;
}

}  // namespace
