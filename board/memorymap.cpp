// Peripheral map and register rules from the chip maker's user manual: the
// APB slot table and AHB map (UM 2.1), the register tables of each block.
// Where the manual marks a bit reserved the rule lists it; registers not
// listed here have no rule (every bit may be written).
#include "board/memorymap.h"

#include <algorithm>
#include <iterator>

namespace board {

namespace {

constexpr uint32_t kApb = 0xE0000000u, kSlot = 0x4000u, kApbSlots = 128;
constexpr AddressRange Slot(uint32_t n) { return {kApb + n * kSlot, kSlot}; }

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
      {0xFFE00000u, 0x4000u}, {0xFFE04000u, 0x4000u}, EMC{0xFFE0C000u, 0x4000u}, {0xFFFFF000u, 0x1000u}
#define NO_EMC
#define WITH_EMC {0xFFE08000u, 0x4000u},
constexpr AddressRange kLpc2368[] = {LPC23XX_RANGES(NO_EMC)};
constexpr AddressRange kLpc2378[] = {LPC23XX_RANGES(WITH_EMC)};
#undef LPC23XX_RANGES
#undef NO_EMC
#undef WITH_EMC

constexpr uint8_t kOn2368 = static_cast<uint8_t>(Chip::kLPC2368);
constexpr Access RW = Access::kReadWrite, RO = Access::kReadOnly, WO = Access::kWriteOnly;

// Sorted by address.
constexpr RegisterRule kRules[] = {
    {0xE0004000u, RW, 0xFFFFFF00u, kAnyChip},  // T0IR
    {0xE0004004u, RW, 0xFFFFFFFCu, kAnyChip},  // T0TCR
    {0xE0004014u, RW, 0xFFFFF000u, kAnyChip},  // T0MCR
    {0xE0008000u, RW, 0xFFFFFF00u, kAnyChip},  // T1IR
    {0xE0008004u, RW, 0xFFFFFFFCu, kAnyChip},  // T1TCR
    {0xE0008014u, RW, 0xFFFFF000u, kAnyChip},  // T1MCR
    {0xE000C00Cu, RW, 0xFFFFFF00u, kAnyChip},  // U0LCR
    {0xE000C014u, RO, 0, kAnyChip},            // U0LSR
    {0xE000C028u, RW, 0xFFFFFF00u, kAnyChip},  // U0FDR
    {0xE002C018u, RW, 0xFFFFFFFFu, kOn2368},   // PINSEL6: no port 3 bus pins on 100-pin parts
    {0xE002C020u, RW, 0xFFFFFFFFu, kOn2368},   // PINSEL8: no port 4 low pins on 100-pin parts
    {0xE002C024u, RW, 0xF00F0000u, kOn2368},   // PINSEL9: P4.24/25/30/31 fields reserved there
    {0xE01FC000u, RW, 0xFFFFFFFCu, kAnyChip},  // MAMCR
    {0xE01FC004u, RW, 0xFFFFFFF8u, kAnyChip},  // MAMTIM
    {0xE01FC040u, RW, 0xFFFFFFFCu, kAnyChip},  // MEMMAP
    {0xE01FC080u, RW, 0xFFFFFFFCu, kAnyChip},  // PLLCON
    {0xE01FC084u, RW, 0xFF008000u, kAnyChip},  // PLLCFG
    {0xE01FC088u, RO, 0, kAnyChip},            // PLLSTAT
    {0xE01FC08Cu, WO, 0xFFFFFF00u, kAnyChip},  // PLLFEED
    {0xE01FC104u, RW, 0xFFFFFF00u, kAnyChip},  // CCLKCFG
    {0xE01FC108u, RW, 0xFFFFFFF0u, kAnyChip},  // USBCLKCFG
    {0xE01FC10Cu, RW, 0xFFFFFFFCu, kAnyChip},  // CLKSRCSEL
    {0xE01FC1A0u, RW, 0xFFFFFF86u, kAnyChip},  // SCS: bits 0, 3, 4, 5 (6 is read-only status)
    {0xFFE00030u, RO, 0, kAnyChip},            // MRDD
    {0xFFE00034u, RO, 0, kAnyChip},            // MIND
    {0xFFE00104u, RO, 0, kAnyChip},            // Status
    {0xFFE00114u, RO, 0, kAnyChip},            // RxProduceIndex
    {0xFFE0012Cu, RO, 0, kAnyChip},            // TxConsumeIndex
    {0xFFE00158u, RO, 0, kAnyChip},            // TSV0
    {0xFFE0015Cu, RO, 0, kAnyChip},            // TSV1
    {0xFFE00160u, RO, 0, kAnyChip},            // RSV
    {0xFFE00174u, RO, 0, kAnyChip},            // FlowControlStatus
    {0xFFE00204u, RO, 0, kAnyChip},            // RxFilterWoLStatus
    {0xFFE00208u, WO, 0, kAnyChip},            // RxFilterWoLClear
    {0xFFE00FE0u, RO, 0, kAnyChip},            // IntStatus
    {0xFFE00FE8u, WO, 0, kAnyChip},            // IntClear
    {0xFFE00FECu, WO, 0, kAnyChip},            // IntSet
    {0xFFE00FFCu, RO, 0, kAnyChip},            // MAC_MODULEID
    {0xFFE08004u, RO, 0, kAnyChip},            // EMCStatus
    {0xFFFFF000u, RO, 0, kAnyChip},            // VICIRQStatus
    {0xFFFFF004u, RO, 0, kAnyChip},            // VICFIQStatus
    {0xFFFFF008u, RO, 0, kAnyChip},            // VICRawIntr
    {0xFFFFF014u, WO, 0, kAnyChip},            // VICIntEnClr
    {0xFFFFF01Cu, WO, 0, kAnyChip},            // VICSoftIntClr
};

}  // namespace

size_t PeripheralRanges(Chip chip, const AddressRange** ranges) {
  if (chip == Chip::kLPC2378) {
    *ranges = kLpc2378;
    return std::size(kLpc2378);
  }
  *ranges = kLpc2368;
  return std::size(kLpc2368);
}

namespace {

// The APB slots in use as a bit per slot, for the check on every access.
struct ApbSlots {
  uint64_t bits[2] = {0, 0};
  constexpr explicit ApbSlots(const AddressRange* ranges, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (ranges[i].base - kApb < kApbSlots * kSlot) {
        const uint32_t slot = (ranges[i].base - kApb) / kSlot;
        bits[slot / 64] |= uint64_t{1} << (slot % 64);
      }
    }
  }
  constexpr bool Has(uint32_t slot) const { return (bits[slot / 64] >> (slot % 64)) & 1; }
};
constexpr ApbSlots kApb2368(kLpc2368, std::size(kLpc2368)), kApb2378(kLpc2378, std::size(kLpc2378));

}  // namespace

