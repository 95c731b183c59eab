// The datagram ledger: every datagram for the bridge that the controller
// stores in its receive ring is printed whole, in arrival order, or counted
// where it was lost: by the driver (cut short for want of descriptors,
// damaged, lost in a receive reset) or in the serial output's no-room
// counter (UART0OutDrops). Never printed cut, never lost without a count.
//
// What a datagram for the bridge is, the rig decides from the bytes alone,
// not from the firmware's code: an IPv4 datagram without options or
// fragments, its header checksum right, from a single host's address and a
// single station's MAC address, to the board's MAC address (or the
// broadcast, with an IP broadcast destination) and to the board's address
// or a broadcast, UDP to the bridge's port with at least one data byte, its
// checksum right or none.
//
// Checked as things happen: the receive filter keeps every frame whose
// head is such a datagram's; each printed line is the whole line of the
// oldest datagram handed over and not yet printed, any passed over having
// been counted as dropped; every other serial text is one of the
// firmware's messages, whole. Checked whenever the firmware is idle, over
// the stretch since it was last: every frame the controller stored is one
// the driver accounts for (taken, judged and released, damaged, cut short,
// lost in a reset), the driver cuts exactly as many as the controller did,
// the datagrams passed over are the ones counted as dropped, and the
// datagrams offered and not handed over are no more than the frames the
// controller and the driver lost.
#include <algorithm>
#include <cstring>

#include "drivers/uart0.h"
#include "tests/support/rig/state.h"
#include "tests/support/wire.h"

