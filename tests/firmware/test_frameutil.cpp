// Field access (absolute, append, cursor), Ethernet II and IPv4 header codecs.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "frames/frameutil.h"

namespace {

using Bytes = std::vector<UCHAR>;
// At and Load work on frame.Data directly, so tests can tell an untouched byte from one written as
// zero.
constexpr UCHAR Fill = 0xEE;  // marks bytes no function has written

const UCHAR BoardMAC[6] = {0x08, 0x14, 0x16, 0x22, 0x28, 0x2D};
const UCHAR PeerMAC[6] = {0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0C};

class FrameTest : public ::testing::Test {
 protected:
  // Data holds Fill and both cursors are 0 before a test. AutoIdentyficationCounter is shared by
  // the whole program, so it goes back to 1 here, or the identification in a built header would
  // depend on which tests ran before.
  void SetUp() override {
    std::memset(&frame, 0, sizeof frame);
    std::memset(frame.Data, Fill, sizeof frame.Data);
    AutoIdentyficationCounter = 1;
  }
  // Copies without looking at Length, so a test can also inspect bytes past the end of the frame.
  Bytes At(size_t offset, size_t n) const { return Bytes(frame.Data + offset, frame.Data + offset + n); }
  void Load(size_t offset, const Bytes& b) { std::memcpy(frame.Data + offset, b.data(), b.size()); }

