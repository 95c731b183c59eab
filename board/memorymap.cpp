// Peripheral map and register tables from the chip maker's user manual: the
// APB slot table and AHB map (UM 2.1), the register tables of each block.
// One table per peripheral block gives every register the model decodes;
// where the manual marks a bit reserved the table lists it. Registers not
// listed have no name and no rule (every bit may be written).
#include "board/memorymap.h"

#include <cstdio>
#include <iterator>

#include "board/emac.h"
#include "board/sysregs.h"
#include "board/timer.h"
#include "board/uart.h"
#include "board/vic.h"
#include "board/wdt.h"

namespace board {

namespace {

constexpr AddressRange Slot(uint32_t n) { return {kApbBase + n * kApbSlotSize, kApbSlotSize}; }

// APB: watchdog, timers 0 and 1, UART0, UART1, PWM1, I2C0, SPI, RTC, GPIO,
// pin connect block, SSP1, ADC, CAN (acceptance filter RAM and registers,
// common, CAN1, CAN2), I2C1, SSP0, DAC, timers 2 and 3, UART2, UART3, I2C2,
// battery RAM, I2S, SD/MMC, system control block. AHB: Ethernet
// controller, DMA controller, external memory controller (144-pin chips
// only), USB. The VIC.
// Hand-laid tables, one register or slot per column:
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

// ---- the register tables: offset, name, access, reserved bits ----

// The registers of one timer block; `p` is the block's name prefix.
// clang-format off
#define TIMER_REGISTERS(p)                                                                                   \
  {kTimerIR, p "IR", RW, 0xFFFFFF00u, kAnyChip}, {kTimerTCR, p "TCR", RW, 0xFFFFFFFCu, kAnyChip},           \
      {kTimerTC, p "TC", RW, 0, kAnyChip}, {kTimerPR, p "PR", RW, 0, kAnyChip},                              \
      {kTimerPC, p "PC", RW, 0, kAnyChip}, {kTimerMCR, p "MCR", RW, 0xFFFFF000u, kAnyChip},                  \
      {kTimerMR0, p "MR0", RW, 0, kAnyChip}, {kTimerMR1, p "MR1", RW, 0, kAnyChip},                          \
      {kTimerMR2, p "MR2", RW, 0, kAnyChip}, {kTimerMR3, p "MR3", RW, 0, kAnyChip},                          \
      {kTimerCCR, p "CCR", RW, 0, kAnyChip}, {kTimerCR0, p "CR0", RW, 0, kAnyChip},                          \
      {kTimerCR1, p "CR1", RW, 0, kAnyChip}, {kTimerCR2, p "CR2", RW, 0, kAnyChip},                          \
      {kTimerCR3, p "CR3", RW, 0, kAnyChip}, {kTimerEMR, p "EMR", RW, 0, kAnyChip},                          \
      {kTimerCTCR, p "CTCR", RW, 0, kAnyChip}
constexpr RegisterInfo kTimer0Table[] = {TIMER_REGISTERS("T0")};
static_assert(WellFormed(kTimer0Table, kApbSlotSize));
constexpr RegisterInfo kTimer1Table[] = {TIMER_REGISTERS("T1")};
static_assert(WellFormed(kTimer1Table, kApbSlotSize));
#undef TIMER_REGISTERS

constexpr RegisterInfo kUart0Table[] = {
    {kUartRBR, "U0RBR", RO, 0, kAnyChip},          {kUartTHR, "U0THR", WO, 0, kAnyChip},
    {kUartIER, "U0IER", RW, 0, kAnyChip},          {kUartIIR, "U0IIR", RO, 0, kAnyChip},
    {kUartFCR, "U0FCR", WO, 0, kAnyChip},          {kUartLCR, "U0LCR", RW, 0xFFFFFF00u, kAnyChip},
    {kUartLSR, "U0LSR", RO, 0, kAnyChip},          {kUartSCR, "U0SCR", RW, 0, kAnyChip},
    {kUartACR, "U0ACR", RW, 0, kAnyChip},          {kUartFDR, "U0FDR", RW, 0xFFFFFF00u, kAnyChip},
    {kUartTER, "U0TER", RW, 0, kAnyChip},
};
static_assert(WellFormed(kUart0Table, kApbSlotSize));

#define VIC_SLOTS(X)                                                                                          \
  X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18)     \
  X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) X(31)
#define VECT_ADDR(n) {kVicVectAddr0 + 4 * (n), "VICVectAddr" #n, RW, 0, kAnyChip},
#define VECT_PRIO(n) {kVicVectPriority0 + 4 * (n), "VICVectPriority" #n, RW, ~kVicPriorityMask, kAnyChip},

