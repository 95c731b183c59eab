#include "tests/fuzz/rig/rig.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "boardconfig.h"
#include "drivers/emac_priv.h"
#include "drivers/uart0.h"
#include "frames/ipmemservice.h"
#include "net/arpservice.h"
#include "net/ipservice.h"
#include "util/systime.h"
#include "tests/system/wire.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RIG_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define RIG_ASAN 1
#endif

#ifdef RIG_ASAN
extern "C" void __asan_poison_memory_region(void const volatile* addr, size_t size);
extern "C" void __asan_unpoison_memory_region(void const volatile* addr, size_t size);
#endif

// The IP layer instance is the application's; the rig learns its address,
// and installs its watch on the interface record, at the moment the
// application creates it. The link step redirects the application's call
// here (-Wl,--wrap with the function's mangled name, see CMakeLists.txt).
PtrIPLayerInstanceRecT RealInitIPLayerInstance(EMACInstanceRecT* EMACInstance, ULONG IPAddress, ULONG NetMask)
    __asm__("__real__Z19InitIPLayerInstanceP16_EMACInstanceRecjj");
PtrIPLayerInstanceRecT WrapInitIPLayerInstance(EMACInstanceRecT* EMACInstance, ULONG IPAddress, ULONG NetMask)
    __asm__("__wrap__Z19InitIPLayerInstanceP16_EMACInstanceRecjj");

namespace fuzzrig {

namespace {

constexpr uint32_t kRxConsumeIndex = 0xFFE00118u;
constexpr uint32_t kRxProduceIndex = 0xFFE00114u;
constexpr uint32_t kTxProduceIndex = 0xFFE00128u, kTxConsumeIndex = 0xFFE0012Cu;
constexpr Cycles kTick = 230'400;               // Timer0 period, 4.8 ms
constexpr Cycles kIpTimeEvent = 100 * kTick;
constexpr size_t kEthRamRxBuffers = RxBufferBaseAdr - EthernetRAMBase;
constexpr size_t kEthRamBuffersEnd = TxBufferBaseAdr + TxFragmentsPcs * EthMaxFrameSzie - EthernetRAMBase;

void Poison(const void* p, size_t n) {
#ifdef RIG_ASAN
  if (n != 0) __asan_poison_memory_region(p, n);
#else
  (void)p;
  (void)n;
#endif
}

void Unpoison(const void* p, size_t n) {
#ifdef RIG_ASAN
  if (n != 0) __asan_unpoison_memory_region(p, n);
#else
  (void)p;
  (void)n;
#endif
}

Cycles CharTime() { return wire::CharCycles(BOARD_BAUD_RATE); }

const std::array<uint8_t, 6> kBoardMac{BOARD_MAC_ADDRESS};

// Texts the firmware itself may print besides datagram payloads.
const char* const kFixedTexts[] = {
    "\r\nNieznane jest miejsce docelowe\r\n",
    "\r\nCos poszlo nie tak...\r\n",
};

}  // namespace

struct Rig::State {
  std::unique_ptr<sim::Target> target;
  PtrIPLayerInstanceRecT ip = nullptr;
  const FramePoolRecT* pool = nullptr;

  // The interface record's services as the IP layer installed them.
  AllocFrameMemoryProcT real_alloc = nullptr;
  DeallocFrameMemoryProcT real_dealloc = nullptr;
  FrameServiceProcT real_process = nullptr;
  SendFrameServiceProcT real_send = nullptr;

  std::array<bool, PoolSize> handed_out{};   // by the pool, through the interface record
  std::array<bool, PoolSize> received{};     // handed to the stack by the driver
  std::array<std::vector<uint8_t>, PoolSize> received_bytes;  // as the driver handed them over
  bool main_loop = false;
  // The driver's send service is under way: it copies the frame into a
  // controller buffer a word at a time, and a parked frame is still in the
  // send queue while it goes (it leaves the queue after the send).
  bool sending = false;

