// Internal to the robustness rig: the state it keeps on the firmware it
// watches, shared by its parts (rig.cpp: running and settling; watch.cpp:
// the interface record's services under watch; canary.cpp: the stale-byte
// canary; sent.cpp: the checks on what leaves the board; ledger.cpp: the
// datagrams for the bridge from the wire to the serial line; neighbours.cpp:
// the neighbour entries in use).
#pragma once

#include <array>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "board/emac.h"
#include "boardconfig.h"
#include "drivers/emac_priv.h"
#include "frames/ipmemservice.h"
#include "net/ipservice.h"
#include "tests/support/rig/rig.h"

namespace fuzzrig {

constexpr uint32_t kRxConsumeIndex = board::kEmacBase + board::kEmacRxConsumeIndex;
constexpr uint32_t kRxProduceIndex = board::kEmacBase + board::kEmacRxProduceIndex;
constexpr uint32_t kTxProduceIndex = board::kEmacBase + board::kEmacTxProduceIndex;
constexpr uint32_t kTxConsumeIndex = board::kEmacBase + board::kEmacTxConsumeIndex;
constexpr Cycles kTick = 230'400;  // Timer0 period, 4.8 ms
constexpr Cycles kIpTimeEvent = 100 * kTick;
constexpr size_t kEthRamRxBuffers = RxBufferBaseAdr - EthernetRAMBase;
constexpr size_t kEthRamTxBuffers = TxBufferBaseAdr - EthernetRAMBase;

inline const std::array<uint8_t, 6> kBoardMac{BOARD_MAC_ADDRESS};

inline uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// A unicast address a single host can have: not 0.0.0.0, loopback,
// multicast, class E, a broadcast or the board's own. The board sends to
// no other, and takes a datagram from no other.
inline bool SingleHostAddress(uint32_t address) {
  const uint32_t subnet_broadcast = BOARD_IP_ADDRESS | ~uint32_t{BOARD_NET_MASK};
  return address != 0 && (address >> 24) != 127 && address < 0xE0000000u && address != subnet_broadcast &&
         address != BOARD_IP_ADDRESS;
}

// The datagram ledger (ledger.cpp). Between two moments the firmware is
// idle it follows the datagrams for the bridge: offered to the controller,
// handed to the stack by the driver, printed; at the idle moment it
// reconciles them with the counters of the controller, the driver and the
// serial output, as they stood at the moment before.
struct Ledger {
  bool on = false;
  uint64_t offered = 0;             // datagrams for the bridge offered to the controller
  uint64_t handed = 0;              // of them, handed to the stack by the driver
  uint64_t skipped = 0;             // handed over, then passed over by a later printed line
  std::deque<std::string> pending;  // lines of the datagrams handed over, not yet printed
  std::string item;                 // serial output of the line or message under way
  board::Stats controller{};        // the controller's counters at the last idle moment
  EMACDropCountersRecT driver{};    // the driver's
  ULONG dropped_lines = 0;          // UART0OutDrops.DroppedLines
  // The bridge's client as the datagrams handed over so far make it
  // (the source of the latest one from a port other than 0), and as it was
  // when the frame in each pool slot was handed over: the stack serves its
  // frames in that order.
  uint32_t client = 0;
  std::array<uint32_t, PoolSize> client_at{};
};

struct Rig::State {
  std::unique_ptr<sim::Target> target;
  PtrIPLayerInstanceRecT ip = nullptr;
  const FramePoolRecT* pool = nullptr;

  // The interface record's services as the IP layer installed them.
  AllocFrameMemoryProcT real_alloc = nullptr;
  DeallocFrameMemoryProcT real_dealloc = nullptr;
  FrameServiceProcT real_process = nullptr;
  SendFrameServiceProcT real_send = nullptr;
  JudgeFrameServiceProcT real_judge = nullptr;
  // The IP layer's ARP service (the only place neighbours are learned).
  ProcessPackedServiceProcT real_arp = nullptr;

  std::array<bool, PoolSize> handed_out{};                    // by the pool, through the interface record
  std::array<bool, PoolSize> received{};                      // handed to the stack by the driver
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
  Ledger ledger;
};

// The process's one rig state (the rig is a singleton: the firmware it
// watches is a process's global state too).
extern Rig::State* g;

// Pool slot of `frame`, or -1 when it is none of the pool's frames.
int SlotOf(const OSFrameRecT* frame);
// Fills n bytes with the present canary pair, alternating from `phase`.
void FillCanary(uint8_t* p, size_t n, size_t phase = 0);
// A free slot holds the canary and may not be touched at all.
void Retire(int slot);
// Forbids the banner and the fixed texts as canary pairs (after start-up).
void ForbidFixedPairs();
// Chooses (or keeps) the canary for an input and lays it over free memory.
void LayCanary(const std::vector<Record>& records);
// Checks every frame the board sends and every serial character.
void CheckSentFrame(const uint8_t* p, size_t n);
void OnSerial(uint8_t byte);

// Texts the firmware prints of its own besides the datagrams' lines, after start-up.
extern const char* const kFixedTexts[2];

// The ledger: starts counting (once the firmware is in its main loop), and
// sees each frame offered, each frame the driver hands over, each verdict
// of the receive filter and each serial character; reconciles while the
// firmware is idle.
void StartLedger();
void LedgerOffered(const uint8_t* frame, size_t length);
void LedgerHandedOver(int slot, const OSFrameRecT* frame);
FrameVerdict WatchJudge(const UCHAR* Head, ULONG Length);
void LedgerSerial(uint8_t byte);
void ReconcileLedger();

// The ARP service under watch: no ARP frame pushes a next hop in use out of
// the neighbour table.
void WatchArp(PtrIPLayerInstanceRecT IPLayerInstance, PtrOSFrameRecT Frame);

}  // namespace fuzzrig
