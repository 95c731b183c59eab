// ICMP echo: replies of every size class, what is ignored, the echo-reply
// hook, and ping.
#include <string>

#include "frames/frameutil.h"
#include "frames/ipmemservice.h"
#include "net/arpservice.h"
#include "net/icmpservice.h"
#include "net_fixture.h"

namespace nettest {
namespace {

using IcmpTest = NetTest;

// Echo requests from 10.0.0.1 that came in through the router 00:aa:bb:cc:dd:ee,
// and the replies expected for them (identification 1: the first datagram
// after set-up).
struct EchoCase {
  const char* what;
  // Complete Ethernet frames. In the first, total length 28 needs only 14 + 28 = 42 bytes, and the
  // EE bytes fill it up to 60.
  Bytes request;
  // Both address pairs are swapped, the TTL starts again at 64 and the padding is gone. Changing
  // the type from 8 to 0 raises the ICMP checksum by 0x0800, as from e5 ca to ed ca in the first
  // case.
  Bytes reply;
};

const EchoCase kEchoCases[] = {
    {"total length 28: identifier and sequence number only, padded with EE",
     Hex("08 14 16 22 28 2d 00 aa bb cc dd ee 08 00 45 00"
         "00 1c 1c 46 00 00 3f 01 94 bb 0a 00 00 01 c0 a8"
         "00 37 08 00 e5 ca 12 34 00 01 ee ee ee ee ee ee"
         "ee ee ee ee ee ee ee ee ee ee ee ee"),
     Hex("00 aa bb cc dd ee 08 14 16 22 28 2d 08 00 45 00"
         "00 1c 00 01 00 00 40 01 b0 00 c0 a8 00 37 0a 00"
         "00 01 00 00 ed ca 12 34 00 01")},
    {"total length 60: 32 data bytes, all echoed",
     Hex("08 14 16 22 28 2d 00 aa bb cc dd ee 08 00 45 00"
         "00 3c 1c 47 00 00 3f 01 94 9a 0a 00 00 01 c0 a8"
         "00 37 08 00 3b 26 12 34 00 02 61 62 63 64 65 66"
         "67 68 69 6a 6b 6c 6d 6e 6f 70 71 72 73 74 75 76"
         "77 61 62 63 64 65 66 67 68 69"),
     Hex("00 aa bb cc dd ee 08 14 16 22 28 2d 08 00 45 00"
         "00 3c 00 01 00 00 40 01 af e0 c0 a8 00 37 0a 00"
         "00 01 00 00 43 26 12 34 00 02 61 62 63 64 65 66"
         "67 68 69 6a 6b 6c 6d 6e 6f 70 71 72 73 74 75 76"
         "77 61 62 63 64 65 66 67 68 69")},
    {"total length 84: 56 data bytes, all echoed",
     Hex("08 14 16 22 28 2d 00 aa bb cc dd ee 08 00 45 00"
         "00 54 1c 48 40 00 3f 01 54 81 0a 00 00 01 c0 a8"
         "00 37 08 00 a0 81 12 34 00 03 5f 1e 3a 65 00 00"
         "00 00 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d"
         "1e 1f 20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d"
         "2e 2f 30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d"
         "3e 3f"),
     Hex("00 aa bb cc dd ee 08 14 16 22 28 2d 08 00 45 00"
         "00 54 00 01 00 00 40 01 af c8 c0 a8 00 37 0a 00"
         "00 01 00 00 a8 81 12 34 00 03 5f 1e 3a 65 00 00"
         "00 00 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d"
         "1e 1f 20 21 22 23 24 25 26 27 28 29 2a 2b 2c 2d"
         "2e 2f 30 31 32 33 34 35 36 37 38 39 3a 3b 3c 3d"
         "3e 3f")},
};

TEST_F(IcmpTest, EchoRepliesGoBackToTheEthernetSourceWithoutARP) {
  for (const EchoCase& c : kEchoCases) {
    SCOPED_TRACE(c.what);
    // Each expected reply carries identification 1, and each reply sent uses up a number.
    AutoIdentyficationCounter = 1;
    Receive(c.request);
    auto sent = TakeSent();
    ASSERT_EQ(sent.size(), 1u) << "no ARP request first";
    EXPECT_EQ(ToHex(sent[0]), ToHex(c.reply));
  }
}

// An ICMP message from 10.0.0.1 through the router with the given total
// length, padded with EE to 60 bytes, then cut to frame_size if given.
Bytes EchoRequest(uint16_t type_code, uint16_t total_length, const Bytes& icmp, size_t frame_size = 0) {
  IpFields f;
  f.protocol = 1;
  f.src = kRemoteIP;
  // Set apart from the size of the message, so a frame can claim more or fewer bytes than it
  // brings.
  f.total_length = total_length;
  // The checksum field has to be zero while the sum is taken; the result is stored over it in
  // network order.
  Bytes message = Cat({Be16(type_code), {0, 0}, icmp});
  uint16_t sum = wire::Checksum(message);
  message[2] = static_cast<uint8_t>(sum >> 8);
  message[3] = static_cast<uint8_t>(sum);
  Bytes frame = IpFrame(kBoardMAC, kGatewayMAC, f, message, 60, 0xEE);
  // Cutting comes after the padding to 60, so frame_size is the exact number of bytes that arrive.
  if (frame_size) frame.resize(frame_size);
  return frame;
}

// An answer needs the 20-byte IPv4 header and 8 ICMP bytes, type through sequence number. Total
// length 28 is thus the smallest that is answered, and 27 already falls short.
TEST_F(IcmpTest, IgnoresWhatIsNotAnAnswerableEchoRequest) {
  struct Case {
    const char* what;
    Bytes frame;
  } cases[] = {
      {"total length 27: sequence number cut", EchoRequest(0x0800, 27, Hex("12 34 00"))},
      {"total length 25: identifier cut", EchoRequest(0x0800, 25, Hex("12"))},
      {"total length 24: no identifier", EchoRequest(0x0800, 24, {})},
      {"ICMP checksum off by one",
       [] {
         Bytes f = EchoRequest(0x0800, 36, Hex("12 34 00 01 61 62 63 64"));
         f[37] ^= 0x01;
         return f;
       }()},
      {"a data byte changed after the checksum",
       [] {
         Bytes f = EchoRequest(0x0800, 36, Hex("12 34 00 01 61 62 63 64"));
         f[45] = 0x65;
         return f;
       }()},
      {"total length 22: type and code only", EchoRequest(0x0800, 22, {})},
      {"total length 21: not even type and code", EchoRequest(0x0800, 21, {})},
      {"echo request with code 1", EchoRequest(0x0801, 28, Hex("12 34 00 01"))},
      {"echo reply without a hook", EchoRequest(0x0000, 28, Hex("12 34 00 01"))},
      {"destination unreachable", EchoRequest(0x0303, 28, Hex("00 00 00 00"))},
      {"echo request to the subnet broadcast",
       [] {
         IpFields f;
         f.protocol = 1;
         // The message itself is a correct echo request: 0800 + 0001 = 0801, whose complement is
         // f7 fe. Only the broadcast destination is left as a reason for silence.
         f.dst = 0xC0A800FF;
         return IpFrame(kBroadcastMAC, kHostMAC, f, Hex("08 00 f7 fe 00 01 00 00"));
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Receive(c.frame);
    EXPECT_TRUE(TakeSent().empty());
  }
}

TEST_F(IcmpTest, ReplyNeverCarriesBytesBeyondTheRequest) {
  // A previous frame leaves its bytes in pool slot 0.
  Bytes old(200, 0xAB);
  old[12] = 0x88;  // neither IPv4 nor ARP
  old[13] = 0xB5;
  Receive(old);
  // Same slot: a request that claims total length 60 but brought only 28.
  Bytes cut = EchoRequest(0x0800, 60, Hex("12 34 00 01"), 14 + 28);
  // The 32 bytes that are claimed but did not arrive would have to come from the AB bytes of the
  // frame before.
  Receive(cut);
  EXPECT_TRUE(TakeSent().empty());
  // Claiming 46 bytes while 60 arrived is answered from them alone.
  Bytes padded = EchoRequest(0x0800, 46, Cat({Hex("12 34 00 01"), Bytes(18, 0xEE)}));
  // 14 + 20 + 4 + 22 = 60, so the helper adds no padding and every byte behind the headers belongs
  // to the message.
  ASSERT_EQ(padded.size(), 60u);
  Receive(padded);
  auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 14u + 46u);
  // Echo data starts at 14 + 20 + 8 = 42. An AB among these 18 bytes would be a leftover of the
  // first frame.
  EXPECT_EQ(Bytes(sent[0].begin() + 42, sent[0].end()), Bytes(18, 0xEE));
}

// Linux ping's largest unfragmented request on Ethernet: 1472 data bytes, a
// full frame. All of it comes back, in the request's own frame (the pool
// can be empty but for it).
TEST_F(IcmpTest, LargestRequestIsEchoedWhole) {
  // The 4 extra bytes stand for identifier and sequence number, which EchoRequest expects at the
  // front of its icmp argument. Total length is then 20 + 4 + 1476 = 1500.
  Bytes data(1472 + 4);
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7);
  Bytes request = EchoRequest(0x0800, 1500, data);
  ASSERT_EQ(request.size(), 1514u);
  // One slot stays free and the request takes it, so a reply that needed a second frame would
  // never be sent.
  Hold(PoolSize - 1);
  Receive(request);
  auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 1514u);
  EXPECT_EQ(ToHex(Bytes(sent[0].begin() + 16, sent[0].begin() + 18)), "05 dc");
  // Offset 38 is the identifier, behind type, code and checksum at 34 to 37.
  EXPECT_EQ(Bytes(sent[0].begin() + 38, sent[0].end()), data);
  EXPECT_EQ(sent[0][34], 0) << "echo reply";
  // Summed with its own checksum field included, an intact message gives 0. The next line checks
  // the IPv4 header the same way.
  EXPECT_EQ(wire::Checksum(Bytes(sent[0].begin() + 34, sent[0].end())), 0);
  EXPECT_EQ(wire::Checksum(Bytes(sent[0].begin() + 14, sent[0].begin() + 34)), 0);
}

// The hook is a plain function without a context argument, so it records into this global, which a
// test has to clear before use.
std::vector<std::pair<uint16_t, ULONG>> replies_seen;
void RecordEchoReply(PtrIPLayerInstanceRecT, IPHeaderRecT* h, PtrOSFrameRecT f) {
  // Stores the total length from the parsed header and the identifier, read in network order from
  // the frame: 00 0c gives 12.
  replies_seen.push_back({h->TotalLength, static_cast<ULONG>(f->Data[38] << 8 | f->Data[39])});
}

TEST_F(IcmpTest, EchoReplyHook) {
  replies_seen.clear();
  SetICMPEchoService(ip, RecordEchoReply);
  Receive(EchoRequest(0x0000, 28, Hex("00 0c 00 22")));
  ASSERT_EQ(replies_seen.size(), 1u);
  EXPECT_EQ(replies_seen[0].first, 28);
  EXPECT_EQ(replies_seen[0].second, 12u);
  Receive(EchoRequest(0x0001, 28, Hex("00 0c 00 22")));  // code 1: not an echo reply
  EXPECT_EQ(replies_seen.size(), 1u);
  // A datagram that ends with its IPv4 header holds no ICMP type: whatever the
  // slot held before behind it is not read as an echo reply.
  Bytes old(100, 0x00);
  old[12] = 0x88;
  old[13] = 0xB5;
  // Leaves zeros at offsets 34 and 35, where type 0 and code 0 would read as an echo reply.
  Receive(old);
  IpFields f;
  f.protocol = 1;
  f.src = kRemoteIP;
  Receive(IpFrame(kBoardMAC, kGatewayMAC, f, {}));
  EXPECT_EQ(replies_seen.size(), 1u);

  // A null hook switches the service off again: the reply that was recorded above now goes
  // unnoticed.
  SetICMPEchoService(ip, nullptr);
  Receive(EchoRequest(0x0000, 28, Hex("00 0c 00 22")));
  EXPECT_EQ(replies_seen.size(), 1u);
  EXPECT_TRUE(TakeSent().empty());
}

TEST_F(IcmpTest, PingCarriesTheTextToTheResolvedNextHop) {
  // With the host's MAC address known, the ping goes out at once and no ARP request comes first.
  Learn(kHostMAC, kHostIP);
  SendPingTo(ip, kHostIP, reinterpret_cast<const UCHAR*>("abc"));
  auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  // Total length 0x1f is 20 + 8 + 3. The text has an odd length, so its last byte is summed as if
  // a zero followed: 0800 + 000c + 0022 + 6162 + 6300 = cc90, whose complement is the checksum 33
  // 6f.
  EXPECT_EQ(ToHex(sent[0]), ToHex(Hex("00 11 22 33 44 55 08 14 16 22 28 2d 08 00 45 00"
                                      "00 1f 00 01 00 00 40 01 f9 4b c0 a8 00 37 c0 a8"
                                      "00 0a 08 00 33 6f 00 0c 00 22 61 62 63")));

  // An empty text still makes a whole echo request: 8 ICMP bytes and no data, 42 bytes in all.
  SendPingTo(ip, kHostIP, reinterpret_cast<const UCHAR*>(""));
  sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 42u);
  EXPECT_EQ(ToHex(Bytes(sent[0].begin() + 16, sent[0].begin() + 18)), "00 1c");  // total length 28
  EXPECT_EQ(wire::Checksum(Bytes(sent[0].begin() + 34, sent[0].end())), 0);
}

