// The UDP tests' fixture: handlers that record what they are given and a
// socket listening on a port.
#pragma once

#include <string>
#include <vector>

#include "net_fixture.h"

namespace nettest {

// What a handler was given.
struct Received {
  char handler;  // 'A', 'B' (socket handlers) or 'D' (default)
  // Null in a 'D' record, since the default handler is not passed a socket.
  PtrUDPSocketDescriptionRecT socket;
  ULONG src_ip;
  USHORT src_port;
  ULONG dst_ip;
  USHORT dst_port;
  Bytes data;
};
// Shared by the handlers, which have no context argument, and the fixture; inline makes it one
// vector across all test sources. Records stay in call order.
inline std::vector<Received> received;

inline void HandlerA(PtrUDPSocketDescriptionRecT s, ULONG sip, USHORT sp, ULONG dip, USHORT dp, void* d, USHORT n) {
  received.push_back({'A', s, sip, sp, dip, dp, Bytes(static_cast<UCHAR*>(d), static_cast<UCHAR*>(d) + n)});
}
inline void HandlerB(PtrUDPSocketDescriptionRecT s, ULONG sip, USHORT sp, ULONG dip, USHORT dp, void* d, USHORT n) {
  received.push_back({'B', s, sip, sp, dip, dp, Bytes(static_cast<UCHAR*>(d), static_cast<UCHAR*>(d) + n)});
}
inline void Default(ULONG sip, USHORT sp, ULONG dip, USHORT dp, void* d, USHORT n) {
  received.push_back({'D', nullptr, sip, sp, dip, dp, Bytes(static_cast<UCHAR*>(d), static_cast<UCHAR*>(d) + n)});
}

class UdpTest : public NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    // The vector outlives each test object, so records left by an earlier test would otherwise
    // show up here.
    received.clear();
  }
  // EXPECT does not return early: a failed bind is reported, yet the handler is still set and the
  // socket returned.
  PtrUDPSocketDescriptionRecT Listening(USHORT port, SocketUDPRecvEventServProcT handler) {
    PtrUDPSocketDescriptionRecT s = CreateUDPSocket(udp);
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(BindUDPSocket(s, port), UDP_BindPortOK);
    SetUDPListen(s, handler);
    return s;
  }
  void ToPort(USHORT port, const std::string& data = "x") {
    UdpFields u;
    u.dport = port;
    Receive(UdpFrame(u, Text(data)));
  }
  // Draining: calls to HandlerA and then Default give "AD", and a second call gives "". Inspect
  // received before calling this.
  std::string Handlers() {
    std::string s;
    for (const Received& r : received) s += r.handler;
    received.clear();
    return s;
  }
};

}  // namespace nettest