  // Canary of the present input, and the byte pairs that may not form it.
  bool canary_on = false;
  uint8_t c1 = 0, c2 = 0;
  std::vector<bool> forbidden = std::vector<bool>(65536);
  std::vector<uint8_t> candidates;
  int serial_prev = -1;

  std::vector<std::vector<uint8_t>> frames_out;
  std::string serial_out;
  Totals totals;
};

namespace {

Rig::State* g = nullptr;

int SlotOf(const OSFrameRecT* frame) {
  for (int i = 0; i < PoolSize; i++)
    if (g->pool->FrameBuffer[i] == frame) return i;
  return -1;
}

void FillCanary(uint8_t* p, size_t n, size_t phase = 0) {
  for (size_t i = 0; i < n; i++) p[i] = ((i + phase) & 1) ? g->c2 : g->c1;
}

// A free slot holds the canary and may not be touched at all.
void Retire(int slot) {
  PtrOSFrameRecT frame = g->pool->FrameBuffer[slot];
  Unpoison(frame->Data, EthMaxFrameSzie);
  FillCanary(frame->Data, EthMaxFrameSzie);
  Poison(frame->Data, EthMaxFrameSzie);
}

PtrOSFrameRecT WatchAlloc(ULONG Size) {
  PtrOSFrameRecT frame = g->real_alloc(Size);
  if (frame == NIL) return frame;
  int slot = SlotOf(frame);
  if (slot < 0) Fail("the pool handed out %p, which is none of its slots", static_cast<void*>(frame));
  if (g->handed_out[slot]) Fail("pool slot %d handed out while still in use", slot);
  if (frame->Length != 0 || frame->Index != 0) Fail("pool slot %d handed out with Length/Index not 0", slot);
  g->handed_out[slot] = true;
  g->received[slot] = false;
  Unpoison(frame->Data, EthMaxFrameSzie);
  return frame;
}

void WatchDealloc(PtrOSFrameRecT Frame) {
  int slot = SlotOf(Frame);
  if (slot < 0) {
    g->real_dealloc(Frame);  // the pool ignores what is not a slot
    return;
  }
  if (!g->handed_out[slot]) Fail("pool slot %d released while free (released twice?)", slot);
  g->handed_out[slot] = false;
  g->received[slot] = false;
  Unpoison(Frame->Data, EthMaxFrameSzie);
  g->real_dealloc(Frame);
  if (g->pool->BusyFlag[slot] != 0) Fail("pool slot %d still busy after its release", slot);
  Retire(slot);
}

void WatchProcess(PtrOSFrameRecT Frame) {
  int slot = SlotOf(Frame);
  if (slot < 0 || !g->handed_out[slot]) Fail("the driver handed over a frame that is no pool frame in use");
  if (g->received[slot]) Fail("pool slot %d handed over as received twice", slot);
  if (Frame->Length > EthMaxFrameSzie || Frame->Index != 0)
    Fail("received frame with Length %u, Index %u", Frame->Length, Frame->Index);
  g->received[slot] = true;
  g->received_bytes[slot].assign(Frame->Data, Frame->Data + Frame->Length);
  // Nothing of the stack may read past what was received.
  Poison(&Frame->Data[Frame->Length], EthMaxFrameSzie - Frame->Length);
  g->real_process(Frame);
}

// An echo reply is built in its request's frame and carries the request's
// identifier, sequence number and data, all of them and nothing more.
void CheckEchoReply(int slot, const OSFrameRecT* Frame) {
  const std::vector<uint8_t>& request = g->received_bytes[slot];
  const uint8_t* p = Frame->Data;
  if (!g->received[slot] || request.size() < 42 || request[23] != Prot_ICMP || request[34] != 8)
    Fail("an echo reply was sent from a frame that is no received echo request");
  const size_t total = (p[16] << 8) | p[17];
  if (total != static_cast<size_t>((request[16] << 8) | request[17]) || Frame->Length != 14 + total)
    Fail("echo reply of total length %zu to a request of %u", total, (request[16] << 8) | request[17]);
  if (!std::equal(p + 38, p + 14 + total, request.begin() + 38))
    Fail("echo reply data differ from the request's");
  if (!std::equal(p, p + 6, request.begin() + 6) || !std::equal(p + 30, p + 34, request.begin() + 26))
    Fail("echo reply not sent back to the request's sender");
}

ULONG WatchSend(PtrOSFrameRecT Frame) {
  int slot = SlotOf(Frame);
  if (slot < 0 || !g->handed_out[slot]) Fail("a frame that is no pool frame in use was sent");
  if (Frame->Length > EthMaxFrameSzie) Fail("a frame of Length %u was sent", Frame->Length);
  if (Frame->Length >= 35 && Frame->Data[12] == 0x08 && Frame->Data[13] == 0x00 && Frame->Data[23] == Prot_ICMP &&
      Frame->Data[34] == 0)
    CheckEchoReply(slot, Frame);
  // The driver pads a short frame in its buffer up to the Ethernet minimum
  // and copies whole words into the controller's buffer, of which only
  // Length bytes go on the wire (the sent-frame check sees exactly those).
  // A reply built in a received frame may end where the received bytes do.
  const ULONG sent = std::max<ULONG>(Frame->Length, EthMinFrameSize);
  const ULONG copied = std::min<ULONG>((sent + 3) & ~3u, EthMaxFrameSzie);
  Unpoison(&Frame->Data[Frame->Length], copied - Frame->Length);
  g->sending = true;
  const ULONG result = g->real_send(Frame);
  g->sending = false;
  return result;
}

// A unicast address a single host can have: no reply or datagram of the
// board may go to 0.0.0.0, loopback, multicast, class E, a broadcast or itself.
bool ValidDestination(uint32_t address) {
  const uint32_t subnet_broadcast = BOARD_IP_ADDRESS | ~uint32_t{BOARD_NET_MASK};
  return address != 0 && (address >> 24) != 127 && address < 0xE0000000u && address != subnet_broadcast &&
         address != BOARD_IP_ADDRESS;
}

bool Forbidden(uint8_t a, uint8_t b) { return g->forbidden[(a << 8) | b] || g->forbidden[(b << 8) | a]; }

void ForbidPairs(const uint8_t* p, size_t n) {
  for (size_t i = 1; i < n; i++) g->forbidden[(p[i - 1] << 8) | p[i]] = true;
}

void ForbidFixedPairs() {
  for (const char* text : kFixedTexts) ForbidPairs(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
  ForbidPairs(reinterpret_cast<const uint8_t*>(g->serial_out.data()), g->serial_out.size());  // the banner
}

bool IsCanaryPair(uint8_t a, uint8_t b) { return (a == g->c1 && b == g->c2) || (a == g->c2 && b == g->c1); }

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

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

// Every frame the board sends: its shape, its checksums, its padding, and
// no byte of it taken from stale memory.
void CheckSentFrame(const uint8_t* p, size_t n) {
  if (n < EthMinFrameSize || n > EthMaxFrameSzie) BadFrame("length", p, n);
  if (!std::equal(kBoardMac.begin(), kBoardMac.end(), p + 6)) BadFrame("source MAC address", p, n);
  std::vector<uint8_t> masked(p, p + n);
  const uint16_t type = Be16(p + 12);
  if (type == FRAME_ARP) {
    static const uint8_t kHead[] = {0x00, 0x01, 0x08, 0x00, 0x06, 0x04, 0x00};
    if (n != EthMinFrameSize || !std::equal(kHead, kHead + 7, p + 14)) BadFrame("ARP header", p, n);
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
    if (total < 28 || 14 + total > n || n != std::max<size_t>(EthMinFrameSize, 14 + total))
      BadFrame("IPv4 total length", p, n);
    if (!std::all_of(p + 14 + total, p + n, [](uint8_t b) { return b == 0; })) BadFrame("padding", p, n);
    if (wire::Checksum(p + 14, 20) != 0) BadFrame("IPv4 header checksum", p, n);
    if (Be16(p + 20) != 0 || p[22] != 64 || Be32(p + 26) != BOARD_IP_ADDRESS) BadFrame("IPv4 header", p, n);
    if (!ValidDestination(Be32(p + 30)) || std::all_of(p, p + 6, [](uint8_t b) { return b == 0xFF; }))
      BadFrame("IPv4 destination", p, n);
    for (size_t i : {16, 17, 18, 19, 24, 25}) masked[i] = 0;
    if (p[23] == Prot_ICMP) {
      if (Be16(p + 34) != 0) BadFrame("ICMP echo reply", p, n);
      if (wire::Checksum(p + 34, total - 20) != 0) BadFrame("ICMP checksum", p, n);
      masked[36] = masked[37] = 0;
    } else if (p[23] == Prot_UDP) {
      const size_t length = Be16(p + 38);
      if (Be16(p + 34) != BOARD_UDP_PORT || length != total - 20 || length <= 8) BadFrame("UDP header", p, n);
      const uint32_t src = Be32(p + 26), dst = Be32(p + 30);
      const uint32_t pseudo = (src >> 16) + (src & 0xFFFF) + (dst >> 16) + (dst & 0xFFFF) + Prot_UDP + length;
      if (Be16(p + 40) == 0 || wire::Checksum(p + 34, length, pseudo) != 0) BadFrame("UDP checksum", p, n);
      for (size_t i : {38, 39, 40, 41}) masked[i] = 0;
    } else {
      BadFrame("IPv4 protocol", p, n);
    }
  } else {
    BadFrame("Ethernet type", p, n);
  }
  if (g->canary_on) {
    for (size_t i = 1; i < n; i++)
      if (IsCanaryPair(masked[i - 1], masked[i]))
        Fail("the board sent stale bytes (canary %02x%02x at offset %zu): %s", g->c1, g->c2, i - 1,
             HexOf(p, n).c_str());
  }
}

void OnSerial(uint8_t byte) {
  g->serial_out.push_back(static_cast<char>(byte));
  g->totals.serial_out++;
  if (g->canary_on && g->serial_prev >= 0 && IsCanaryPair(static_cast<uint8_t>(g->serial_prev), byte))
    Fail("stale bytes on the serial line (canary %02x%02x): ...%s", g->c1, g->c2,
         g->serial_out.substr(g->serial_out.size() > 80 ? g->serial_out.size() - 80 : 0).c_str());
  g->serial_prev = byte;
}

}  // namespace

[[noreturn]] void Fail(const char* format, ...) {
  std::fputs("\n*** robustness rig: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  if (g != nullptr && g->target) std::fprintf(stderr, "\n*** at board time %llu cycles", (unsigned long long)g->target->Board().Now());
  std::fputs("\n", stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace fuzzrig

PtrIPLayerInstanceRecT WrapInitIPLayerInstance(EMACInstanceRecT* EMACInstance, ULONG IPAddress, ULONG NetMask) {
  using fuzzrig::g;
  PtrIPLayerInstanceRecT instance = RealInitIPLayerInstance(EMACInstance, IPAddress, NetMask);
  if (g != nullptr) {
    g->ip = instance;
    g->pool = FramePoolView();
    g->real_alloc = EMACInstance->InterfaceAllocFrameMemory;
    g->real_dealloc = EMACInstance->InterfaceDeallocFrameMemory;
    g->real_process = EMACInstance->InterfaceProcessFrame;
    g->real_send = EMACInstance->InterfaceSendFrame;
    EMACInstance->InterfaceAllocFrameMemory = fuzzrig::WatchAlloc;
    EMACInstance->InterfaceDeallocFrameMemory = fuzzrig::WatchDealloc;
    EMACInstance->InterfaceProcessFrame = fuzzrig::WatchProcess;
    EMACInstance->InterfaceSendFrame = fuzzrig::WatchSend;
    for (int i = 0; i < PoolSize; i++) fuzzrig::Retire(i);
  }
  return instance;
}

namespace fuzzrig {

Rig& Rig::Get(const board::BoardConfig& config) {
  static Rig* rig = new Rig(config);  // lives as long as the firmware's fiber
  return *rig;
}

Rig::Rig(const board::BoardConfig& config) : state_(std::make_unique<State>()) {
  g = state_.get();
  // Canary bytes: printable (so they survive the bridge's dot rule), not the
  // dot itself, and no byte the firmware writes of its own accord.
  std::vector<uint8_t> own{0x00, 0x01, 0x02, 0x04, 0x06, 0x08, 0x11, 0x40, 0x45, 0xFF};
  for (uint8_t b : kBoardMac) own.push_back(b);
  for (uint32_t v : {uint32_t{BOARD_IP_ADDRESS}, uint32_t{BOARD_GATEWAY}, uint32_t{BOARD_NET_MASK}})
    for (int s = 24; s >= 0; s -= 8) own.push_back(static_cast<uint8_t>(v >> s));
  own.push_back(static_cast<uint8_t>(BOARD_UDP_PORT >> 8));
  own.push_back(static_cast<uint8_t>(BOARD_UDP_PORT & 0xFF));
  for (int b = 0x21; b <= 0x7E; b++)
    if (b != '.' && std::find(own.begin(), own.end(), b) == own.end()) g->candidates.push_back(static_cast<uint8_t>(b));

  g->target = sim::MakeNativeTarget(config);
  board::Board& b = g->target->Board();
  b.SetEthernetSink([](Cycles, const uint8_t* frame, size_t length) {
    g->totals.frames_out++;
    CheckSentFrame(frame, length);
    g->frames_out.emplace_back(frame, frame + length);
  });
  b.SetSerialSink([](Cycles, uint8_t byte) { OnSerial(byte); });
  // The main loop has begun when the receive ring is polled after the IP
  // layer exists. The trace costs time on every access, so it ends there.
  b.SetRegisterTrace([](Cycles, uint32_t address, const char*, bool write, uint32_t) {
    if (address == kRxProduceIndex && !write && g->ip != nullptr) g->main_loop = true;
  });

  const Cycles limit = board::CyclesFromMillis(60'000);
  while (!g->main_loop) {
    if (g->target->Faulted()) Fail("the firmware faulted during start-up: %s", g->target->FaultReport().c_str());
    if (b.Now() > limit) Fail("the firmware did not reach its main loop");
    g->target->RunUntil(b.Now() + board::CyclesFromMillis(10));
  }
  b.SetRegisterTrace(nullptr);
  Settle(board::CyclesFromMillis(10'000));
  ForbidFixedPairs();
  ClearOutput();
}

board::Board& Rig::Board() { return g->target->Board(); }
sim::Target& Rig::Target() { return *g->target; }
struct _IPLayerInstanceRec* Rig::IPLayer() { return g->ip; }
Cycles Rig::Now() { return g->target->Board().Now(); }
const Totals& Rig::GetTotals() const { return g->totals; }
const std::vector<std::vector<uint8_t>>& Rig::FramesOut() const { return g->frames_out; }
const std::string& Rig::SerialOut() const { return g->serial_out; }

void Rig::ClearOutput() {
  g->frames_out.clear();
  g->serial_out.clear();
  g->serial_prev = -1;
}

void Rig::Inject(const uint8_t* frame, size_t length) {
  g->totals.frames_in++;
  Board().EthernetReceive(frame, length);
}

void Rig::Type(const uint8_t* bytes, size_t length) {
  g->totals.serial_in += length;
  Board().SerialReceive(bytes, length);
}

void Rig::RunFor(Cycles span) {
  g->target->RunUntil(Now() + span);
  if (g->target->Faulted()) Fail("the firmware faulted: %s", g->target->FaultReport().c_str());
}

namespace {

bool Parked(int slot) {
  const SendQueueElementRecT* queue = IPSendQueueView();
  for (int i = 0; i < SendQueueSize; i++)
    if (queue[i].Frame == g->pool->FrameBuffer[slot]) return true;
  return false;
}

bool SendQueueEmpty() {
  const SendQueueElementRecT* queue = IPSendQueueView();
  for (int i = 0; i < SendQueueSize; i++)
    if (queue[i].Frame != NIL) return false;
  return true;
}

bool Idle(board::Board& b) {
  // A run can end between two bus accesses of the firmware: in the middle of
  // a send the controller buffer is half written, and a canary laid now
  // would go out as the frame's first words.
  if (g->sending) return false;
  if (b.SerialReceivePending() != 0) return false;
  if (UART0InpBuffer.RdDataPointer != UART0InpBuffer.WrDataPointer) return false;
  if (UART0OutBuffer.BusyStatus != 0 || UART0OutBuffer.RdDataPointer != UART0OutBuffer.WrDataPointer) return false;
  // Frames still on the wire are yet to come.
  if (b.EthernetReceiveDone() != 0) return false;
  // Reading the ring indexes has no side effect on the controller.
  if (b.Read(kRxProduceIndex) != b.Read(kRxConsumeIndex)) return false;
  // A frame still on the wire is read from its buffer until it is out: the
  // next input's canary must not be laid over it.
  if (b.Read(kTxProduceIndex) != b.Read(kTxConsumeIndex)) return false;
  for (int i = 0; i < PoolSize; i++)
    if (g->handed_out[i] && !Parked(i)) return false;
  const SysTimeInstanceRecType* timers = GetSysTimeInstance();
  for (int i = 0; i < TimerQueueTableSize; i++)
    if (timers->TimeQueueStatus[i] != 0) return false;
  return true;
}

// Board time the firmware needs at least before it can be idle: characters
// still to arrive and still to leave go one per character time, and armed
// timers run to their alarm tick (the present tick may end at once).
Cycles LeastWait(board::Board& b) {
  Cycles wait = 0;
  const size_t arriving = b.SerialReceivePending();
  if (arriving > 1) wait = (arriving - 1) * CharTime();
  const size_t leaving = (UART0OutBuffer.WrDataPointer - UART0OutBuffer.RdDataPointer + OutSerialBuffSize) % OutSerialBuffSize;
  if (leaving > 1) wait = std::max(wait, (leaving - 1) * CharTime());
  const SysTimeInstanceRecType* timers = GetSysTimeInstance();
  for (int i = 0; i < TimerQueueTableSize; i++) {
    if (timers->TimeQueueStatus[i] == 0) continue;
    const ULONG left = timers->TimeQueue[i].BellTime - timers->GeneralTimerConter;
    if (left > 1 && left < 0x80000000u) wait = std::max(wait, Cycles{left - 1} * kTick);
  }
  return wait;
}

}  // namespace

void Rig::Settle(Cycles limit) {
  const Cycles deadline = Now() + limit;
  for (;;) {
    if (Idle(Board())) {
      // The last character may still be on its way out. Every print is two
      // characters or more, and once the output ring is drained all but the
      // last have left: with no character out, nothing was printed.
      if (g->serial_out.empty()) return;
      RunFor(3 * CharTime());
      if (Idle(Board())) return;
      continue;
    }
    if (Now() >= deadline) {
      Fail("the firmware did not settle: serial pending %zu, in ring %u/%u, out ring %u/%u busy %u, receive ring "
           "%u/%u",
           Board().SerialReceivePending(), UART0InpBuffer.RdDataPointer, UART0InpBuffer.WrDataPointer,
           UART0OutBuffer.RdDataPointer, UART0OutBuffer.WrDataPointer, UART0OutBuffer.BusyStatus,
           Board().Read(kRxProduceIndex), Board().Read(kRxConsumeIndex));
    }
    // Only a board event can end the wait (the firmware in between runs
    // until it waits again), and not before what is under way is done: on
    // to the later of the two. Running past the moment the firmware became
    // idle changes nothing, all input having been played.
    const Cycles next = std::min(std::max(Board().NextEventTime(), Now() + LeastWait(Board())), deadline);
    RunFor(next > Now() ? next - Now() : 1);
  }
}

void Rig::CheckPool(bool allow_parked) {
  for (int i = 0; i < PoolSize; i++) {
    if (g->pool->FrameBuffer[i] != reinterpret_cast<const OSFrameRecT*>(&g->pool->BufferBody[i]))
      Fail("pool slot %d no longer points at its buffer", i);
    const bool busy = g->pool->BusyFlag[i] != 0;
    if (busy != g->handed_out[i]) Fail("pool slot %d busy %d but handed out %d", i, busy, g->handed_out[i]);
    if (busy && !(allow_parked && Parked(i))) Fail("pool slot %d still in use after the input", i);
  }
}

void Rig::CheckSendQueue() {
  const SendQueueElementRecT* queue = IPSendQueueView();
  int parked = 0;
  for (int i = 0; i < SendQueueSize; i++) {
    if (queue[i].Frame == NIL) continue;
    if (++parked > SendQMaxParked) Fail("more than %u frames parked", SendQMaxParked);
    const int slot = SlotOf(queue[i].Frame);
    if (slot < 0 || g->pool->BusyFlag[slot] == 0) Fail("send queue slot %d holds no live pool frame", i);
    if (queue[i].LifeTime > SendQMaxLifeTime) Fail("send queue slot %d has lifetime %u", i, queue[i].LifeTime);
    if (queue[i].Frame->Length > EthMaxFrameSzie) Fail("send queue slot %d frame Length %u", i, queue[i].Frame->Length);
    for (int j = i + 1; j < SendQueueSize; j++)
      if (queue[j].Frame == queue[i].Frame) Fail("send queue slots %d and %d hold one frame", i, j);
  }
}

void Rig::CheckArpTable() {
  const ARPTableElementRecT* table = g->ip->ARPTable;
  for (int i = 0; i < ARPTableSize; i++) {
    if (table[i].ValidElement == 0) continue;
    if (table[i].LifeTime > StandardLifeTime) Fail("ARP entry %d has lifetime %u", i, table[i].LifeTime);
    for (int j = i + 1; j < ARPTableSize; j++)
      if (table[j].ValidElement != 0 && table[j].IPAddress == table[i].IPAddress)
        Fail("ARP entries %d and %d both hold %08x", i, j, table[i].IPAddress);
  }
}

void Rig::ExpireParked() {
  if (SendQueueEmpty()) return;
  g->totals.parked_expired++;
  // Every lifetime left is at most 24 time events, and with nothing else to
  // do the firmware takes each event as it comes (events merge only while
  // the main loop is held up, for instance by a long print). A frame with
  // k events left is gone after k events, the first of which comes within
  // one period: the run goes straight to the (k-1)-th period's end, then on
  // in short steps.
  unsigned left = 0;
  const SendQueueElementRecT* queue = IPSendQueueView();
  for (int i = 0; i < SendQueueSize; i++)
    if (queue[i].Frame != NIL && queue[i].LifeTime > left) left = queue[i].LifeTime;
  const Cycles deadline = Now() + (SendQMaxLifeTime + 2) * kIpTimeEvent;
  if (left > 1) RunFor((left - 1) * kIpTimeEvent);
  while (!SendQueueEmpty()) {
    CheckSendQueue();
    if (Now() > deadline) Fail("parked frames outlive their lifetime");
    RunFor(board::CyclesFromMillis(50));
  }
  Settle(board::CyclesFromMillis(10'000));
}

namespace {

// The canary: two bytes that no input bytes and no fixed text can put next
// to each other, laid alternately over every free frame buffer. A pair
// stays as long as the inputs allow it, so that only what an input used
// needs laying again: a pool slot takes it when it is released, and a
// controller buffer whose first bytes are no longer the pattern (a frame
// was stored or built there; frames start at the buffer's first byte) is
// laid anew here. A new pair is laid everywhere.
void LayCanary(const std::vector<Record>& records) {
  std::vector<uint16_t> added;  // pairs this input forbids beyond the fixed ones
  auto forbid = [&added](const uint8_t* p, size_t n) {
    for (size_t i = 1; i < n; i++) {
      const uint16_t pair = static_cast<uint16_t>((p[i - 1] << 8) | p[i]);
      if (!g->forbidden[pair]) {
        g->forbidden[pair] = true;
        added.push_back(pair);
      }
    }
  };
  std::vector<uint8_t> serial;
  for (const Record& r : records) {
    if (r.kind == Record::Kind::kFrame) forbid(r.bytes.data(), r.bytes.size());
    if (r.kind == Record::Kind::kSerial) serial.insert(serial.end(), r.bytes.begin(), r.bytes.end());
  }
  forbid(serial.data(), serial.size());
  const bool keep = g->canary_on && !Forbidden(g->c1, g->c2);
  if (!keep) {
    // Frames parked by earlier inputs go out later: a new pair must not be
    // in them either (a kept one was not in the inputs they came from).
    const SendQueueElementRecT* queue = IPSendQueueView();
    for (int i = 0; i < SendQueueSize; i++)
      if (queue[i].Frame != NIL) forbid(queue[i].Frame->Data, queue[i].Frame->Length);
    const size_t n = g->candidates.size();
    g->canary_on = false;
    for (size_t k = 0; k < n * n && !g->canary_on; k++) {
      const uint8_t a = g->candidates[(g->totals.inputs + k / n) % n];
      const uint8_t b = g->candidates[(g->totals.inputs * 3 + k) % n];
      if (a != b && !Forbidden(a, b)) {
        g->c1 = a;
        g->c2 = b;
        g->canary_on = true;
      }
    }
  }
  for (uint16_t pair : added) g->forbidden[pair] = false;
  if (!g->canary_on) Fail("no canary pair is left for this input");
  g->totals.canary_changes += keep ? 0 : 1;
  if (!keep) {
    for (int i = 0; i < PoolSize; i++)
      if (!g->handed_out[i]) Retire(i);
  }
  uint8_t* buffers = g->target->Board().EthernetRam() + kEthRamRxBuffers;
  const uint8_t pattern[8] = {g->c1, g->c2, g->c1, g->c2, g->c1, g->c2, g->c1, g->c2};
  for (size_t at = 0; at < kEthRamBuffersEnd - kEthRamRxBuffers; at += EthMaxFrameSzie) {
    if (keep && std::memcmp(buffers + at, pattern, sizeof pattern) == 0) continue;
    FillCanary(buffers + at, EthMaxFrameSzie);
    g->totals.buffers_laid++;
  }
}

}  // namespace

void Rig::RunInput(const std::vector<Record>& records) {
  const Cycles start = Now();
  ClearOutput();
  LayCanary(records);
  // Each input starts with no neighbours known.
  DelARPTable(g->ip);

  for (const Record& r : records) {
    switch (r.kind) {
      case Record::Kind::kFrame:
        Inject(r.bytes.data(), r.bytes.size());
        break;
      case Record::Kind::kSerial:
        Type(r.bytes.data(), r.bytes.size());
        break;
      case Record::Kind::kAdvance:
        RunFor(r.span);
        break;
    }
  }
  // The longest an input can keep the firmware busy: three full-size
  // datagrams to print and 32 records of serial input at line rate.
  Settle(board::CyclesFromMillis(30'000));
  CheckPool(true);
  CheckSendQueue();
  CheckArpTable();
  // Parked frames may outlast the input; they are checked at every input
  // and run out of time now and then, and when they start to fill the pool.
  int parked = 0;
  for (int i = 0; i < PoolSize; i++) parked += g->handed_out[i] ? 1 : 0;
  if (parked >= 4 || g->totals.inputs % 64 == 63) {
    ExpireParked();
    CheckPool(false);
  }
  g->totals.inputs++;
  if (std::getenv("ZORILAN_FUZZ_VERBOSE") != nullptr)
    std::fprintf(stderr, "  input %llu: %.1f ms of board time, %zu frame(s) out, %zu serial byte(s)\n",
                 (unsigned long long)g->totals.inputs, (Now() - start) / 48'000.0, g->frames_out.size(),
                 g->serial_out.size());
}

}  // namespace fuzzrig
