// Internet checksum: both byte pairings, the pseudo-header, odd lengths,
// and the 0 / 0xFFFF results.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "frames/frameutil.h"

namespace {

using Bytes = std::vector<UCHAR>;

// RFC 1071 over network-order words, carries folded at every step.
USHORT ReferenceSum(const Bytes& data, uint32_t start) {
  uint32_t sum = start;
  while (sum > 0xFFFF) sum = (sum & 0xFFFF) + (sum >> 16);
  for (size_t i = 0; i < data.size(); i += 2) {
    uint32_t word = (uint32_t(data[i]) << 8) | (i + 1 < data.size() ? data[i + 1] : 0);
    sum += word;
    if (sum > 0xFFFF) sum -= 0xFFFF;
  }
  return USHORT(sum);
}

// A source address whose pseudo-header words add up to 0xFFFF, ones'
// complement zero, so the pseudo-header variant shows the plain data sum.
ULONG NeutralSource(UCHAR protocol, USHORT size) { return 0xFFFFu - protocol - size; }

const Bytes StandardHeader = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                              0x00, 0x00, 0xC0, 0xA8, 0x00, 0x01, 0xC0, 0xA8, 0x00, 0xC7};

TEST(Checksum, PlainChecksumOfKnownBuffers) {
  struct Case {
    const char* name;
    Bytes data;
    USHORT expected;  // as returned, i.e. the standard value byte-swapped
  } cases[] = {
      {"standard IPv4 header", StandardHeader, 0x61B8},
      {"abc, odd length", {0x61, 0x62, 0x63}, 0x9D3B},
      {"empty", {}, 0xFFFF},
      {"zeros", Bytes(20, 0x00), 0xFFFF},
      {"single byte", {0x01}, 0xFFFE},
      {"sum is ones' complement zero", {0xFF, 0xFF, 0x12, 0x34, 0xED, 0xCB}, 0x0000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CalculateChecksum(c.data.data(), USHORT(c.data.size())), c.expected) << c.name;
  }
}

TEST(Checksum, IPv4HeaderChecksumLandsOnTheWireInStandardOrder) {
  OSFrameRecT frame;
  std::memset(&frame, 0, sizeof frame);
  std::memcpy(frame.Data + 14, StandardHeader.data(), StandardHeader.size());
  PutUSHORTNoSwapField(&frame, IPHeaderChecksumOffset, CalculateChecksum(frame.Data + IPVersOffset, IPHeaderSize));
  EXPECT_EQ(frame.Data[24], 0xB8);
  EXPECT_EQ(frame.Data[25], 0x61);
  // A header carrying its checksum sums to ones' complement zero.
  EXPECT_EQ(CalculateChecksum(frame.Data + IPVersOffset, IPHeaderSize), 0);
}

TEST(Checksum, BothPairingsPutTheSameBytesOnTheWire) {
  // Buffers with a nonzero sum: for those, adding the neutral 0xFFFF changes nothing.
  const Bytes buffers[] = {{0x61, 0x62, 0x63}, StandardHeader, {0x01}, {0xFF, 0x01, 0x80, 0x7F, 0x10}};
  for (const Bytes& b : buffers) {
    const USHORT size = USHORT(b.size());
    OSFrameRecT frame;
    PutUSHORTNoSwapField(&frame, 0, CalculateChecksum(b.data(), size));
    PutUSHORTSwapField(&frame, 2, CalculateUDPChecksum(NeutralSource(Prot_UDP, size), 0, b.data(), size));
    PutUSHORTSwapField(&frame, 4, CalculateTCPChecksum(NeutralSource(Prot_TCP, size), 0, b.data(), size));
    EXPECT_EQ(frame.Data[0], frame.Data[2]);
    EXPECT_EQ(frame.Data[1], frame.Data[3]);
    EXPECT_EQ(frame.Data[2], frame.Data[4]);
    EXPECT_EQ(frame.Data[3], frame.Data[5]);
  }
  const Bytes abc = {0x61, 0x62, 0x63};
  EXPECT_EQ(CalculateUDPChecksum(NeutralSource(Prot_UDP, 3), 0, abc.data(), 3), 0x3B9D);
}

