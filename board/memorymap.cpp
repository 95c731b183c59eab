// The peripheral map from the chip maker's user manual (the APB slot table
// and AHB map, UM 2.1) and the composition of the register blocks: each
// block's base with its table, which lives beside its model (timertable.h,
// uarttable.h, victable.h, sysregstable.h, emactable.h, wdttable.h) and gives every
// register the model decodes, with the bits the manual marks reserved.
// Registers not listed have no name and no rule (every bit may be written).
// From these the look-up tables every bus access goes through are built at
// compile time.
#include "board/memorymap.h"

#include <cstdio>
#include <iterator>

#include "board/emactable.h"
#include "board/sysregstable.h"
#include "board/timertable.h"
#include "board/uarttable.h"
#include "board/victable.h"
#include "board/wdttable.h"

namespace board {

namespace {

constexpr AddressRange Slot(uint32_t n) { return {kApbBase + n * kApbSlotSize, kApbSlotSize}; }

// APB: watchdog, timers 0 and 1, UART0, UART1, PWM1, I2C0, SPI, RTC, GPIO,
// pin connect block, SSP1, ADC, CAN (acceptance filter RAM and registers,
// common, CAN1, CAN2), I2C1, SSP0, DAC, timers 2 and 3, UART2, UART3, I2C2,
// battery RAM, I2S, SD/MMC, system control block. AHB: Ethernet
// controller, DMA controller, external memory controller (144-pin chips
// only), USB. The VIC.
// Hand-laid table, several slots per line:
// clang-format off
#define LPC23XX_RANGES(EMC)                                                                                  \
  Slot(0), Slot(1), Slot(2), Slot(3), Slot(4), Slot(6), Slot(7), Slot(8), Slot(9), Slot(10), Slot(11),      \
      Slot(12), Slot(13), Slot(14), Slot(15), Slot(16), Slot(17), Slot(18), Slot(23), Slot(26), Slot(27),   \
      Slot(28), Slot(29), Slot(30), Slot(31), Slot(32), Slot(33), Slot(34), Slot(35), Slot(127),            \
      {kEmacBase, kAhbBlockSize}, {kGpdmaBase, kAhbBlockSize}, EMC{kUsbBase, kAhbBlockSize}, {kVicBase, kVicSize}
#define NO_EMC
#define WITH_EMC {kEmcBase, kAhbBlockSize},
constexpr AddressRange kLpc2368[] = {LPC23XX_RANGES(NO_EMC)};
constexpr AddressRange kLpc2378[] = {LPC23XX_RANGES(WITH_EMC)};
#undef LPC23XX_RANGES
#undef NO_EMC
#undef WITH_EMC
// clang-format on

// Every block the models decode, at its base, with its register table.
struct RegisterBlock {
  uint32_t base;
  const RegisterInfo* registers;
  size_t count;
};
// clang-format off
#define BLOCK(base, table) {base, table, std::size(table)}
constexpr RegisterBlock kBlocks[] = {
    BLOCK(kTimer0Base, kTimer0Table), BLOCK(kTimer1Base, kTimer1Table), BLOCK(kUart0Base, kUart0Table),
    BLOCK(kPcbBase, kPcbTable),       BLOCK(kScbBase, kScbTable),       BLOCK(kEmacBase, kEmacTable),
    BLOCK(kEmcBase, kEmcTable),       BLOCK(kVicBase, kVicTable),       BLOCK(kWdtBase, kWdtTable),
};
#undef BLOCK
// clang-format on

constexpr bool Allows(Access access, bool write) { return access != (write ? Access::kReadOnly : Access::kWriteOnly); }

// Every peripheral range lies in one of two windows of 2 MB: the APB's
// slots from 0xE0000000 and, below the top of the address space, the AHB
// blocks and the VIC. Within a window a 16 KB block holds at most one
// register block, and the registers of each lie in its first 4 KB (the
// VIC's size), so a register is found by two table look-ups: the block by
// its 16 KB number, the register by its word in the block. The tables are
// built at compile time from the blocks above, and so is the map of the 4 KB
// pages each chip assigns; every bus access goes through both.
constexpr uint32_t kWindowSize = kApbSlots * kApbSlotSize, kWindowBlocks = kWindowSize / kApbSlotSize;
constexpr uint32_t kWindowBase[] = {kApbBase, kEmacBase};
constexpr uint32_t kDecodeSpan = kVicSize, kDecodeWords = kDecodeSpan / 4;
constexpr uint32_t kPage = 0x1000u, kWindowPages = kWindowSize / kPage;
static_assert(kWindowBase[1] + (kWindowSize - 1) == 0xFFFFFFFFu, "the second window ends at the top");

// The window of `address` (0 or 1), or -1 where no peripheral can be.
constexpr int Window(uint32_t address) {
  return address - kWindowBase[0] < kWindowSize ? 0 : address - kWindowBase[1] < kWindowSize ? 1 : -1;
}

struct DecodeTable {
  // Per window and 16 KB block: 1 + the index of the block in kBlocks, or 0.
  uint8_t block[2][kWindowBlocks] = {};
  // Per block, direction (0 read, 1 write) and word: 1 + the index of the
  // register in the block's table, or 0 where none decodes. Of the
  // registers at one offset the first that serves the direction, failing
  // that the first (a read-only register written, a write-only one read).
  uint8_t reg[std::size(kBlocks)][2][kDecodeWords] = {};
  bool well_formed = true;  // every block and register fits the tables

