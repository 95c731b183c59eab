/*
 * Builds Ethernet, IPv4, UDP and ARP frames as byte vectors and runs the IP layer against an
 * interface made of plain functions. The builders hand the layout to the wire helpers and let a
 * test override single header fields. NetTest::SetUp hooks the fakes into TestEMAC before the IP
 * layer is initialised. A test then queues a frame in Fake.pending and polls, the fake check
 * passes it through the filter, the allocator and the receive service, and what the layer sends
 * collects in Fake.sent. TearDown checks that no pool frame was leaked.
 */
#include "net_fixture.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "frames/ipmemservice.h"
#include "support/testbus.h"

namespace nettest {

const Bytes kBoardMAC = {0x08, 0x14, 0x16, 0x22, 0x28, 0x2D};
const Bytes kHostMAC = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const Bytes kGatewayMAC = {0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
const Bytes kBroadcastMAC = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

Bytes Hex(const std::string& text) {
  Bytes out;
  // -1 means no half byte is waiting. For "2D" the first digit sets high to 2, the second gives 2
  // << 4 | 13 = 0x2D and clears it again, so white space may even split a pair.
  int high = -1;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10;
    if (v < 0 || v > 15) ADD_FAILURE() << "bad hex digit '" << c << "'";
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) ADD_FAILURE() << "odd number of hex digits";
  return out;
}

std::string ToHex(const Bytes& bytes) {
  std::string s;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); i++) {
    std::snprintf(buf, sizeof buf, "%02x", bytes[i]);
    // The separator goes before a byte, so the text ends without one; bytes 16, 32 and so on start
    // a new line.
    if (i) s += (i % 16 == 0) ? "\n" : " ";
    s += buf;
  }
  return s;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Prefix(const Bytes& bytes, size_t n) {
  return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes.size())));
}

Bytes Be16(uint16_t v) { return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)}; }
Bytes Be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

namespace {

wire::Mac ToMac(const Bytes& mac) {
  wire::Mac out{};
  if (mac.size() != out.size()) ADD_FAILURE() << "a MAC address of " << mac.size() << " bytes";
  // A wrong size is reported but does not end the test: at most six bytes are copied, and missing
  // ones stay zero.
  std::copy_n(mac.begin(), std::min(mac.size(), out.size()), out.begin());
  return out;
}

Bytes Pad(Bytes frame, size_t pad_to, uint8_t pad_byte) {
  // Only lengthens: a frame already at pad_to or beyond is left whole.
  if (frame.size() < pad_to) frame.resize(pad_to, pad_byte);
  return frame;
}

}  // namespace

Bytes IpFrame(const Bytes& dst_mac, const Bytes& src_mac, const IpFields& ip, const Bytes& payload, size_t pad_to,
              uint8_t pad_byte) {
  wire::Ipv4Fields f;
  f.version = static_cast<uint8_t>(ip.ver_ihl >> 4);
  f.header_words_sent = static_cast<uint8_t>(ip.ver_ihl & 0xF);
  f.identification = ip.id;
  f.flags_fragment = ip.flags_frag;
  f.ttl = ip.ttl;
  // 0 stands for "not set" here, so this builder cannot force a total length of 0. The checksum
  // uses a negative value for that instead, because 0 is a checksum a test may want to send.
  if (ip.total_length != 0) f.total_length = ip.total_length;
  if (ip.checksum >= 0) f.checksum = static_cast<uint16_t>(ip.checksum);
  return Pad(wire::Ethernet(ToMac(dst_mac), ToMac(src_mac), wire::kTypeIpv4,
                            wire::Ipv4(ip.src, ip.dst, ip.protocol, payload, f)),
             pad_to, pad_byte);
}

Bytes UdpDatagram(const UdpFields& udp, const Bytes& data) {
  wire::UdpFields f;
  if (udp.length >= 0) f.length = static_cast<uint16_t>(udp.length);
  if (udp.checksum >= 0) f.checksum = static_cast<uint16_t>(udp.checksum);
  return wire::Udp(udp.src, udp.dst, udp.sport, udp.dport, data, f);
}

