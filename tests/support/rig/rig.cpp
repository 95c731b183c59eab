#include "tests/support/rig/rig.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "drivers/uart0.h"
#include "net/arpservice.h"
#include "sim/native/machine.h"
#include "tests/support/rig/state.h"
#include "tests/support/wire.h"
#include "util/systime.h"

namespace fuzzrig {

namespace {

Cycles CharTime() { return wire::CharCycles(BOARD_BAUD_RATE); }

}  // namespace

[[noreturn]] void Fail(const char* format, ...) {
  std::fputs("\n*** robustness rig: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  if (g != nullptr && g->target)
    std::fprintf(stderr, "\n*** at board time %llu cycles", (unsigned long long)g->target->Board().Now());
  std::fputs("\n", stderr);
  std::fflush(stderr);
  std::abort();
}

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
  // Inputs print a character at a time, and every character ends a wait
  // that the idle proof must prove anew: with the frame memory's unchanged
  // pages guarded it compares the few kilobytes that change instead of all,
  // and a known wait is proved a pass sooner.
  sim::native::Machine::Current()->ProveFast();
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
  StartLedger();
}

board::Board& Rig::Board() { return g->target->Board(); }
sim::Target& Rig::Target() { return *g->target; }
struct _IPLayerInstanceRec* Rig::IPLayer() {
  return g->ip;
}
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
  LedgerOffered(frame, length);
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
  const size_t leaving = (UART0OutBuffer.WrDataPointer - UART0OutBuffer.RdDataPointer + OutSerialBuffSize) %
                         OutSerialBuffSize;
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
      // last have left: with no character out, nothing was printed; with
      // the ledger on, none is on its way unless a line or message is
      // still incomplete.
      if (g->ledger.on ? g->ledger.item.empty() : g->serial_out.empty()) {
        ReconcileLedger();
        return;
      }
      RunFor(3 * CharTime());
      if (Idle(Board())) {
        ReconcileLedger();
        return;
      }
      continue;
    }
    if (Now() >= deadline) {
      Fail(
          "the firmware did not settle: serial pending %zu, in ring %u/%u, out ring %u/%u busy %u, receive ring "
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

void Rig::RunInput(const std::vector<Record>& records) {
  const Cycles start = Now();
  ClearOutput();
  LayCanary(records);
  // Each input starts with no neighbours known.
  DelARPTable(g->ip);

  for (const Record& r : records) {
    switch (r.kind) {
      case Record::Kind::kFrame: Inject(r.bytes.data(), r.bytes.size()); break;
      case Record::Kind::kSerial: Type(r.bytes.data(), r.bytes.size()); break;
      case Record::Kind::kAdvance: RunFor(r.span); break;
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