bool PeripheralAssigned(Chip chip, uint32_t address) {
  if (address - kApb < kApbSlots * kSlot) {
    return (chip == Chip::kLPC2378 ? kApb2378 : kApb2368).Has((address - kApb) / kSlot);
  }
  const AddressRange* ranges;
  size_t n = PeripheralRanges(chip, &ranges);
  for (size_t i = 0; i < n; ++i) {
    if (address - ranges[i].base < ranges[i].size) return true;
  }
  return false;
}

// VICVectPriority0 to 31: a priority of 0 to 15 in bits 3:0.
constexpr uint32_t kVicPriorityBase = 0xFFFFF200u;
constexpr RegisterRule kVicPriority{kVicPriorityBase, RW, 0xFFFFFFF0u, kAnyChip};

const RegisterRule* FindRegisterRule(Chip chip, uint32_t address) {
  if (address - kVicPriorityBase < 32 * 4) return &kVicPriority;
  auto it = std::lower_bound(std::begin(kRules), std::end(kRules), address,
                             [](const RegisterRule& r, uint32_t a) { return r.address < a; });
  if (it == std::end(kRules) || it->address != address) return nullptr;
  if (it->chip != kAnyChip && it->chip != static_cast<uint8_t>(chip)) return nullptr;
  return &*it;
}

}  // namespace board
