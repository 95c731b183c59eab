// Test bench for the network stack: a fake interface record that feeds
// prepared frames to the stack and records every frame it is asked to send,
// the frames of the bench (built with the peer's encoder, tests/support/wire.h,
// never with the firmware's own helpers), and a fixture that brings the stack
// up as the application does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "drivers/emacdriver.h"
#include "net/ipservice.h"
#include "net/udpservice.h"
#include "wire.h"

namespace nettest {

using Bytes = std::vector<uint8_t>;

// "08 14 16 ..." (spaces and line breaks ignored) to bytes, and back.
Bytes Hex(const std::string& text);
std::string ToHex(const Bytes& bytes);
Bytes Cat(std::initializer_list<Bytes> parts);
Bytes Text(const std::string& s);
Bytes Prefix(const Bytes& bytes, size_t n);  // the first n bytes

// Addresses of the bench.
constexpr ULONG kBoardIP = 0xC0A80037;    // 192.168.0.55
constexpr ULONG kMask = 0xFFFFFF00;       // 255.255.255.0
constexpr ULONG kGatewayIP = 0xC0A800FE;  // 192.168.0.254
constexpr ULONG kHostIP = 0xC0A8000A;     // 192.168.0.10
constexpr ULONG kRemoteIP = 0x0A000001;   // 10.0.0.1
extern const Bytes kBoardMAC;             // 08:14:16:22:28:2D
extern const Bytes kHostMAC;              // 00:11:22:33:44:55
extern const Bytes kGatewayMAC;           // 00:AA:BB:CC:DD:EE
extern const Bytes kBroadcastMAC;

// ---- frames of the bench, from the fields a case sets ------------------------------
// Checksums are the wire encoder's: wire::Checksum, wire::UdpChecksum.
Bytes Be16(uint16_t v);
Bytes Be32(uint32_t v);

struct IpFields {
  uint8_t ver_ihl = 0x45;     // sent as it is; the header is 20 bytes whatever it claims
  uint16_t total_length = 0;  // 0: 20 + payload size
  uint16_t id = 0x1234;
  uint16_t flags_frag = 0;
  uint8_t ttl = 64;
  uint8_t protocol = 17;
  uint32_t src = kHostIP;
  uint32_t dst = kBoardIP;
  int checksum = -1;  // -1: computed
};
// Ethernet + IPv4 + payload; padded with pad_byte up to pad_to bytes.
Bytes IpFrame(const Bytes& dst_mac, const Bytes& src_mac, const IpFields& ip, const Bytes& payload, size_t pad_to = 0,
              uint8_t pad_byte = 0);

struct UdpFields {
  uint32_t src = kHostIP;
  uint32_t dst = kBoardIP;
  uint16_t sport = 5000;
  uint16_t dport = 20001;
  int length = -1;    // -1: 8 + data size
  int checksum = -1;  // -1: computed (0 sent as 0xFFFF)
};
Bytes UdpDatagram(const UdpFields& udp, const Bytes& data);
// A received UDP frame from the host to the board.
Bytes UdpFrame(const UdpFields& udp, const Bytes& data, size_t pad_to = 60);
// A datagram as UDPSendData builds it from the board's port 20001 to port
// 5000 of `to`, with the given Ethernet destination and identification.
Bytes BoardDatagram(const Bytes& dst_mac, uint32_t to, uint16_t id, const std::string& data);

Bytes ArpFrame(const Bytes& eth_dst, const Bytes& eth_src, uint16_t op, const Bytes& sha, uint32_t spa,
               const Bytes& tha, uint32_t tpa, uint16_t htype = 1, uint16_t ptype = 0x0800, uint16_t lengths = 0x0604,
               size_t pad_to = 60);
// An ARP reply from mac/ip to the board.
Bytes ArpReplyFrom(const Bytes& mac, uint32_t ip);

// ---- fake interface ----------------------------------------------------------------
struct FakeInterface {
  std::deque<Bytes> pending;           // delivered one per CheckEthInterface
  std::vector<Bytes> sent;             // every frame handed to InterfaceSendFrame, as handed over
  std::vector<FrameVerdict> verdicts;  // the receive filter's on each frame delivered, in order
};
extern FakeInterface Fake;
extern EMACInstanceRecT TestEMAC;
void FakeCheckEthInterface(void);
ULONG FakeSendFrame(PtrOSFrameRecT Frame);

// ---- fixture -------------------------------------------------------------------------
class NetTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void Poll(int passes = 1);
  void Receive(const Bytes& frame);  // one frame, one poll pass
  void Tick(int ticks);              // Timer0 interrupts
  void TimeEvents(int events);       // each: 100 ticks and one poll pass
  void Learn(const Bytes& mac, uint32_t address);
  std::vector<Bytes> TakeSent();
  void Hold(int frames);  // takes frames from the pool until TearDown
  int BusyFrames() const;
  int ParkedFrames() const;
  PtrOSFrameRecT PoolFrame(int slot) const;

  PtrIPLayerInstanceRecT ip = nullptr;
  PtrUDPLayerInstanceRecT udp = nullptr;
  int parked_on_purpose = 0;  // frames a test leaves in the send queue
  std::vector<PtrOSFrameRecT> held;
};

}  // namespace nettest