Bytes UdpFrame(const UdpFields& udp, const Bytes& data, size_t pad_to) {
  IpFields ip;
  ip.src = udp.src;
  ip.dst = udp.dst;
  ip.protocol = 17;
  return IpFrame(kBoardMAC, kHostMAC, ip, UdpDatagram(udp, data), pad_to);
}

Bytes BoardDatagram(const Bytes& dst_mac, uint32_t to, uint16_t id, const std::string& data) {
  IpFields f;
  f.id = id;
  f.src = kBoardIP;
  f.dst = to;
  UdpFields u;
  u.src = kBoardIP;
  u.dst = to;
  u.sport = 20001;
  u.dport = 5000;
  return IpFrame(dst_mac, kBoardMAC, f, UdpDatagram(u, Text(data)));
}

Bytes ArpFrame(const Bytes& eth_dst, const Bytes& eth_src, uint16_t op, const Bytes& sha, uint32_t spa,
               const Bytes& tha, uint32_t tpa, uint16_t htype, uint16_t ptype, uint16_t lengths, size_t pad_to) {
  // The two address lengths travel in one argument, hardware length in the high byte: 0x0604 gives
  // 6 and 4.
  const wire::ArpFields fields{htype, ptype, static_cast<uint8_t>(lengths >> 8), static_cast<uint8_t>(lengths)};
  return Pad(wire::Ethernet(ToMac(eth_dst), ToMac(eth_src), wire::kTypeArp,
                            wire::Arp(op, ToMac(sha), spa, ToMac(tha), tpa, fields)),
             pad_to, 0);
}

Bytes ArpReplyFrom(const Bytes& mac, uint32_t ip) { return ArpFrame(kBoardMAC, mac, 2, mac, ip, kBoardMAC, kBoardIP); }

// ---- fake interface ------------------------------------------------------------------

FakeInterface Fake;
// Global because the interface services are bare function pointers: the check service takes no
// argument through which it could find its instance.
EMACInstanceRecT TestEMAC;

void FakeCheckEthInterface(void) {
  // Hands over one frame per call at most, so several queued frames need several passes.
  if (Fake.pending.empty()) return;
  Bytes bytes = Fake.pending.front();
  Fake.pending.pop_front();
  // As the driver does: the receive filter first, on the bytes as received.
  Fake.verdicts.push_back(TestEMAC.InterfaceJudgeFrame(bytes.data(), bytes.size()));
  if (Fake.verdicts.back() != Frame_Keep) return;
  PtrOSFrameRecT Frame = TestEMAC.InterfaceAllocFrameMemory(bytes.size());
  // The verdict stays recorded as Frame_Keep, so a test can tell a frame lost to an empty pool
  // from one the filter refused.
  if (Frame == NIL) return;  // no frame: the received one is dropped
  std::copy(bytes.begin(), bytes.end(), Frame->Data);
  Frame->Length = bytes.size();
  Frame->Index = 0;
  // From here the frame belongs to the receive service; nothing in this function gives it back to
  // the pool.
  TestEMAC.InterfaceProcessFrame(Frame);
}

// Records the frame as handed over, then pads it in place as the driver does.
ULONG FakeSendFrame(PtrOSFrameRecT Frame) {
  // Copies the bytes, since the padding below changes both the data and the Length of the caller's
  // frame.
  Fake.sent.emplace_back(Frame->Data, Frame->Data + Frame->Length);
  while (Frame->Length < EthMinFrameSize) Frame->Data[Frame->Length++] = 0;
  return SendFrame_OK;
}

// Placeholders that InitIPLayerInstance must replace.
static void PlaceholderProcessFrame(PtrOSFrameRecT) { ADD_FAILURE() << "placeholder receive service called"; }
// Fails silently, unlike the receive placeholder: if it stayed in place, received frames would be
// dropped for want of memory.
static PtrOSFrameRecT PlaceholderAlloc(ULONG) { return NIL; }
static void PlaceholderDealloc(PtrOSFrameRecT) {}

