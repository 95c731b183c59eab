// The cycle model of zorilan-emu (EmuOptions::timing = kCycles): what the
// ARM7TDMI takes for each translated block, by instruction class
// (instrcost.h), plus the wait states of the memories it fetches from and
// the buses it reaches. No unicorn here: the core (core.h) asks at each
// block, at each exception entry and at each peripheral access, and runs a
// code hook only on the few instructions whose cost the run decides.
//
// Where a block's cost is decided:
//   - when it starts: every instruction's cycles as decoded (a conditional
//     one counted as failing, 1S), one fetch each with the fetch memory's
//     sequential wait, and the loads from fixed addresses (the literal
//     pool), in their order, through the MAM's data buffer;
//   - when the next block starts: whether a conditional PC write at its end
//     was taken (the next block is not its fall-through) and the refill's
//     two fetches at the target (non-sequential through the MAM's buffers,
//     then sequential);
//   - by a code hook as it runs: a conditional instruction whose cost when
//     it runs differs from 1S (loads, stores, multiplies, register shifts,
//     a conditional literal load) and every multiply (m from the
//     multiplier's value);
//   - at the access: the wait states of a peripheral register (AHB or APB)
//     and of the Ethernet RAM.
//
// The MAM (MAMCR, MAMTIM as the firmware set them): a flash access it does
// not serve from a buffer takes MAMTIM cycles in place of the one of an S or
// N cycle (MAMTIM - 1 wait states).
//   MAMCR = 0: every flash fetch and data read waits.
//   MAMCR = 1: sequential fetches come from the prefetch buffer (no wait);
//     every non-sequential fetch and every data read waits.
//   MAMCR = 2: sequential fetches as with 1; a non-sequential fetch waits
//     unless its 128-bit line is the prefetch line (the line of the last
//     fetch), the line after it (being prefetched) or the branch trail line
//     (the line the last non-sequential fetch that waited brought in); a
//     data read waits unless its line is in the data buffer (the line the
//     last data read that waited brought in).
//   A write to MAMCR or MAMTIM empties the buffers. A sequential fetch that
//   moves into the next line is taken as prefetched in time (four 1-cycle
//   ARM instructions cover a fetch of up to four cycles).
// SRAM has no wait state. Not modelled: a data read of flash cancelling the
// prefetch, AHB contention with the Ethernet DMA, loads of flash through a
// register other than PC (charged as SRAM: the core does not see them), a
// conditional PC write to its own fall-through (counted as not taken), the
// data buffer's state when a block is cut short (as the block's literal
// loads left it).
#pragma once

#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "board/addressmap.h"
#include "sim/emu/emulator.h"

namespace sim::emu {

// An instruction whose cost only its run can tell.
struct CostRule {
  uint32_t address = 0;
  bool conditional = false;  // adds `delta` (and the rest) only when its condition passes
  uint8_t cond = 0xE;
  uint8_t delta = 0;  // cycles when it runs beyond the 1S of a failed condition
  bool multiply = false;
  bool unsigned_long = false;
  uint8_t mul_reg = 0;  // register holding the multiplier
  bool literal = false;
  uint32_t literal_address = 0;
};

// How a block hands over to the next.
enum class BlockExit : uint8_t {
  kNone,         // falls through (or the next start is not a jump of its own)
  kAlways,       // ends in a PC write that always happens
  kConditional,  // ends in a conditional PC write: taken when the next block is not the fall-through
};

struct CostBlock {
  uint32_t key = 0;  // address, bit 0 set for Thumb
  uint32_t bytes = 0;
  uint32_t end = 0;    // the fall-through
  uint16_t count = 0;  // instructions
  bool flash = false;  // fetched from flash (else SRAM: no wait)
  BlockExit exit = BlockExit::kNone;
  uint8_t exit_delta = 0;      // a taken conditional PC write's cycles beyond 1S
  uint32_t base = 0;           // the instructions' cycles as charged at the start
  uint32_t last_line = 0;      // the line of the block's last fetch (prefetch two ahead)
  bool installed = false;      // its hooks are in place
  std::vector<uint8_t> costs;  // per instruction, as in `base`
  struct Literal {
    uint16_t index;
    uint32_t address;
  };
  std::vector<Literal> literals;  // unconditional loads from fixed addresses, in order
  std::vector<CostRule> hooks;
  std::vector<uint32_t> code;  // the words decoded, kept for blocks outside flash
};

class CycleModel {
 public:
  // `flash` and `sram` are the core's memories, read when a block is decoded.
  CycleModel(const WaitStates& waits, const uint8_t* flash, const uint8_t* sram);

  // MAMCR and MAMTIM as the system control block holds them; empties the buffers.
  void SetMam(uint32_t mamcr, uint32_t mamtim);
  // The buffers empty, the next block reached as from reset.
  void Reset();
  // Code changed (a debugger wrote flash): every decoded block is dropped.
  void Forget();