constexpr RegisterInfo kVicTable[] = {
    {kVicIRQStatus, "VICIRQStatus", RO, 0, kAnyChip},
    {kVicFIQStatus, "VICFIQStatus", RO, 0, kAnyChip},
    {kVicRawIntr, "VICRawIntr", RO, 0, kAnyChip},
    {kVicIntSelect, "VICIntSelect", RW, 0, kAnyChip},
    {kVicIntEnable, "VICIntEnable", RW, 0, kAnyChip},
    {kVicIntEnClr, "VICIntEnClr", WO, 0, kAnyChip},
    {kVicSoftInt, "VICSoftInt", RW, 0, kAnyChip},
    {kVicSoftIntClr, "VICSoftIntClr", WO, 0, kAnyChip},
    {kVicProtection, "VICProtection", RW, 0, kAnyChip},
    {kVicSWPriorityMask, "VICSWPriorityMask", RW, 0, kAnyChip},
    VIC_SLOTS(VECT_ADDR) VIC_SLOTS(VECT_PRIO)
    {kVicVectAddr, "VICVectAddr", RW, 0, kAnyChip},
};
static_assert(WellFormed(kVicTable, kVicSize));

#undef VIC_SLOTS
#undef VECT_ADDR
#undef VECT_PRIO

constexpr uint8_t kOn2368 = static_cast<uint8_t>(Chip::kLPC2368);

constexpr RegisterInfo kScbTable[] = {
    {kScbMAMCR, "MAMCR", RW, 0xFFFFFFFCu, kAnyChip},
    {kScbMAMTIM, "MAMTIM", RW, 0xFFFFFFF8u, kAnyChip},
    {kScbMEMMAP, "MEMMAP", RW, 0xFFFFFFFCu, kAnyChip},
    {kScbPLLCON, "PLLCON", RW, 0xFFFFFFFCu, kAnyChip},
    {kScbPLLCFG, "PLLCFG", RW, 0xFF008000u, kAnyChip},
    {kScbPLLSTAT, "PLLSTAT", RO, 0, kAnyChip},
    {kScbPLLFEED, "PLLFEED", WO, 0xFFFFFF00u, kAnyChip},
    {kScbPCON, "PCON", RW, 0, kAnyChip},
    {kScbPCONP, "PCONP", RW, 0, kAnyChip},
    {kScbCCLKCFG, "CCLKCFG", RW, 0xFFFFFF00u, kAnyChip},
    {kScbUSBCLKCFG, "USBCLKCFG", RW, 0xFFFFFFF0u, kAnyChip},
    {kScbCLKSRCSEL, "CLKSRCSEL", RW, 0xFFFFFFFCu, kAnyChip},
    {kScbSCS, "SCS", RW, 0xFFFFFF86u, kAnyChip},  // bits 0, 3, 4, 5 (6 is read-only status)
    {kScbPCLKSEL0, "PCLKSEL0", RW, 0, kAnyChip},
    {kScbPCLKSEL1, "PCLKSEL1", RW, 0, kAnyChip},
};
static_assert(WellFormed(kScbTable, kApbSlotSize));

// On the 100-pin LPC2368 the port 3 bus pins and port 4's low pins do not
// exist (PINSEL6, PINSEL8), nor P4.24/25/30/31 (their PINSEL9 fields).
#define PINSEL(n) kPcbPINSEL0 + 4 * (n), "PINSEL" #n, RW
#define PINMODE(n) {kPcbPINMODE0 + 4 * (n), "PINMODE" #n, RW, 0, kAnyChip}
constexpr RegisterInfo kPcbTable[] = {
    {PINSEL(0), 0, kAnyChip},           {PINSEL(1), 0, kAnyChip},           {PINSEL(2), 0, kAnyChip},
    {PINSEL(3), 0, kAnyChip},           {PINSEL(4), 0, kAnyChip},           {PINSEL(5), 0, kAnyChip},
    {PINSEL(6), 0xFFFFFFFFu, kOn2368},  {PINSEL(7), 0, kAnyChip},           {PINSEL(8), 0xFFFFFFFFu, kOn2368},
    {PINSEL(9), 0xF00F0000u, kOn2368},  {PINSEL(10), 0, kAnyChip},
    PINMODE(0), PINMODE(1), PINMODE(2), PINMODE(3), PINMODE(4),
    PINMODE(5), PINMODE(6), PINMODE(7), PINMODE(8), PINMODE(9),
};
static_assert(WellFormed(kPcbTable, kApbSlotSize));
#undef PINSEL
#undef PINMODE

constexpr RegisterInfo kEmcTable[] = {
    {kEmcControl, "EMCControl", RW, 0, kAnyChip},
    {kEmcStatus, "EMCStatus", RO, 0, kAnyChip},
    {kEmcConfig, "EMCConfig", RW, 0, kAnyChip},
    {kEmcStaticExtendedWait, "EMCStaticExtendedWait", RW, 0, kAnyChip},
    {kEmcStaticConfig0, "EMCStaticConfig0", RW, 0, kAnyChip},
    {kEmcStaticWaitWen0, "EMCStaticWaitWen0", RW, 0, kAnyChip},
    {kEmcStaticWaitOen0, "EMCStaticWaitOen0", RW, 0, kAnyChip},
    {kEmcStaticWaitRd0, "EMCStaticWaitRd0", RW, 0, kAnyChip},
    {kEmcStaticWaitPage0, "EMCStaticWaitPage0", RW, 0, kAnyChip},
    {kEmcStaticWaitWr0, "EMCStaticWaitWr0", RW, 0, kAnyChip},
    {kEmcStaticWaitTurn0, "EMCStaticWaitTurn0", RW, 0, kAnyChip},
};
static_assert(WellFormed(kEmcTable, kAhbBlockSize));

