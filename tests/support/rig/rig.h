// The robustness rig: the whole firmware booted once on the native target,
// with the frame memory under watch. Fuzz harnesses, the corpus replay and
// the soak feed it frames, serial bytes and time, and it checks after every
// input that the firmware holds:
//
//  - every pool frame is free again, or parked in the send queue, and parked
//    frames expire within their lifetime;
//  - a frame is handed out, received and released exactly once;
//  - nothing reads a received frame beyond its Length (ASan poison on the
//    rest of the slot from the moment the driver hands the frame over);
//  - no frame on the wire and no serial byte carries bytes the firmware did
//    not put there itself: free slots and the controller's buffers are
//    filled with a canary pattern, renewed whenever a frame is released, and
//    the pattern is one the input cannot produce;
//  - every frame the board sends is a well-formed ARP, ICMP echo reply or
//    UDP datagram from the board, padded with zero bytes;
//  - the ARP table and the send queue are consistent;
//  - no frame goes to a group address but an ARP request (so no reply to a
//    group source);
//  - every datagram for the bridge that the controller stores is printed
//    whole, in arrival order, or counted where it was lost (the driver's
//    counters, the serial output's no-room counter); every frame it stores
//    is one the driver accounts for; the serial line carries nothing but
//    those lines and the firmware's messages, whole;
//  - no ARP frame pushes the entry of a next hop in use (the gateway, the
//    client's next hop, a parked frame's) out of the neighbour table;
//  - the firmware settles (no hang) and never faults.
//
// A violation prints what was found and aborts, which libFuzzer and ctest
// both report as a failure. With ZORILAN_FUZZ_VERBOSE set in the
// environment, each input's board time and output are printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "sim/common/target.h"

struct _IPLayerInstanceRec;

namespace fuzzrig {

using board::Cycles;

struct Record {
  enum class Kind { kFrame, kSerial, kAdvance };
  Kind kind = Kind::kFrame;
  std::vector<uint8_t> bytes;  // frame or serial characters
  Cycles span = 0;             // board time to run for kAdvance
};

// What the rig saw, summed over all inputs.
struct Totals {
  uint64_t inputs = 0;
  uint64_t frames_in = 0;              // frames offered to the controller
  uint64_t frames_out = 0;             // frames the board transmitted
  uint64_t serial_in = 0;              // characters put on RXD0
  uint64_t serial_out = 0;             // characters that left TXD0
  uint64_t parked_expired = 0;         // inputs after which parked frames had to expire
  uint64_t canary_changes = 0;         // inputs that needed a new canary pair (laid everywhere)
  uint64_t buffers_laid = 0;           // controller buffers laid with the canary
  uint64_t datagrams_in = 0;           // datagrams for the bridge offered to the controller
  uint64_t datagrams_printed = 0;      // of them, printed whole
  uint64_t datagrams_not_printed = 0;  // of them, counted as dropped for want of room in the output ring
};

[[noreturn]] void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

class Rig {
 public:
  // The process's one rig; boots the firmware on the first call (the board
  // configuration of later calls is ignored).
  static Rig& Get(const board::BoardConfig& config = {});

  board::Board& Board();
  sim::Target& Target();
  struct _IPLayerInstanceRec* IPLayer();
  Cycles Now();

  // One whole input: chooses and lays the canary, empties the ARP table,
  // plays the records, settles and checks. Frames parked in the send queue
  // may outlast an input (their age is checked every time); every 64th
  // input, or when they hold half the pool, the rig runs them out.
  void RunInput(const std::vector<Record>& records);

  // Pieces of RunInput for drivers that pace the firmware themselves (soak).
  void Inject(const uint8_t* frame, size_t length);
  void Type(const uint8_t* bytes, size_t length);
  void RunFor(Cycles span);
  // Runs until the firmware is idle: every offered frame taken or dropped,
  // serial input taken, output drained, no timer pending, no frame held
  // outside the send queue. Fails when that does not happen within `limit`,
  // and when the datagrams since the last idle moment do not add up.
  void Settle(Cycles limit);
  // Runs until the send queue is empty; fails as soon as a parked frame
  // outlives its lifetime.
  void ExpireParked();

  // Consistency checks on the firmware's state; call while it is idle.
  void CheckPool(bool allow_parked);
  void CheckSendQueue();
  void CheckArpTable();

  const Totals& GetTotals() const;
  // Frames and serial output of the present input (cleared by RunInput).
  const std::vector<std::vector<uint8_t>>& FramesOut() const;
  const std::string& SerialOut() const;
  void ClearOutput();

  struct State;

 private:
  explicit Rig(const board::BoardConfig& config);
  std::unique_ptr<State> state_;
};

}  // namespace fuzzrig