  OSFrameRecT frame;
};

TEST_F(FrameTest, StartEthFrameWithPlaceholderOrGivenDestination) {
  struct Case {
    // nullptr asks for six zero bytes as destination, to be filled in once the MAC address is
    // known.
    const UCHAR* dest;
    Bytes expected;
  } cases[] = {
      {nullptr, {0, 0, 0, 0, 0, 0, 0x08, 0x14, 0x16, 0x22, 0x28, 0x2D, 0x08, 0x00}},
      {PeerMAC, {0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0C, 0x08, 0x14, 0x16, 0x22, 0x28, 0x2D, 0x08, 0x00}},
  };
  for (const Case& c : cases) {
    // Puts Fill back into Data, so bytes left by the previous case cannot stand in for a write
    // this case failed to make.
    SetUp();
    frame.Length = 300;  // a frame used before starts over
    frame.Index = 77;
    StartEthFrame(&frame, c.dest, BoardMAC, FRAME_IP);
    EXPECT_EQ(At(0, 14), c.expected);
    EXPECT_EQ(frame.Length, 14u);
    EXPECT_EQ(frame.Index, 0u);
    // The header is 6 + 6 + 2 = 14 bytes, so offset 14 is the first byte that must stay untouched.
    EXPECT_EQ(frame.Data[14], Fill);
  }
}

TEST_F(FrameTest, CreateIPHeaderAppendsTheStandardHeader) {
  StartEthFrame(&frame, nullptr, BoardMAC, FRAME_IP);
  CreateIPHeader(&frame, Prot_UDP, 0xC0A80037, 0xC0A800FE);
  // 0x45 is version 4 with a header of 5 words, 0x40 a TTL of 64 and 0x11 UDP. Identification is
  // 1, the counter's value before the call. Total length and header checksum stay zero, since
  // neither can be known before the payload is complete.
  const Bytes expected = {0x45, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x40, 0x11,
                          0x00, 0x00, 0xC0, 0xA8, 0x00, 0x37, 0xC0, 0xA8, 0x00, 0xFE};
  EXPECT_EQ(At(14, 20), expected);
  // The 20 header bytes go in at Length: 14 + 20 = 34. Index belongs to reading and does not move.
  EXPECT_EQ(frame.Length, 34u);
  EXPECT_EQ(frame.Index, 0u);
  EXPECT_EQ(frame.Data[34], Fill);
  EXPECT_EQ(AutoIdentyficationCounter, 2);
}

TEST_F(FrameTest, IdentificationCounterWrapsToZero) {
  AutoIdentyficationCounter = 65535;
  // The counter is written first and incremented after: 65535 goes out as FF FF, the 16-bit
  // counter wraps to 0, then 0 and 1 go out, which leaves 2.
  const Bytes expected[] = {{0xFF, 0xFF}, {0x00, 0x00}, {0x00, 0x01}};
  for (const Bytes& id : expected) {
    // Starting over sets Length back to 14. Without it the next header would be appended behind
    // the last one, and the fixed IPIdentificationOffset would keep showing the first
    // identification.
    StartEthFrame(&frame, nullptr, BoardMAC, FRAME_IP);
    CreateIPHeader(&frame, Prot_ICMP, 1, 2);
    EXPECT_EQ(At(IPIdentificationOffset, 2), id);
  }
  EXPECT_EQ(AutoIdentyficationCounter, 2);
}

TEST_F(FrameTest, AbsoluteWritesMoveNoCursor) {
  // Both cursors are nonzero, differ from each other and match no offset written below, so a write
  // that used or moved either one would show.
  frame.Length = 40;
  frame.Index = 20;
  PutUSHORTSwapField(&frame, 12, 0x0806);
  // The unswapped write stores the value in the machine's own byte order. The expected 06 08
  // therefore holds on a little-endian host, while the swapped write gives network order on it.
  PutUSHORTNoSwapField(&frame, 24, 0x0806);
  const UCHAR mac[6] = {1, 2, 3, 4, 5, 6};
  PutByteArrayField(&frame, 0, mac, 6);
  // Size 0 must write nothing, so byte 30 is still Fill below.
  PutByteArrayField(&frame, 30, mac, 0);
  EXPECT_EQ(At(12, 2), (Bytes{0x08, 0x06}));
  EXPECT_EQ(At(24, 2), (Bytes{0x06, 0x08}));
  EXPECT_EQ(At(0, 7), (Bytes{1, 2, 3, 4, 5, 6, Fill}));
  EXPECT_EQ(At(11, 1), (Bytes{Fill}));
  EXPECT_EQ(At(26, 1), (Bytes{Fill}));
  EXPECT_EQ(frame.Data[30], Fill);
  EXPECT_EQ(frame.Length, 40u);
  EXPECT_EQ(frame.Index, 20u);
}

TEST_F(FrameTest, AbsoluteReadsMoveNoCursor) {
  Load(26, {0xC0, 0xA8, 0x00, 0x37, 0x80, 0x01});
  frame.Length = 60;
  frame.Index = 5;
  EXPECT_EQ(GetUCHARField(&frame, 26), 0xC0);
  // The top bit is set on purpose: a value widened with its sign would not compare equal to
  // 0x8001.
  EXPECT_EQ(GetUSHORTSwapField(&frame, 30), 0x8001);
  EXPECT_EQ(GetULONGSwapField(&frame, 26), 0xC0A80037u);
  UCHAR out[4] = {0, 0, 0, 0};
  // Takes only A8 00 37, so the fourth element of out keeps its zero.
  GetByteArrayField(out, &frame, 27, 3);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0xA8, 0x00, 0x37, 0x00}));
  // Size 0 must leave out alone; a stray copy would turn out[0] from A8 into C0.
  GetByteArrayField(out, &frame, 26, 0);
  EXPECT_EQ(out[0], 0xA8);
  EXPECT_EQ(frame.Length, 60u);
  EXPECT_EQ(frame.Index, 5u);
}

TEST_F(FrameTest, ByteArraysCopyAsBytesInAscendingOrderAtAnyAlignment) {
  // Source and destination inside the same frame, every pairing of the
  // alignments modulo 4 (bytes, halfwords, words), apart or overlapping
  // either way: the result is that of a byte by byte ascending copy.
  for (size_t src = 8; src < 20; ++src) {
    for (size_t dst = 8; dst < 20; ++dst) {
      // The highest byte touched is 19 + 40 - 1 = 58, so each copy stays inside the 64 bytes that
      // are compared.
      for (size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 9u, 15u, 16u, 17u, 22u, 33u, 40u}) {
        // 7 is odd, so the 64 values are all different modulo 256 and a byte from the wrong place
        // cannot pass for the right one.
        for (size_t i = 0; i < 64; ++i) frame.Data[i] = UCHAR(i * 7 + 1);
        Bytes expected(frame.Data, frame.Data + 64);
        // With dst a little above src, this loop reads bytes it has just written. For src 8, dst 9
        // and size 3, bytes 9, 10 and 11 all become 57, the value of byte 8. memmove would keep
        // the original bytes instead, so it gives a different result here.
        for (size_t i = 0; i < size; ++i) expected[dst + i] = expected[src + i];
        PutByteArrayField(&frame, USHORT(dst), &frame.Data[src], USHORT(size));
        ASSERT_EQ(At(0, 64), expected) << "from " << src << " to " << dst << ", " << size << " bytes";
      }
    }
  }
}

