// What leaves the board: every frame it sends is checked for shape,
// checksums, padding and stale bytes, every serial character for stale
// bytes.
#include <algorithm>
#include <cstdio>

#include "tests/support/rig/state.h"
#include "tests/support/wire.h"

namespace fuzzrig {

namespace {

// Both orders count because the fill alternates the two bytes, so a leftover run can begin with
// either one.
bool IsCanaryPair(uint8_t a, uint8_t b) { return (a == g->c1 && b == g->c2) || (a == g->c2 && b == g->c1); }

std::string HexOf(const uint8_t* p, size_t n) {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(buf, sizeof buf, "%02x", p[i]);
    out += buf;
  }
  return out;
}

[[noreturn]] void BadFrame(const char* why, const uint8_t* p, size_t n) {
  Fail("the board sent a bad frame (%s): %s", why, HexOf(p, n).c_str());
}

}  // namespace

// Every frame the board sends: its shape, its checksums, its padding, and
// no byte of it taken from stale memory.
void CheckSentFrame(const uint8_t* p, size_t n) {
  // Must come first: the fixed offsets read below rely on the minimum length.
  if (n < EthMinFrameSize || n > EthMaxFrameSzie) BadFrame("length", p, n);
  if (!std::equal(kBoardMac.begin(), kBoardMac.end(), p + 6)) BadFrame("source MAC address", p, n);
  // The scan at the end reads this copy, in which computed fields are zeroed, since their values
  // could form the canary pair by chance.
  std::vector<uint8_t> masked(p, p + n);
  const uint16_t type = Be16(p + 12);
  // A group destination reaches many stations: only an ARP request goes to
  // one (the broadcast, checked below). A reply to a group is an answer to
  // a frame no single station sent.
  if ((p[0] & 1) != 0 && !(type == FRAME_ARP && n > 21 && p[21] == 1)) BadFrame("group destination", p, n);
  if (type == FRAME_ARP) {
    // Ethernet, IPv4, address lengths 6 and 4, then the high byte of the operation; its low byte,
    // p[21], is tested below.
    static const uint8_t kHead[] = {0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00};
    if (n != EthMinFrameSize || !std::equal(kHead, kHead + 7, p + 14)) BadFrame("ARP header", p, n);
    // The ARP message ends at 14 + 28 = 42; the rest is padding.
    if (!std::all_of(p + 42, p + n, [](uint8_t b) { return b == 0; })) BadFrame("ARP padding", p, n);
    if (!std::equal(kBoardMac.begin(), kBoardMac.end(), p + 22) || Be32(p + 28) != BOARD_IP_ADDRESS)
      BadFrame("ARP sender", p, n);
    if (p[21] == 2) {
      if (!std::equal(p, p + 6, p + 32)) BadFrame("ARP reply not to the asker", p, n);
    } else if (p[21] == 1) {
      if (!std::all_of(p, p + 6, [](uint8_t b) { return b == 0xFF; }) ||
          !std::all_of(p + 32, p + 38, [](uint8_t b) { return b == 0; }))
        BadFrame("ARP request addresses", p, n);
    } else {
      BadFrame("ARP operation", p, n);
    }
  } else if (type == FRAME_IP) {
    if (p[14] != 0x45) BadFrame("IPv4 version/header length", p, n);
    const size_t total = Be16(p + 16);
    // 28 is the IPv4 header plus the 8 bytes of an ICMP echo or UDP header. The frame may be no
    // longer than needed: a total of 100 requires exactly 114 bytes.
    if (total < 28 || 14 + total > n || n != std::max<size_t>(EthMinFrameSize, 14 + total))
      BadFrame("IPv4 total length", p, n);
    if (!std::all_of(p + 14 + total, p + n, [](uint8_t b) { return b == 0; })) BadFrame("padding", p, n);
    // Summed with its own checksum field included, an intact header gives 0.
    if (wire::Checksum(p + 14, 20) != 0) BadFrame("IPv4 header checksum", p, n);
    if (Be16(p + 20) != 0 || p[22] != 64 || Be32(p + 26) != BOARD_IP_ADDRESS) BadFrame("IPv4 header", p, n);
    if (!SingleHostAddress(Be32(p + 30)) || std::all_of(p, p + 6, [](uint8_t b) { return b == 0xFF; }))
      BadFrame("IPv4 destination", p, n);
    // Total length, identification and header checksum.
    for (size_t i : {16, 17, 18, 19, 24, 25}) masked[i] = 0;
    if (p[23] == Prot_ICMP) {
      if (Be16(p + 34) != 0) BadFrame("ICMP echo reply", p, n);
      if (wire::Checksum(p + 34, total - 20) != 0) BadFrame("ICMP checksum", p, n);
      masked[36] = masked[37] = 0;
    } else if (p[23] == Prot_UDP) {
      const size_t length = Be16(p + 38);
      // A length of 8 would be a datagram without data, which is refused too.
      if (Be16(p + 34) != BOARD_UDP_PORT || length != total - 20 || length <= 8) BadFrame("UDP header", p, n);
      const uint32_t src = Be32(p + 26), dst = Be32(p + 30);
      const uint32_t pseudo = (src >> 16) + (src & 0xFFFF) + (dst >> 16) + (dst & 0xFFFF) + Prot_UDP + length;
      // In UDP over IPv4 a zero field means no checksum, so a computed 0 has to go out as 0xFFFF.
      if (Be16(p + 40) == 0 || wire::Checksum(p + 34, length, pseudo) != 0) BadFrame("UDP checksum", p, n);
      for (size_t i : {38, 39, 40, 41}) masked[i] = 0;
    } else {
      BadFrame("IPv4 protocol", p, n);
    }
  } else {
    BadFrame("Ethernet type", p, n);
  }
  if (g->canary_on) {
    // Needs two neighbouring stale bytes; a single one goes unnoticed.
    for (size_t i = 1; i < n; i++)
      if (IsCanaryPair(masked[i - 1], masked[i]))
        Fail("the board sent stale bytes (canary %02x%02x at offset %zu): %s", g->c1, g->c2, i - 1,
             HexOf(p, n).c_str());
  }
}

void OnSerial(uint8_t byte) {
  g->serial_out.push_back(static_cast<char>(byte));
  g->totals.serial_out++;
  // serial_prev is -1 until a character has been seen, so the first one has no partner. The byte
  // is already in serial_out, so the message shows it.
  if (g->canary_on && g->serial_prev >= 0 && IsCanaryPair(static_cast<uint8_t>(g->serial_prev), byte))
    Fail("stale bytes on the serial line (canary %02x%02x): ...%s", g->c1, g->c2,
         g->serial_out.substr(g->serial_out.size() > 80 ? g->serial_out.size() - 80 : 0).c_str());
  g->serial_prev = byte;
  // Comes after the canary check, so stale bytes are reported as such before the ledger judges the
  // line.
  LedgerSerial(byte);
}

}  // namespace fuzzrig
