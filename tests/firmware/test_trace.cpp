// Frame trace: the exact bytes of every dump. The serial driver is replaced
// by a capture of what the trace sends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "drivers/uart0.h"
#include "frames/frameutil.h"
#include "util/trace.h"

namespace {
std::string serial;
}  // namespace

void UART0Send(UCHAR Data) { serial.push_back(static_cast<char>(Data)); }
void UART0SendString(const UCHAR* String) {
  while (*String) UART0Send(*String++);
}

namespace {

const UCHAR kMac[6] = {0x08, 0x14, 0x16, 0x22, 0x28, 0x2D};
const UCHAR kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// 45 00 00 73 00 00 40 00 40 11 B8 61 C0 A8 00 01 C0 A8 00 C7
const std::vector<UCHAR> kIPHeader = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                                      0xB8, 0x61, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7};

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    serial.clear();
    std::memset(&frame, 0, sizeof frame);
  }
  // An Ethernet header, then the given bytes.
  PtrOSFrameRecT Frame(const UCHAR* dest, const UCHAR* src, USHORT type, const std::vector<UCHAR>& rest = {}) {
    std::memcpy(frame.Data, dest, 6);
    std::memcpy(frame.Data + 6, src, 6);
    frame.Data[12] = static_cast<UCHAR>(type >> 8);
    frame.Data[13] = static_cast<UCHAR>(type);
    std::memcpy(frame.Data + 14, rest.data(), rest.size());
    frame.Length = static_cast<ULONG>(14 + rest.size());
    frame.Index = 0;
    return &frame;
  }
  static std::vector<UCHAR> IPWithProtocol(UCHAR protocol) {
    std::vector<UCHAR> h = kIPHeader;
    h[9] = protocol;
    return h;
  }
  static std::string Out() {
    std::string s = serial;
    serial.clear();
    return s;
  }

  OSFrameRecT frame;
};

TEST_F(TraceTest, NumbersHaveFixedWidthsAndLeadingZeros) {
  TraceUCHAR(0x2D);
  EXPECT_EQ(Out(), "2D");
  TraceUCHAR(0);
  EXPECT_EQ(Out(), "00");
  TraceUSHORT(17);
  EXPECT_EQ(Out(), "0011");
  TraceUSHORT(0xB861);
  EXPECT_EQ(Out(), "B861");
  TraceUSHORTdec(20001);
  EXPECT_EQ(Out(), "20001");
  TraceUSHORTdec(80);
  EXPECT_EQ(Out(), "00080");
  TraceUSHORTdec(65535);
  EXPECT_EQ(Out(), "65535");
  TraceUSHORTdec(0);
  EXPECT_EQ(Out(), "00000");
  TraceULONG(0xC0A80037);
  EXPECT_EQ(Out(), "C0A80037");
  TraceULONG(0xAB);
  EXPECT_EQ(Out(), "000000AB");
}

TEST_F(TraceTest, AddressesAreDottedDecimalAndDashedHex) {
  TraceIP(0xC0A80037);
  EXPECT_EQ(Out(), "192.168.0.55");
  TraceIP(0);
  EXPECT_EQ(Out(), "0.0.0.0");
  TraceIP(0xFFFFFFFF);
  EXPECT_EQ(Out(), "255.255.255.255");
  TraceMAC(kMac);
  EXPECT_EQ(Out(), "08-14-16-22-28-2D");
  const UCHAR low[6] = {0, 1, 0xA, 0xF0, 0x0F, 0xFF};
  TraceMAC(low);
  EXPECT_EQ(Out(), "00-01-0A-F0-0F-FF");
}

TEST_F(TraceTest, EthernetHeaderLineNamesThePacketKind) {
  struct Case {
    USHORT type;
    const char* tail;
  };
  const Case cases[] = {
      {0x0800, ", jest to pakiet IP\r\n"},
      {0x0806, ", jest to pakiet ARP\r\n"},
      {0x86DD, ", jest to pakiet ???\r\n"},
      {0x0000, ", jest to pakiet ???\r\n"},
  };
  for (const Case& c : cases) {
    EtherPackedHeaderRecT h;
    std::memcpy(h.DestinMACAddress, kBroadcast, 6);
    std::memcpy(h.SourceMACAddress, kMac, 6);
    h.LengthOrType = c.type;
    TraceETHHeader(&h);
    EXPECT_EQ(Out(), std::string("\r\nOdebrano ramke do MAC=FF-FF-FF-FF-FF-FF od MAC=08-14-16-22-28-2D") + c.tail)
        << std::hex << c.type;
  }
}

TEST_F(TraceTest, IPHeaderDumpShowsEveryFieldOnSixLines) {
  PtrOSFrameRecT f = Frame(kBroadcast, kMac, 0x0800, kIPHeader);
  IPHeaderRecT h;
  SetIPHeaderOrgin(f);
  GetIPHeader(&h, f);
  TraceIPHeader(&h);
  EXPECT_EQ(Out(),
            "\r\nNaglowek IP:"
            "\r\nVERS=04 HLEN=05 TOS=00 TOTAL=0073"
            "\r\nIDENT=0000 FLAGS=02 FRAGOFFS=0000"
            "\r\nTTL=40 PROT=0011 HCRC=B861"
            "\r\nSRC=192.168.0.1"
            "\r\nDST=192.168.0.199"
            "\r\n");
}

TEST_F(TraceTest, UDPHeaderDumpReadsTheFieldsWithoutMovingTheCursors) {
  std::vector<UCHAR> rest = kIPHeader;
  const UCHAR udp[] = {0x4E, 0x21, 0x08, 0x00, 0x00, 0x0C, 0x00, 0x00, 'h', 'i', '!', '!'};
  rest.insert(rest.end(), std::begin(udp), std::end(udp));
  PtrOSFrameRecT f = Frame(kBroadcast, kMac, 0x0800, rest);
  f->Index = 7;
  TraceUDPHeader(f);
  EXPECT_EQ(Out(),
            "\r\nNaglowek UDP:"
            "\r\nSRCPORT=20001 DSTPORT=02048"
            "\r\nLGTH=00012 UDPSUM=0000"
            "\r\n");
  EXPECT_EQ(f->Index, 7u);
  EXPECT_EQ(f->Length, 46u);
}

TEST_F(TraceTest, FrameDumpClassifiesByTypeAndProtocol) {
  struct Case {
    USHORT type;
    std::vector<UCHAR> rest;
    const char* tail;
    ULONG index_after;
  };
  const Case cases[] = {
      {0x0806, std::vector<UCHAR>(28, 0), "\r\nPakiet ARP\r\n", 0},
      {0x0800, IPWithProtocol(17), "\r\nPakiet IP/UDP\r\n", 34},
      {0x0800, IPWithProtocol(1), "\r\nPakiet IP/ICMP\r\n", 34},
      {0x0800, IPWithProtocol(6), "\r\nPakiet IP/TCP\r\n", 34},
      {0x0800, IPWithProtocol(2), "\r\nPakiet IP/???\r\n", 34},
      {0x86DD, std::vector<UCHAR>(40, 0), "\r\nPakiet ???\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type 0x" << std::hex << c.type);
    PtrOSFrameRecT f = Frame(kBroadcast, kMac, c.type, c.rest);
    TraceFrame(f);
    EXPECT_EQ(Out(), std::string("Ramka ETH, DEST=FF-FF-FF-FF-FF-FF SRC=08-14-16-22-28-2D") + c.tail);
    EXPECT_EQ(f->Index, c.index_after);
  }
}

}  // namespace
