// Peripheral map from the chip maker's user manual: the APB slot table and
// AHB map (UM 2.1). The registers themselves are listed by each model's
// table; registers a model does not list have no rule (every bit may be
// written) and no name.
#include "board/memorymap.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <vector>

#include "board/emac.h"
#include "board/sysregs.h"
#include "board/timer.h"
#include "board/uart.h"
#include "board/vic.h"

namespace board {

namespace {

constexpr AddressRange Slot(uint32_t n) { return {kApbBase + n * kApbSlotSize, kApbSlotSize}; }

// APB: watchdog, timers 0 and 1, UART0, UART1, PWM1, I2C0, SPI, RTC, GPIO,
// pin connect block, SSP1, ADC, CAN (acceptance filter RAM and registers,
// common, CAN1, CAN2), I2C1, SSP0, DAC, timers 2 and 3, UART2, UART3, I2C2,
// battery RAM, I2S, SD/MMC, system control block. AHB: Ethernet
// controller, DMA controller, external memory controller (144-pin chips
// only), USB. The VIC.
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

// The APB slots in use as a bit per slot, for the check on every access.
struct ApbSlots {
  uint64_t bits[2] = {0, 0};
  constexpr explicit ApbSlots(const AddressRange* ranges, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (ranges[i].base - kApbBase < kApbSlots * kApbSlotSize) {
        const uint32_t slot = (ranges[i].base - kApbBase) / kApbSlotSize;
        bits[slot / 64] |= uint64_t{1} << (slot % 64);
      }
    }
  }
  constexpr bool Has(uint32_t slot) const { return (bits[slot / 64] >> (slot % 64)) & 1; }
};
constexpr ApbSlots kApb2368(kLpc2368, std::size(kLpc2368)), kApb2378(kLpc2378, std::size(kLpc2378));

// Every block the models decode, with its register table.
struct RegisterBlock {
  uint32_t base;
  const RegisterTable* table;
};
const RegisterBlock kBlocks[] = {
    {kTimer0Base, &kTimer0Registers}, {kTimer1Base, &kTimer1Registers}, {kUart0Base, &kUart0Registers},
    {kPcbBase, &kPcbRegisters},       {kScbBase, &kScbRegisters},       {kEmacBase, &kEmacRegisters},
    {kEmcBase, &kEmcRegisters},       {kVicBase, &kVicRegisters},
};

struct Decoded {
  uint32_t address;
  const RegisterInfo* reg;
};

// Every register of every block by address (a stable sort keeps a read
// register ahead of the write one at the same address, in table order).
const std::vector<Decoded>& ByAddress() {
  static const std::vector<Decoded> all = [] {
    std::vector<Decoded> v;
    for (const RegisterBlock& b : kBlocks) {
      for (size_t i = 0; i < b.table->count; ++i) {
        const RegisterInfo& r = b.table->registers[i];
        v.push_back({b.base + r.offset, &r});
      }
    }
    std::stable_sort(v.begin(), v.end(), [](const Decoded& a, const Decoded& b) { return a.address < b.address; });
    return v;
  }();
  return all;
}

bool Allows(Access access, bool write) { return access != (write ? Access::kReadOnly : Access::kWriteOnly); }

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
  if (address - kApbBase < kApbSlots * kApbSlotSize) {
    return (chip == Chip::kLPC2378 ? kApb2378 : kApb2368).Has((address - kApbBase) / kApbSlotSize);
  }
  const AddressRange* ranges;
  size_t n = PeripheralRanges(chip, &ranges);
  for (size_t i = 0; i < n; ++i) {
    if (address - ranges[i].base < ranges[i].size) return true;
  }
  return false;
}

// Of the registers at one address, the first that serves the direction;
// failing that the first (a read-only register written, a write-only read).
const RegisterInfo* FindRegister(uint32_t address, bool write) {
  const std::vector<Decoded>& all = ByAddress();
  auto it = std::lower_bound(all.begin(), all.end(), address,
                             [](const Decoded& d, uint32_t a) { return d.address < a; });
  if (it == all.end() || it->address != address) return nullptr;
  for (auto j = it; j != all.end() && j->address == address; ++j) {
    if (Allows(j->reg->access, write)) return j->reg;
  }
  return it->reg;
}

bool CheckAccess(Chip chip, GuestErrorLog& log, uint32_t address, const char* name, bool write, uint32_t value) {
  const uint32_t a = address & ~3u;
  if (!PeripheralAssigned(chip, a)) {
    log.Report(address, nullptr, write ? "data abort: write to an unassigned address"
                                       : "data abort: read from an unassigned address");
    return false;
  }
  if (name == nullptr) {
    log.Report(address, nullptr, write ? "write to an address no register decodes"
                                       : "read from an address no register decodes");
  }
  const RegisterInfo* reg = FindRegister(a, write);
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

const char* Board::RegisterName(uint32_t address) { return RegisterName(address, false); }

const char* Board::RegisterName(uint32_t address, bool write) {
  const RegisterInfo* reg = FindRegister(address, write);
  return reg != nullptr ? reg->name : nullptr;
}

}  // namespace board