TEST_F(FrameTest, AppendsWriteAtLengthAndAdvanceIt) {
  frame.Length = 3;
  frame.Index = 1;
  const UCHAR src[3] = {0xA1, 0xA2, 0xA3};
  AddByteField(&frame, 0x11);
  AddUSHORTSwapField(&frame, 0x2233);
  AddULONGSwapField(&frame, 0x44556677);
  AddByteArrayField(&frame, src, 3);
  AddDuplByteField(&frame, 0x5A, 2);
  // The two calls with size 0 must neither write nor move Length.
  AddByteArrayField(&frame, src, 0);
  AddDuplByteField(&frame, 0x5A, 0);
  EXPECT_EQ(frame.Length, 3u + 1 + 2 + 4 + 3 + 2);
  EXPECT_EQ(At(0, 3), (Bytes{Fill, Fill, Fill}));
  // The 13th byte is offset 15, the new Length. It is still Fill, so nothing was written past the
  // end.
  EXPECT_EQ(At(3, 13), (Bytes{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0xA1, 0xA2, 0xA3, 0x5A, 0x5A, Fill}));
  EXPECT_EQ(frame.Index, 1u);
}

TEST_F(FrameTest, CursorReadsTakeFromIndexAndAdvanceIt) {
  Load(0, {0x7F, 0x12, 0x34, 0xC0, 0xA8, 0x00, 0x37, 0xB1, 0xB2, 0xB3, 0xFF, 0x01});
  frame.Length = 12;
  EXPECT_EQ(ReadUCHARField(&frame), 0x7F);
  EXPECT_EQ(frame.Index, 1u);
  EXPECT_EQ(ReadUSHORTSwapField(&frame), 0x1234);
  EXPECT_EQ(frame.Index, 3u);
  EXPECT_EQ(ReadULONGSwapField(&frame), 0xC0A80037u);
  EXPECT_EQ(frame.Index, 7u);
  UCHAR out[3] = {};
  // A read of size 0 consumes nothing, so the next read still starts at offset 7.
  ReadByteArrayField(out, &frame, 0);
  EXPECT_EQ(frame.Index, 7u);
  ReadByteArrayField(out, &frame, 3);
  EXPECT_EQ(Bytes(out, out + 3), (Bytes{0xB1, 0xB2, 0xB3}));
  EXPECT_EQ(frame.Index, 10u);
  SkipByteArrayField(&frame, 0);
  EXPECT_EQ(frame.Index, 10u);
  // Passes over the FF at offset 10, so the next read returns the 01 at offset 11.
  SkipByteArrayField(&frame, 1);
  EXPECT_EQ(ReadUCHARField(&frame), 0x01);
  EXPECT_EQ(frame.Length, 12u);
}

TEST_F(FrameTest, EthernetHeaderParsesWithoutMovingCursors) {
  Load(0, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0C, 0x08, 0x06});
  frame.Length = 60;
  EtherPackedHeaderRecT eth;
  std::memset(&eth, 0, sizeof eth);
  GetEthHeader(&eth, &frame);
  EXPECT_EQ(Bytes(eth.DestinMACAddress, eth.DestinMACAddress + 6), Bytes(6, 0xFF));
  EXPECT_EQ(Bytes(eth.SourceMACAddress, eth.SourceMACAddress + 6), Bytes(PeerMAC, PeerMAC + 6));
  // The bytes 08 06 come back as a number in host order, ready to compare with the FRAME_
  // constants.
  EXPECT_EQ(eth.LengthOrType, FRAME_ARP);
  EXPECT_EQ(frame.Index, 0u);
  EXPECT_EQ(frame.Length, 60u);
}

