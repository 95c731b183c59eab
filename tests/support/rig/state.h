// Internal to the robustness rig: the state it keeps on the firmware it
// watches, shared by its parts (rig.cpp: running and settling; watch.cpp:
// the interface record's services under watch; canary.cpp: the stale-byte
// canary; sent.cpp: the checks on what leaves the board).
#pragma once

#include <array>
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

struct Rig::State {
  std::unique_ptr<sim::Target> target;
  PtrIPLayerInstanceRecT ip = nullptr;
  const FramePoolRecT* pool = nullptr;

  // The interface record's services as the IP layer installed them.
  AllocFrameMemoryProcT real_alloc = nullptr;
  DeallocFrameMemoryProcT real_dealloc = nullptr;
  FrameServiceProcT real_process = nullptr;
  SendFrameServiceProcT real_send = nullptr;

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

}  // namespace fuzzrig