constexpr RegisterInfo kEmacTable[] = {
    {kEmacMAC1, "MAC1", RW, 0, kAnyChip},
    {kEmacMAC2, "MAC2", RW, 0, kAnyChip},
    {kEmacIPGT, "IPGT", RW, 0, kAnyChip},
    {kEmacIPGR, "IPGR", RW, 0, kAnyChip},
    {kEmacCLRT, "CLRT", RW, 0, kAnyChip},
    {kEmacMAXF, "MAXF", RW, 0, kAnyChip},
    {kEmacSUPP, "SUPP", RW, 0, kAnyChip},
    {kEmacTEST, "TEST", RW, 0, kAnyChip},
    {kEmacMCFG, "MCFG", RW, 0, kAnyChip},
    {kEmacMCMD, "MCMD", RW, 0, kAnyChip},
    {kEmacMADR, "MADR", RW, 0, kAnyChip},
    {kEmacMWTD, "MWTD", RW, 0, kAnyChip},
    {kEmacMRDD, "MRDD", RO, 0, kAnyChip},
    {kEmacMIND, "MIND", RO, 0, kAnyChip},
    {kEmacSA0, "SA0", RW, 0, kAnyChip},
    {kEmacSA1, "SA1", RW, 0, kAnyChip},
    {kEmacSA2, "SA2", RW, 0, kAnyChip},
    {kEmacCommand, "Command", RW, 0, kAnyChip},
    {kEmacStatus, "Status", RO, 0, kAnyChip},
    {kEmacRxDescriptor, "RxDescriptor", RW, 0, kAnyChip},
    {kEmacRxStatus, "RxStatus", RW, 0, kAnyChip},
    {kEmacRxDescriptorNumber, "RxDescriptorNumber", RW, 0, kAnyChip},
    {kEmacRxProduceIndex, "RxProduceIndex", RO, 0, kAnyChip},
    {kEmacRxConsumeIndex, "RxConsumeIndex", RW, 0, kAnyChip},
    {kEmacTxDescriptor, "TxDescriptor", RW, 0, kAnyChip},
    {kEmacTxStatus, "TxStatus", RW, 0, kAnyChip},
    {kEmacTxDescriptorNumber, "TxDescriptorNumber", RW, 0, kAnyChip},
    {kEmacTxProduceIndex, "TxProduceIndex", RW, 0, kAnyChip},
    {kEmacTxConsumeIndex, "TxConsumeIndex", RO, 0, kAnyChip},
    {kEmacTSV0, "TSV0", RO, 0, kAnyChip},
    {kEmacTSV1, "TSV1", RO, 0, kAnyChip},
    {kEmacRSV, "RSV", RO, 0, kAnyChip},
    {kEmacFlowControlCounter, "FlowControlCounter", RW, 0, kAnyChip},
    {kEmacFlowControlStatus, "FlowControlStatus", RO, 0, kAnyChip},
    {kEmacRxFilterCtrl, "RxFilterCtrl", RW, 0, kAnyChip},
    {kEmacRxFilterWoLStatus, "RxFilterWoLStatus", RO, 0, kAnyChip},
    {kEmacRxFilterWoLClear, "RxFilterWoLClear", WO, 0, kAnyChip},
    {kEmacHashFilterL, "HashFilterL", RW, 0, kAnyChip},
    {kEmacHashFilterH, "HashFilterH", RW, 0, kAnyChip},
    {kEmacIntStatus, "IntStatus", RO, 0, kAnyChip},
    {kEmacIntEnable, "IntEnable", RW, 0, kAnyChip},
    {kEmacIntClear, "IntClear", WO, 0, kAnyChip},
    {kEmacIntSet, "IntSet", WO, 0, kAnyChip},
    {kEmacPowerDown, "PowerDown", RW, 0, kAnyChip},
    {kEmacModuleId, "MAC_MODULEID", RO, 0, kAnyChip},
};
static_assert(WellFormed(kEmacTable, kAhbBlockSize));

// Every block the models decode, with its register table.
struct RegisterBlock {
  uint32_t base;
  const RegisterInfo* registers;
  size_t count;
};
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
// built at compile time from the ones above, and so is the map of the 4 KB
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
  if (address == kUart0Base + kUartDLL) return "U0DLL";
  if (address == kUart0Base + kUartDLM) return "U0DLM";
  return nullptr;
}

const char* Board::RegisterName(uint32_t address) { return RegisterName(address, false); }

const char* Board::RegisterName(uint32_t address, bool write) {
  const RegisterInfo* reg = FindRegister(address, write);
  return reg != nullptr ? reg->name : nullptr;
}

}  // namespace board