TEST_F(IcmpTest, PingRoutes) {
  // Off the subnet: ARP for the gateway, the packet itself for 10.0.0.1.
  SendPingTo(ip, kRemoteIP, reinterpret_cast<const UCHAR*>("hi"));
  auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Bytes(sent[0].begin() + 38, sent[0].end()), Be32(kGatewayIP));
  // The ping has been waiting for this address; it leaves now without a second call of SendPingTo.
  Learn(kGatewayMAC, kGatewayIP);
  sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Bytes(sent[0].begin(), sent[0].begin() + 6), kGatewayMAC);
  // Only the MAC address is the gateway's. The IPv4 destination at offset 30 remains the remote
  // host.
  EXPECT_EQ(Bytes(sent[0].begin() + 30, sent[0].begin() + 34), Be32(kRemoteIP));
  EXPECT_EQ(sent[0].size(), 14u + 30u);

  // Without a gateway nothing at all.
  ip->MyDefaultGWIPAddress = 0;
  SendPingTo(ip, kRemoteIP, reinterpret_cast<const UCHAR*>("hi"));
  // With no next hop there is nobody to ask, so not even an ARP request is sent.
  EXPECT_TRUE(TakeSent().empty());
}

TEST_F(IcmpTest, PingTextMustFitOneFrame) {
  Learn(kHostMAC, kHostIP);
  // The headers take 14 + 20 + 8 = 42 bytes, so this text fills the frame to its last byte.
  std::string text(MaxPingTextSize, 'p');
  SendPingTo(ip, kHostIP, reinterpret_cast<const UCHAR*>(text.c_str()));
  auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), EthMaxFrameSzie);
  EXPECT_EQ(wire::Checksum(Bytes(sent[0].begin() + 34, sent[0].end())), 0);

  // The two large sizes catch a length kept in 16 bits: 65536 + 3 would shrink to 3, and 65535
  // plus 28 header bytes to 27, and both would pass as short texts.
  for (size_t size : {MaxPingTextSize + 1, 65535, 65536 + 3}) {
    SCOPED_TRACE(size);
    std::string too_long(size, 'p');
    SendPingTo(ip, kHostIP, reinterpret_cast<const UCHAR*>(too_long.c_str()));
    // A text that is too long is dropped whole, not cut to fit.
    EXPECT_TRUE(TakeSent().empty());
  }
}

}  // namespace
}  // namespace nettest