// ---- fixture ---------------------------------------------------------------------------

void NetTest::SetUp() {
  testbus::Reset();
  Fake = FakeInterface{};
  std::memcpy(TestEMAC.InterfaceMACAddress, kBoardMAC.data(), 6);
  TestEMAC.CheckEthInterface = FakeCheckEthInterface;
  // TestEMAC outlives each test and still carries the services from the one before. Putting the
  // placeholders back shows an initialisation that no longer installs its own.
  TestEMAC.InterfaceProcessFrame = PlaceholderProcessFrame;
  TestEMAC.InterfaceAllocFrameMemory = PlaceholderAlloc;
  TestEMAC.InterfaceDeallocFrameMemory = PlaceholderDealloc;
  TestEMAC.InterfaceSendFrame = FakeSendFrame;
  // As the application's start-up does it.
  ip = InitIPLayerInstance(&TestEMAC, kBoardIP, kMask);
  ip->MyDefaultGWIPAddress = kGatewayIP;
  udp = StandardAddUDPInstance(ip);
}

void NetTest::TearDown() {
  // Held frames go back first, or they would count as busy below.
  for (PtrOSFrameRecT f : held) TestEMAC.InterfaceDeallocFrameMemory(f);
  held.clear();
  EXPECT_TRUE(Fake.pending.empty()) << "frames left undelivered";
  EXPECT_EQ(ParkedFrames(), parked_on_purpose) << "frames left in the send queue";
  // A parked frame still occupies its pool slot, so both counts must match: with one parked on
  // purpose, a leaked frame would give 1 parked but 2 busy.
  EXPECT_EQ(BusyFrames(), parked_on_purpose) << "frame pool not whole again";
}

void NetTest::Poll(int passes) {
  for (int i = 0; i < passes; i++) ip->IPLayerPoolService(ip);
}

void NetTest::Receive(const Bytes& frame) {
  Fake.pending.push_back(frame);
  Poll();
}

void NetTest::Tick(int ticks) {
  for (int i = 0; i < ticks; i++) IPTimerIQRHandler();
  // Drops the whole bus log, including entries from before the ticks, so read it before calling
  // this.
  testbus::ClearLog();
}

void NetTest::TimeEvents(int events) {
  for (int i = 0; i < events; i++) {
    // Each block of 100 ticks gets its own pass: 3 events are 300 ticks and 3 passes, not one pass
    // at the end.
    Tick(100);
    Poll();
  }
}

void NetTest::Learn(const Bytes& mac, uint32_t address) { Receive(ArpReplyFrom(mac, address)); }

std::vector<Bytes> NetTest::TakeSent() {
  std::vector<Bytes> out;
  // The swap leaves Fake.sent empty, so the next call returns only frames sent after this one.
  out.swap(Fake.sent);
  return out;
}

void NetTest::Hold(int frames) {
  for (int i = 0; i < frames; i++) {
    PtrOSFrameRecT f = TestEMAC.InterfaceAllocFrameMemory(8);
    // A failed ASSERT leaves only this function; the calling test goes on with fewer frames held.
    ASSERT_NE(f, nullptr) << "pool already empty";
    held.push_back(f);
  }
}

int NetTest::BusyFrames() const {
  const FramePoolRecT* pool = FramePoolView();
  int busy = 0;
  for (int i = 0; i < PoolSize; i++) busy += pool->BusyFlag[i] != 0;
  return busy;
}

int NetTest::ParkedFrames() const {
  const SendQueueElementRecT* q = IPSendQueueView();
  int n = 0;
  for (int i = 0; i < SendQueueSize; i++) n += q[i].Frame != NIL;
  return n;
}

// The slot is not checked; it must lie between 0 and PoolSize - 1.
PtrOSFrameRecT NetTest::PoolFrame(int slot) const { return FramePoolView()->FrameBuffer[slot]; }

}  // namespace nettest
