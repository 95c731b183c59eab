// Text library: fixed-width renderers, dotted IPv4 text, decimal parsing and
// string operations. Inputs live in exactly sized heap buffers so that the
// address sanitizer reports any read or write beyond them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "util/strings.h"

namespace {

using Buf = std::vector<UCHAR>;

// The string with its NUL in a buffer of Size bytes (at least the string).
Buf Str(const std::string& s, size_t size = 0) {
  Buf b(std::max(size, s.size() + 1), 0);
  std::memcpy(b.data(), s.data(), s.size());
  return b;
}
std::string Text(const UCHAR* p) { return std::string(reinterpret_cast<const char*>(p)); }
std::string Text(const Buf& b) { return Text(b.data()); }

TEST(Strings, FixedWidthRenderers) {
  enum Fn { WordHex, Word, LongHex, Long };
  struct Case {
    Fn fn;
    USHORT width;
    UCHAR pad;
    ULONG value;
    const char* expected;
  } cases[] = {
      {WordHex, 4, '0', 0x2D, "002D"},
      {WordHex, 4, '0', 0, "0000"},
      {WordHex, 2, '0', 0x0806, "06"},  // high digits dropped without a mark
      {WordHex, 7, '.', 0xFFFF, "...FFFF"},
      {WordHex, 8, '0', 1, "!"},
      {Word, 5, '0', 65535, "65535"},
      {Word, 5, '0', 7, "00007"},
      {Word, 3, ' ', 5, "  5"},
      {Word, 3, ' ', 0, "  0"},
      {Word, 1, ' ', 1234, "4"},
      {Word, 7, '*', 65535, "**65535"},
      {Word, 8, ' ', 1, "!"},
      {LongHex, 8, '0', 0xC0A80037, "C0A80037"},
      {LongHex, 16, '0', 0xDEADBEEF, "00000000DEADBEEF"},
      {LongHex, 3, '0', 0xABCDEF, "DEF"},
      {LongHex, 17, '0', 1, "!"},
      {Long, 10, ' ', 4294967295u, "4294967295"},
      {Long, 16, '0', 4294967295u, "0000004294967295"},
      {Long, 4, ' ', 123456, "3456"},
      {Long, 17, ' ', 1, "!"},
      {Word, 0, ' ', 5, ""},  // no room for a digit: the empty string
      {LongHex, 0, ' ', 5, ""},
  };
  for (const Case& c : cases) {
    // Exactly the bytes the result needs, so any overrun is reported.
    Buf out(std::strlen(c.expected) + 1, 0xEE);
    switch (c.fn) {
      case WordHex: WordToHexStr(out.data(), c.width, c.pad, USHORT(c.value)); break;
      case Word: WordToStr(out.data(), c.width, c.pad, USHORT(c.value)); break;
      case LongHex: LongToHexStr(out.data(), c.width, c.pad, c.value); break;
      case Long: LongToStr(out.data(), c.width, c.pad, c.value); break;
    }
    EXPECT_EQ(Text(out), c.expected) << "fn " << c.fn << " width " << c.width << " value " << c.value;
  }
}

TEST(Strings, IPToStringHasNoPaddingOrLeadingZeros) {
  struct Case {
    ULONG ip;
    const char* expected;
  } cases[] = {
      {0xC0A80037, "192.168.0.55"}, {0, "0.0.0.0"}, {0xFFFFFFFF, "255.255.255.255"}, {0x0A00FE01, "10.0.254.1"}};
  for (const Case& c : cases) {
    Buf out(16, 0xEE);
    IPToString(out.data(), c.ip);
    EXPECT_EQ(Text(out), c.expected);
  }
}

TEST(Strings, DecimalParsers) {
  struct Case {
    const char* in;
    UCHAR ok;
    USHORT card;
    ULONG lcard;
  } cases[] = {
      {"", TRUE, 0, 0},
      {"0", TRUE, 0, 0},
      {"65535", TRUE, 65535, 65535},
      {"70000", TRUE, 4464, 70000},  // 16 bits wrap silently
      {"4294967296", TRUE, 0, 0},    // 2^32 wraps both
      {"4294967295", TRUE, 65535, 4294967295u},
      {"12a", FALSE, 0, 0},
      {" 1", FALSE, 0, 0},
      {"1 ", FALSE, 0, 0},
      {"+1", FALSE, 0, 0},
      {"-1", FALSE, 0, 0},
  };
  for (const Case& c : cases) {
    Buf in = Str(c.in);
    USHORT card = 1234;
    ULONG lcard = 1234;
    EXPECT_EQ(StrToCard(in.data(), &card), c.ok) << c.in;
    EXPECT_EQ(card, c.card) << c.in;
    EXPECT_EQ(StrToLCard(in.data(), &lcard), c.ok) << c.in;
    EXPECT_EQ(lcard, c.lcard) << c.in;
  }
}

TEST(Strings, StrToIPAcceptsFourPartsUpTo255) {
  struct Case {
    const char* in;
    UCHAR ok;
    ULONG ip;
  } cases[] = {
      {"192.168.0.55", TRUE, 0xC0A80037},
      {"1..2.3", TRUE, 0x01000203},
      {"0001.2.3.4", TRUE, 0x01020304},
      {"000255.0.0.255", TRUE, 0xFF0000FF},  // six digits are allowed
      {"...", TRUE, 0},
      {"255.255.255.255", TRUE, 0xFFFFFFFF},
      {"192.168.0.256", FALSE, 0},
      {"1.2.3.65536", FALSE, 0},  // would be 0 in 16 bits
      {"1.2.3.65791", FALSE, 0},  // would be 255 in 16 bits
      {"1.2.3.999999", FALSE, 0},
      {"1.2.3", FALSE, 0},
      {"1.2", FALSE, 0},
      {"", FALSE, 0},
      {"1.2.3.4 ", FALSE, 0},
      {"1.2.3.4.", FALSE, 0},
      {"1.2.3.4x", FALSE, 0},
      {"1234567.1.1.1", FALSE, 0},  // a seventh digit
      {"1.2.3.0000001", FALSE, 0},
      {" 1.2.3.4", FALSE, 0},
      {"1,2.3.4", FALSE, 0},
  };
  for (const Case& c : cases) {
    Buf in = Str(c.in);
    ULONG ip = 0x5A5A5A5A;
    EXPECT_EQ(StrToIP(in.data(), &ip), c.ok) << c.in;
    EXPECT_EQ(ip, c.ok ? c.ip : 0x5A5A5A5Au) << c.in;
  }
}

TEST(Strings, CompareStringComparesExactlySizeBytes) {
  Buf a(300, 'x'), b(300, 'x');
  EXPECT_EQ(CompareString(a.data(), b.data(), 0), TRUE);
  EXPECT_EQ(CompareString(a.data(), b.data(), 300), TRUE);  // beyond 255: every byte, no hang
  b[280] = 'y';
  EXPECT_EQ(CompareString(a.data(), b.data(), 280), TRUE);
  EXPECT_EQ(CompareString(a.data(), b.data(), 281), FALSE);
  EXPECT_EQ(CompareString(a.data(), b.data(), 300), FALSE);
  Buf p = Str(std::string("ab\0x", 4)), q = Str(std::string("ab\0y", 4));
  EXPECT_EQ(CompareString(p.data(), q.data(), 3), TRUE);
  EXPECT_EQ(CompareString(p.data(), q.data(), 4), FALSE) << "NULs do not stop the comparison";
}

TEST(Strings, CharacterClasses) {
  for (int ch = 0; ch < 256; ch++) {
    EXPECT_EQ(Digit(UCHAR(ch)), (ch >= '0' && ch <= '9') ? TRUE : FALSE) << ch;
    EXPECT_EQ(Cap(UCHAR(ch)), (ch >= 'a' && ch <= 'z') ? ch - 32 : ch) << ch;
  }
}

TEST(Strings, MemoryOperationsTouchExactlySizeBytes) {
  Buf b(8, 0xEE);
  memclear(b.data() + 2, 4);
  EXPECT_EQ(b, (Buf{0xEE, 0xEE, 0, 0, 0, 0, 0xEE, 0xEE}));
  memclear(b.data(), 0);
  EXPECT_EQ(b[0], 0xEE);
  const UCHAR src[4] = {1, 2, 3, 4};
  memcopy(b.data() + 1, src, 3);
  EXPECT_EQ(b, (Buf{0xEE, 1, 2, 3, 0, 0, 0xEE, 0xEE}));
  memcopy(b.data(), src, 0);
  EXPECT_EQ(b[0], 0xEE);
}

TEST(Strings, CopyLengthAndAppend) {
  Buf b(16, 0xEE);
  StrCpy(b.data(), Str("abc").data());
  EXPECT_EQ(Text(b), "abc");
  EXPECT_EQ(StrLen(b.data()), 3);
  EXPECT_EQ(StrLen(Str("").data()), 0);
  AppendCh(b.data(), 'd');
  EXPECT_EQ(Text(b), "abcd");
  AppendStr(b.data(), Str("efg").data());
  AppendStr(b.data(), Str("").data());
  EXPECT_EQ(Text(b), "abcdefg");
  EXPECT_EQ(b[8], 0xEE);
}

TEST(Strings, StrDeleteMovesTheRestDown) {
  struct Case {
    const char* in;
    USHORT pos, len;
    const char* expected;
  } cases[] = {{"abcdef", 1, 2, "adef"}, {"abcdef", 4, 2, "abcd"}, {"abcdef", 0, 6, ""}, {"abc", 1, 0, "abc"}};
  for (const Case& c : cases) {
    Buf b = Str(c.in);
    StrDelete(b.data(), c.pos, c.len);
    EXPECT_EQ(Text(b), c.expected);
  }
}

TEST(Strings, StrNormTrimsSpacesOnly) {
  struct Case {
    const char* in;
    const char* expected;
  } cases[] = {{"  ab  ", "ab"}, {"    ", ""}, {"", ""}, {"a b", "a b"}, {"\tab ", "\tab"}, {" x", "x"}};
  for (const Case& c : cases) {
    Buf b = Str(c.in);
    StrNorm(b.data());
    EXPECT_EQ(Text(b), c.expected) << '"' << c.in << '"';
  }
}

TEST(Strings, StrExpPadsToTheBufferSize) {
  struct Case {
    USHORT maxSize;
    const char* in;
    const char* expected;
  } cases[] = {
      {8, "ab", "ab     "}, {5, "abc", "abc "}, {4, "abc", "abc"}, {3, "abc", "abc"},
      {2, "abc", "abc"},    {1, "", ""},        {0, "", ""},       {4, "", "   "},
  };
  for (const Case& c : cases) {
    Buf b = Str(c.in, c.maxSize);  // exactly MaxSize bytes where the string fits
    StrExp(c.maxSize, b.data());
    EXPECT_EQ(Text(b), c.expected) << c.maxSize << " \"" << c.in << '"';
  }
}

TEST(Strings, AppendStopsAtTheBufferSize) {
  struct Case {
    USHORT maxSize;
    const char* in;
    const char* sub;
    const char* expected;
  } cases[] = {
      {8, "abc", "defgh", "abcdefg"}, {8, "abc", "de", "abcde"}, {8, "abc", "", "abc"}, {4, "abc", "x", "abc"},
      {3, "abc", "x", "abc"},         {0, "", "x", ""},          {1, "", "x", ""},      {2, "", "xyz", "x"},
  };
  for (const Case& c : cases) {
    Buf b = Str(c.in, c.maxSize);
    Append(c.maxSize, b.data(), Str(c.sub).data());
    EXPECT_EQ(Text(b), c.expected) << c.maxSize << " \"" << c.in << "\" + \"" << c.sub << '"';
  }
}

TEST(Strings, BegOfStringSkipsLeadingSpaces) {
  Buf a = Str("  x y"), b = Str("   "), c = Str("");
  EXPECT_EQ(BegOfString(a.data()), a.data() + 2);
  EXPECT_EQ(BegOfString(b.data()), b.data() + 3);
  EXPECT_EQ(BegOfString(c.data()), c.data());
  const UCHAR* k = a.data();
  EXPECT_EQ(BegOfString(k), k + 2);
}

}  // namespace