namespace fuzzrig {

namespace {

constexpr size_t kUdpData = 42;  // Ethernet, IPv4 and UDP headers

// Every field of a datagram for the bridge that lies in the frame's first
// 42 bytes, which the receive filter sees; `length` is the whole frame's.
bool BridgeHead(const uint8_t* p, size_t length) {
  if (length <= kUdpData) return false;
  const bool to_board = std::equal(kBoardMac.begin(), kBoardMac.end(), p);
  const bool to_all = std::all_of(p, p + 6, [](uint8_t b) { return b == 0xFF; });
  if ((!to_board && !to_all) || (p[6] & 1) != 0) return false;
  if (Be16(p + 12) != FRAME_IP || p[14] != 0x45) return false;
  const size_t total = Be16(p + 16);
  if (total <= kUdpData - 14 || total > length - 14) return false;
  if ((Be16(p + 20) & 0x3FFF) != 0 || wire::Checksum(p + 14, 20) != 0) return false;  // fragment, checksum
  const uint32_t destination = Be32(p + 30);
  const uint32_t subnet_broadcast = BOARD_IP_ADDRESS | ~uint32_t{BOARD_NET_MASK};
  if (destination == BOARD_IP_ADDRESS ? to_all : (destination != 0xFFFFFFFFu && destination != subnet_broadcast))
    return false;
  if (p[23] != Prot_UDP || Be16(p + 36) != BOARD_UDP_PORT || !SingleHostAddress(Be32(p + 26))) return false;
  const size_t udp = Be16(p + 38);
  return udp > 8 && udp <= total - 20;
}

// A datagram for the bridge; its line as the bridge prints it into `line`
// when given: each data byte from 0x20 to 0x7F as it is, any other as '.',
// then CR LF.
bool BridgeDatagram(const uint8_t* p, size_t n, std::string* line) {
  if (!BridgeHead(p, n)) return false;
  const size_t udp = Be16(p + 38);
  if (Be16(p + 40) != 0) {
    const uint32_t src = Be32(p + 26), dst = Be32(p + 30);
    const uint32_t pseudo = (src >> 16) + (src & 0xFFFF) + (dst >> 16) + (dst & 0xFFFF) + Prot_UDP + udp;
    if (wire::Checksum(p + 34, udp, pseudo) != 0) return false;
  }
  if (line != nullptr) {
    line->clear();
    for (size_t i = kUdpData; i < 34 + udp; i++) line->push_back(p[i] >= 0x20 && p[i] <= 0x7F ? char(p[i]) : '.');
    line->append("\r\n");
  }
  return true;
}

// Up to 80 characters of a serial text, CR and LF shown as \r and \n.
std::string Shown(const std::string& text) {
  std::string out;
  for (char c : text.substr(0, 80)) out += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
  return text.size() > 80 ? out + "..." : out;
}

uint64_t DriverAccounted(const EMACDropCountersRecT& c) {
  uint64_t n = uint64_t{c.FramesTaken} + c.DamagedDrops + c.NoDescriptorDrops + c.RxResetLost;
  for (ULONG early : c.EarlyDrops) n += early;
  return n;
}

// Frames the controller wrote into its receive ring: stored whole, cut
// short for want of descriptors, or begun when the receive side stopped.
uint64_t ControllerStored(const board::Stats& s) {
  return s.frames_in - s.frames_dropped + s.frames_no_descriptor + s.rx_fatal_overruns;
}

void Baseline(Ledger& l) {
  l.offered = l.handed = l.skipped = 0;
  l.controller = g->target->Board().GetStats();
  const EMACDropCountersRecT& driver = EMACDropCounters;
  l.driver = driver;
  l.dropped_lines = UART0OutDrops.DroppedLines;
}

// A whole line has left the line: the oldest datagram handed over and not
// yet printed, any older ones passed over having been counted as dropped.
void LinePrinted(Ledger& l) {
  while (!l.pending.empty() && l.pending.front() != l.item) {
    l.pending.pop_front();
    l.skipped++;
  }
  if (l.pending.empty())
    Fail(
        "the bridge printed a line that is no whole line of a datagram it was handed, or printed it out of order: "
        "\"%s\"",
        Shown(l.item).c_str());
  l.pending.pop_front();
  g->totals.datagrams_printed++;
  const ULONG dropped = UART0OutDrops.DroppedLines - l.dropped_lines;
  if (l.skipped > dropped)
    Fail(
        "%llu datagram(s) for the bridge before the line \"%s\" were neither printed nor counted as dropped "
        "(%lu counted)",
        (unsigned long long)(l.skipped - dropped), Shown(l.item).c_str(), (unsigned long)dropped);
  l.item.clear();
}

}  // namespace

void StartLedger() {
  g->ledger.on = true;
  g->ledger.pending.clear();
  g->ledger.item.clear();
  Baseline(g->ledger);
}

void LedgerOffered(const uint8_t* frame, size_t length) {
  if (!g->ledger.on || !BridgeDatagram(frame, length, nullptr)) return;
  g->ledger.offered++;
  g->totals.datagrams_in++;
}

void LedgerHandedOver(int slot, const OSFrameRecT* frame) {
  Ledger& l = g->ledger;
  std::string line;
  if (l.on && BridgeDatagram(frame->Data, frame->Length, &line)) {
    l.handed++;
    l.pending.push_back(std::move(line));
    if (Be16(frame->Data + 34) != 0) l.client = Be32(frame->Data + 26);
  }
  l.client_at[slot] = l.client;
}

FrameVerdict WatchJudge(const UCHAR* Head, ULONG Length) {
  const FrameVerdict verdict = g->real_judge(Head, Length);
  if (verdict != Frame_Keep && g->ledger.on && BridgeHead(Head, Length))
    Fail("the receive filter dropped a datagram for the bridge (verdict %u), %lu bytes", unsigned{verdict},
         (unsigned long)Length);
  return verdict;
}

void LedgerSerial(uint8_t byte) {
  Ledger& l = g->ledger;
  if (!l.on) return;
  l.item.push_back(static_cast<char>(byte));
  const size_t n = l.item.size();
  if (l.item[0] == '\r') {  // a line has at least one character before its CR LF: one of the messages
    bool begun = false;
    for (const char* text : kFixedTexts) {
      const size_t length = std::strlen(text);
      if (n > length || l.item.compare(0, n, text, n) != 0) continue;
      if (n == length) {
        l.item.clear();
        return;
      }
      begun = true;
    }
    if (!begun) Fail("the serial line carries \"%s\", which is no line and no message", Shown(l.item).c_str());
    return;
  }
  if (n >= 2 && l.item[n - 2] == '\r' && byte == '\n') {
    LinePrinted(l);
  } else if (byte == '\n' || (n >= 2 && l.item[n - 2] == '\r')) {
    Fail("the bridge printed a line broken by a lone CR or LF: \"%s\"", Shown(l.item).c_str());
  }
}

void ReconcileLedger() {
  Ledger& l = g->ledger;
  if (!l.on) return;
  if (!l.item.empty()) Fail("the serial line fell silent inside a line or message: \"%s\"", Shown(l.item).c_str());
  l.skipped += l.pending.size();
  l.pending.clear();
  const ULONG dropped = UART0OutDrops.DroppedLines - l.dropped_lines;
  if (l.skipped != dropped)
    Fail("%llu datagram(s) for the bridge were handed to the stack and not printed, but %lu counted as dropped",
         (unsigned long long)l.skipped, (unsigned long)dropped);

  const board::Stats& now = g->target->Board().GetStats();
  const EMACDropCountersRecT& c = EMACDropCounters;
  const uint64_t stored = ControllerStored(now) - ControllerStored(l.controller);
  const uint64_t accounted = DriverAccounted(c) - DriverAccounted(l.driver);
  const uint64_t cut = now.frames_no_descriptor - l.controller.frames_no_descriptor;
  if (stored != accounted || c.NoDescriptorDrops - l.driver.NoDescriptorDrops != cut)
    Fail(
        "the controller stored %llu frame(s), %llu of them cut short; the driver accounts for %llu: %lu taken, "
        "%lu cut short, %lu damaged, %lu lost in resets, the rest judged and released",
        (unsigned long long)stored, (unsigned long long)cut, (unsigned long long)accounted,
        (unsigned long)(c.FramesTaken - l.driver.FramesTaken),
        (unsigned long)(c.NoDescriptorDrops - l.driver.NoDescriptorDrops),
        (unsigned long)(c.DamagedDrops - l.driver.DamagedDrops), (unsigned long)(c.RxResetLost - l.driver.RxResetLost));
  // Frames the controller did not store whole (the frames of the cut
  // datagrams among them), and frames the driver lost after they were stored.
  const uint64_t lost = (now.frames_dropped - l.controller.frames_dropped) + (c.DamagedDrops - l.driver.DamagedDrops) +
                        (c.RxResetLost - l.driver.RxResetLost);
  if (l.handed > l.offered || l.offered - l.handed > lost)
    Fail("%llu datagram(s) for the bridge offered, %llu handed to the stack, with %llu frame(s) lost on the way",
         (unsigned long long)l.offered, (unsigned long long)l.handed, (unsigned long long)lost);
  g->totals.datagrams_not_printed += dropped;
  Baseline(l);
}

}  // namespace fuzzrig