  constexpr DecodeTable() {
    for (size_t b = 0; b < std::size(kBlocks); ++b) {
      const RegisterBlock& k = kBlocks[b];
      const int w = Window(k.base);
      if (w < 0 || k.count >= 0xFF) {
        well_formed = false;
        continue;
      }
      uint8_t& slot = block[w][(k.base - kWindowBase[w]) / kApbSlotSize];
      if (slot != 0) well_formed = false;
      slot = static_cast<uint8_t>(b + 1);
      for (unsigned write = 0; write < 2; ++write) {
        for (int fallback = 0; fallback < 2; ++fallback) {
          for (size_t i = 0; i < k.count; ++i) {
            const RegisterInfo& r = k.registers[i];
            if (r.offset >= kDecodeSpan) {
              well_formed = false;
              continue;
            }
            uint8_t& e = reg[b][write][r.offset / 4];
            if (e == 0 && (fallback || Allows(r.access, write))) e = static_cast<uint8_t>(i + 1);
          }
        }
      }
    }
  }
};
constexpr DecodeTable kDecode;
static_assert(kDecode.well_formed, "a register block outside the decode tables");

// The 4 KB pages of both windows that a chip assigns, a bit each.
struct AssignedPages {
  uint64_t bits[2][kWindowPages / 64] = {};
  bool well_formed = true;  // every range is whole pages inside a window

  constexpr AssignedPages(const AddressRange* ranges, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const AddressRange& r = ranges[i];
      const int w = Window(r.base);
      if (w < 0 || r.base % kPage != 0 || r.size % kPage != 0 || r.size > kWindowSize - (r.base - kWindowBase[w])) {
        well_formed = false;
        continue;
      }
      for (uint32_t at = 0; at < r.size; at += kPage) {
        const uint32_t page = (r.base - kWindowBase[w] + at) / kPage;
        bits[w][page / 64] |= uint64_t{1} << (page % 64);
      }
    }
  }
  constexpr bool Has(uint32_t address) const {
    const int w = Window(address);
    if (w < 0) return false;
    const uint32_t page = (address - kWindowBase[w]) / kPage;
    return (bits[w][page / 64] >> (page % 64)) & 1;
  }
};
constexpr AssignedPages kPages2368(kLpc2368, std::size(kLpc2368)), kPages2378(kLpc2378, std::size(kLpc2378));
static_assert(kPages2368.well_formed && kPages2378.well_formed, "a peripheral range outside the page map");

}  // namespace

size_t PeripheralRanges(Chip chip, const AddressRange** ranges) {
  if (chip == Chip::kLPC2378) {
    *ranges = kLpc2378;
    return std::size(kLpc2378);
  }
  *ranges = kLpc2368;
  return std::size(kLpc2368);
}

bool PeripheralAssigned(Chip chip, uint32_t address) {
  return (chip == Chip::kLPC2378 ? kPages2378 : kPages2368).Has(address);
}

const RegisterInfo* FindRegister(uint32_t address, bool write) {
  if ((address & 3) != 0) return nullptr;
  const int w = Window(address);
  if (w < 0) return nullptr;
  const unsigned b = kDecode.block[w][(address - kWindowBase[w]) / kApbSlotSize];
  if (b == 0) return nullptr;
  const RegisterBlock& block = kBlocks[b - 1];
  const uint32_t offset = address - block.base;
  if (offset >= kDecodeSpan) return nullptr;
  const unsigned r = kDecode.reg[b - 1][write ? 1 : 0][offset / 4];
  return r == 0 ? nullptr : &block.registers[r - 1];
}

bool CheckAccess(Chip chip, GuestErrorLog& log, uint32_t address, bool assigned, const RegisterInfo* reg,
                 const char* name, bool write, uint32_t value) {
  const uint32_t a = address & ~3u;
  if (!assigned) {
    log.Report(address, nullptr,
               write ? "data abort: write to an unassigned address" : "data abort: read from an unassigned address");
    return false;
  }
  if (name == nullptr) {
    log.Report(address, nullptr,
               write ? "write to an address no register decodes" : "read from an address no register decodes");
  }
  if (reg == nullptr) return true;
  if (write && reg->access == Access::kReadOnly) log.Report(a, name, "write to a read-only register");
  if (!write && reg->access == Access::kWriteOnly) log.Report(a, name, "read of a write-only register");
  const bool reserved_here = reg->reserved_on == kAnyChip || reg->reserved_on == static_cast<uint8_t>(chip);
  if (write && reserved_here && (value & reg->reserved)) {
    char what[64];
    std::snprintf(what, sizeof what, "reserved bits 0x%08X written", static_cast<unsigned>(value & reg->reserved));
    log.Report(a, name, what);
  }
  return true;
}

const char* DivisorLatchName(uint32_t address) {
  for (const RegisterInfo& r : kUart0LatchTable) {
    if (address == kUart0Base + r.offset) return r.name;
  }
  return nullptr;
}

const char* Board::RegisterName(uint32_t address) { return RegisterName(address, false); }

const char* Board::RegisterName(uint32_t address, bool write) {
  const RegisterInfo* reg = FindRegister(address, write);
  return reg != nullptr ? reg->name : nullptr;
}

}  // namespace board