  // A block starts at `address`: the cycles of how it was reached (the
  // previous block's exit). Calling it again for the same start adds nothing.
  // (This and the next two run at every block: kept inline.)
  uint64_t Enter(uint32_t address) {
    uint64_t cost = 0;
    if (exit_ != BlockExit::kNone && (exit_ == BlockExit::kAlways || address != next_)) {
      if (exit_ == BlockExit::kConditional) cost = exit_delta_;
      cost += NonSequentialWait(address) + SequentialWait(InFlash(address));
    }
    exit_ = BlockExit::kNone;
    next_ = address;
    return cost;
  }
  // The block of `bytes` at `address`, decoded on first use; nullptr where
  // the core cannot run code.
  CostBlock* Find(uint32_t address, uint32_t bytes, bool thumb) {
    CostBlock* slot = front_[(address >> 1) & (kFront - 1)];
    if (slot != nullptr && slot->key == (address | (thumb ? 1u : 0u)) && slot->bytes == bytes && slot->code.empty()) {
      return slot;
    }
    return FindSlow(address, bytes, thumb);
  }
  // The block runs: its cycles as decided at its start.
  uint64_t Charge(const CostBlock& b) {
    uint64_t cost = b.base + uint64_t{b.count} * SequentialWait(b.flash);
    if (!b.literals.empty()) cost += ChargeLiterals(b);
    next_ = b.end;
    exit_ = b.exit;
    exit_delta_ = b.exit_delta;
    prefetch_ = b.last_line;
    return cost;
  }
  // What Charge counted for the first `k` instructions only.
  uint64_t Prefix(const CostBlock& b, unsigned k) const;
  // The block stopped in front of instruction `k` (an interrupt, a fault, a
  // debugger): the next block is reached from there.
  void Cut(const CostBlock& b, unsigned k);
  // The cycles of an exception entry (2S+1N and the fetches at the vector)
  // with `resume` the next instruction in the pipeline; the vector's block
  // is then reached as a continuation.
  uint64_t Exception(uint32_t resume, unsigned instruction_size, uint32_t vector);
  // The cycles a hooked instruction adds as it runs, with CPSR and the
  // multiplier register's value then.
  uint64_t Hook(const CostRule& h, uint32_t cpsr, uint32_t multiplier);
  // Wait states of one access to `address` on the buses (Ethernet RAM, AHB
  // and APB registers; 0 elsewhere).
  unsigned BusWait(uint32_t address) const;
  // The buffers' state: a pass of a loop costs what the pass before cost
  // only when it starts with them as that pass did.
  uint64_t StateKey() const { return (uint64_t{trail_} << 32) | data_; }

 private:
  static constexpr uint32_t kNoLine = 0xFFFFFFFFu;
  static constexpr uint32_t Line(uint32_t address) { return address >> 4; }  // the MAM's 128-bit lines
  static bool InFlash(uint32_t address) { return address - board::kFlashBase < board::kFlashSize; }

  CostBlock* FindSlow(uint32_t address, uint32_t bytes, bool thumb);
  uint64_t ChargeLiterals(const CostBlock& b);
  static CostBlock Decode(uint32_t key, uint32_t address, uint32_t bytes, bool thumb,
                          const std::vector<uint32_t>& code);
  bool CodeAt(uint32_t address, uint32_t bytes, std::vector<uint32_t>* code) const;
  unsigned SequentialWait(bool flash) const { return flash && mode_ == 0 ? wait_ : 0; }
  unsigned NonSequentialWait(uint32_t address) {
    if (!InFlash(address)) return 0;
    const uint32_t line = Line(address);
    if (mode_ == 2 && (line == prefetch_ || line == prefetch_ + 1 || line == trail_)) return 0;
    trail_ = line;
    return wait_;
  }
  unsigned DataWait(uint32_t address);

  WaitStates waits_;
  const uint8_t* flash_;
  const uint8_t* sram_;
  unsigned mode_ = 0, wait_ = 0;  // MAMCR's mode, MAMTIM - 1
  uint32_t prefetch_ = kNoLine, trail_ = kNoLine, data_ = kNoLine;
  uint32_t next_ = 0;  // the fall-through of the last block charged
  BlockExit exit_ = BlockExit::kNone;
  uint8_t exit_delta_ = 0;
  std::vector<uint8_t> literal_waits_;  // what Charge counted per literal of the block

  std::unordered_map<uint32_t, CostBlock> blocks_;
  static constexpr size_t kFront = 4096;  // a direct-mapped look-up in front of the map
  std::array<CostBlock*, kFront> front_{};
};

}  // namespace sim::emu