TEST(Checksum, TransportChecksumsMatchAnIndependentEncoder) {
  // UDP and TCP segments with the checksums an independent packet encoder
  // computed; the checksum field is zeroed before computing.
  struct Case {
    const char* name;
    ULONG src, dst;
    UCHAR protocol;
    Bytes segment;
    size_t checksumAt;
    USHORT expected;
  } cases[] = {
      {"udp hello",
       0xC0A80001,
       0xC0A80037,
       Prot_UDP,
       {0x04, 0xD2, 0x4E, 0x21, 0x00, 0x0D, 0x00, 0x00, 'h', 'e', 'l', 'l', 'o'},
       6,
       0xE785},
      {"udp odd payload",
       0x0A010203,
       0xC0A80037,
       Prot_UDP,
       {0x4E, 0x21, 0x9C, 0x40, 0x00, 0x13, 0x00, 0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k'},
       6,
       0xE282},
      {"tcp ack",
       0xC0A80037,
       0xC0A8000A,
       Prot_TCP,
       {0x00, 0x50, 0x04, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02,
        0x50, 0x10, 0x03, 0xE8, 0x00, 0x00, 0x00, 0x00, 'x',  'y',  'z'},
       16,
       0x338A},
  };
  for (const Case& c : cases) {
    const USHORT size = USHORT(c.segment.size());
    USHORT got = c.protocol == Prot_UDP ? CalculateUDPChecksum(c.src, c.dst, c.segment.data(), size)
                                        : CalculateTCPChecksum(c.src, c.dst, c.segment.data(), size);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(Checksum, UDPAndTCPDifferOnlyInTheProtocolWord) {
  const Bytes seg = {0x12, 0x34, 0x56, 0x78, 0x00, 0x08, 0x00, 0x00};
  USHORT udp = CalculateUDPChecksum(0x01020304, 0x05060708, seg.data(), 8);
  USHORT tcp = CalculateTCPChecksum(0x01020304, 0x05060708, seg.data(), 8);
  // Same pseudo-header except protocol 17 against 6: the sums differ by 11.
  EXPECT_EQ(USHORT(~udp), ReferenceSum(seg, 0x0102 + 0x0304 + 0x0506 + 0x0708 + 17 + 8));
  EXPECT_EQ(USHORT(~tcp), ReferenceSum(seg, 0x0102 + 0x0304 + 0x0506 + 0x0708 + 6 + 8));
}

TEST(Checksum, PseudoHeaderVariantReturnsZeroForAOnesComplementZeroSum) {
  // The sender maps this 0 to 0xFFFF on the wire; the function itself does not.
  const ULONG src = 0xC0A80037, dst = 0xC0A80001;
  const uint32_t pseudo = 0xC0A8 + 0x0037 + 0xC0A8 + 0x0001 + 17 + 2;
  const USHORT folded = ReferenceSum({}, pseudo);
  const USHORT word = USHORT(0xFFFF - folded);
  const Bytes data = {UCHAR(word >> 8), UCHAR(word)};
  EXPECT_EQ(CalculateUDPChecksum(src, dst, data.data(), 2), 0x0000);
}

TEST(Checksum, LongAndOddBuffersAgreeWithReference) {
  uint32_t seed = 12345;
  auto next = [&seed] { return UCHAR((seed = seed * 1103515245u + 12345u) >> 16); };
  for (size_t size : {1u, 2u, 7u, 63u, 64u, 1499u, 1500u, 1536u, 65535u}) {
    Bytes b(size);
    for (UCHAR& x : b) x = next();
    USHORT plain = CalculateChecksum(b.data(), USHORT(size));
    EXPECT_EQ(USHORT(~SwapBytes(plain)), ReferenceSum(b, 0)) << size;
    const ULONG src = 0xFFFFFFFF, dst = 0xFFFFFFFF;  // largest pseudo-header sum
    USHORT udp = CalculateUDPChecksum(src, dst, b.data(), USHORT(size));
    EXPECT_EQ(USHORT(~udp), ReferenceSum(b, 4 * 0xFFFFu + 17 + uint32_t(size))) << size;
  }
  // The largest buffer of 0xFF bytes drives the accumulator to its maximum.
  Bytes ff(65535, 0xFF);
  EXPECT_EQ(CalculateChecksum(ff.data(), 65535), USHORT(~SwapBytes(ReferenceSum(ff, 0))));
}

TEST(Checksum, EveryStartAlignmentAndTailAgreesWithReference) {
  // Word-aligned storage, the buffer starting 0 to 3 bytes in: each start
  // takes its own way into the word loop (none, a halfword, byte pairs),
  // and the sizes cover every tail (word, halfword, byte) around one or
  // more 16-byte groups. 0xFF-heavy bytes make the carries work.
  alignas(4) UCHAR storage[4 + 80];
  uint32_t seed = 777;
  for (UCHAR& x : storage) {
    seed = seed * 1103515245u + 12345u;
    x = (seed >> 16) & 1 ? 0xFF : UCHAR(seed >> 20);
  }
  for (size_t offset = 0; offset < 4; ++offset) {
    for (size_t size = 0; size <= 80; ++size) {
      const UCHAR* start = storage + offset;
      Bytes b(start, start + size);
      EXPECT_EQ(USHORT(~SwapBytes(CalculateChecksum(start, USHORT(size)))), ReferenceSum(b, 0))
          << "offset " << offset << " size " << size;
      USHORT udp = CalculateUDPChecksum(0xC0A80037, 0xC0A800FE, start, USHORT(size));
      EXPECT_EQ(USHORT(~udp), ReferenceSum(b, 0xC0A8 + 0x0037 + 0xC0A8 + 0x00FE + 17 + uint32_t(size)))
          << "offset " << offset << " size " << size;
    }
  }
}

TEST(Checksum, SwapBytesExchangesTheTwoBytes) {
  struct Case {
    USHORT in, out;
  } cases[] = {{0x0800, 0x0008}, {0x1234, 0x3412}, {0x0000, 0x0000}, {0xFFFF, 0xFFFF}, {0x00FF, 0xFF00}};
  for (const Case& c : cases) EXPECT_EQ(SwapBytes(c.in), c.out) << std::hex << c.in;
}

}  // namespace