TEST_F(FrameTest, BuiltHeaderParsesBack) {
  StartEthFrame(&frame, PeerMAC, BoardMAC, FRAME_IP);
  // Must be set before CreateIPHeader, which copies the counter into the header.
  AutoIdentyficationCounter = 0xBEEF;
  CreateIPHeader(&frame, Prot_ICMP, 0xC0A80037, 0x0A000001);
  // CreateIPHeader left these two fields zero, so they are filled in by absolute offset, which
  // leaves Length alone. 0x1234 is an arbitrary checksum: parsing hands it back and does not
  // verify it.
  PutUSHORTSwapField(&frame, IPTotalLengthOffset, 84);
  PutUSHORTSwapField(&frame, IPHeaderChecksumOffset, 0x1234);

  EtherPackedHeaderRecT eth;
  GetEthHeader(&eth, &frame);
  EXPECT_EQ(eth.LengthOrType, FRAME_IP);
  // GetIPHeader reads from Index, and GetEthHeader leaves Index at 0, so this call has to come
  // first to put Index behind the Ethernet header.
  SetIPHeaderOrgin(&frame);
  EXPECT_EQ(frame.Index, EtherPackedHeaderRecTSize);
  IPHeaderRecT ip;
  GetIPHeader(&ip, &frame);
  EXPECT_EQ(frame.Index, IPDataOffset);
  EXPECT_EQ(ip.Vers, 4);
  EXPECT_EQ(ip.HLen, 5);
  EXPECT_EQ(ip.ServiceType, 0);
  EXPECT_EQ(ip.TotalLength, 84);
  EXPECT_EQ(ip.Identification, 0xBEEF);
  EXPECT_EQ(ip.Flags, 0);
  EXPECT_EQ(ip.FragmentOffs, 0);
  EXPECT_EQ(ip.TTL, 64);
  EXPECT_EQ(ip.Protocol, Prot_ICMP);
  EXPECT_EQ(ip.HeaderChecksum, 0x1234);
  EXPECT_EQ(ip.SourceIPAddress, 0xC0A80037u);
  EXPECT_EQ(ip.DestinationIPAddress, 0x0A000001u);
}

TEST_F(FrameTest, IPHeaderSplitsVersionLengthFlagsAndFragment) {
  struct Case {
    // The high four bits are the version, the low four the header length in words: 0x46 gives 4
    // and 6.
    UCHAR versHLen;
    // Together a 16-bit value: the top three bits are the flags, the other 13 the fragment offset.
    // 0x20 0x05 gives flags 1 and offset 5.
    UCHAR flagsHi, flagsLo;
    UCHAR vers, hlen, flags;
    USHORT fragment;
  } cases[] = {
      {0x45, 0x40, 0x00, 4, 5, 2, 0},       // don't fragment
      {0x45, 0x20, 0x05, 4, 5, 1, 5},       // more fragments, offset 5
      {0x46, 0x1F, 0xFF, 4, 6, 0, 0x1FFF},  // all 13 offset bits
      {0x6F, 0xE0, 0x00, 6, 15, 7, 0},      // nothing is checked here
  };
  for (const Case& c : cases) {
    Load(14, {c.versHLen, 0, 0, 20, 0, 0, c.flagsHi, c.flagsLo, 1, 17, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
    // The previous case left Index at 34, so it has to go back to the header's start.
    frame.Index = 14;
    IPHeaderRecT ip;
    GetIPHeader(&ip, &frame);
    EXPECT_EQ(ip.Vers, c.vers);
    EXPECT_EQ(ip.HLen, c.hlen);
    EXPECT_EQ(ip.Flags, c.flags);
    EXPECT_EQ(ip.FragmentOffs, c.fragment);
    // Index moves by the fixed 20 bytes even when the header length says 6 or 15 words; options
    // are not skipped.
    EXPECT_EQ(frame.Index, 34u);
  }
}

TEST_F(FrameTest, IPHeaderIsReadFromWhereverIndexStands) {
  Load(40, {0x45, 0x00, 0x00, 0x1C, 0xAB, 0xCD, 0x00, 0x00, 0x80, 0x06,
            0x00, 0x00, 0x0A, 0x00, 0x00, 0x01, 0x0A, 0x00, 0x00, 0x02});
  // Offset 14, the usual place, still holds Fill, so a parser that used fixed offsets would read
  // EE EE as the identification.
  frame.Index = 40;
  IPHeaderRecT ip;
  GetIPHeader(&ip, &frame);
  EXPECT_EQ(ip.Identification, 0xABCD);
  EXPECT_EQ(ip.Protocol, Prot_TCP);
  EXPECT_EQ(ip.DestinationIPAddress, 0x0A000002u);
  EXPECT_EQ(frame.Index, 60u);
}

}  // namespace
