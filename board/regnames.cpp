// The chip maker's names of the registers the board models.
#include <algorithm>
#include <array>
#include <cstdint>

#include "board/board.h"

namespace board {

namespace {

// One name keyed by its absolute bus address. The names are string literals, so the pointers
// RegisterName returns stay valid for the life of the program and nobody has to free them.
struct Entry {
  uint32_t address;
  const char* name;
};

// Expands X for the slot numbers 0 to 31. The macros passed in end in their own comma, which is
// why their uses in kEntries stand side by side without one. The numbers must be plain literals,
// because # turns the argument's source text into part of the name.
#define VIC_SLOTS(X) \
  X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18) \
  X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) X(31)
// Slots are one word apart: n = 3 gives 0xFFFFF10C and "VICVectAddr3".
#define VECT_ADDR(n) {0xFFFFF100u + 4 * (n), "VICVectAddr" #n},
// The same spacing from another base: n = 31 gives 0xFFFFF27C and "VICVectPriority31".
#define VECT_PRIO(n) {0xFFFFF200u + 4 * (n), "VICVectPriority" #n},
// The prefix p must be a string literal, since it is joined to each suffix as adjacent literals:
// "T1" with base 0xE0008000 yields "T1CTCR" at 0xE0008070. Offsets left out, such as 0x40, have no
// name.
#define TIMER(p, base)                                                                                  \
  {base + 0x00, p "IR"}, {base + 0x04, p "TCR"}, {base + 0x08, p "TC"}, {base + 0x0C, p "PR"},          \
  {base + 0x10, p "PC"}, {base + 0x14, p "MCR"}, {base + 0x18, p "MR0"}, {base + 0x1C, p "MR1"},        \
  {base + 0x20, p "MR2"}, {base + 0x24, p "MR3"}, {base + 0x28, p "CCR"}, {base + 0x2C, p "CR0"},       \
  {base + 0x30, p "CR1"}, {base + 0x34, p "CR2"}, {base + 0x38, p "CR3"}, {base + 0x3C, p "EMR"},       \
  {base + 0x70, p "CTCR"},

// Grouped by block and not by address, so a new row may go anywhere; Sorted puts them in order.
// Each address may appear only once, because std::sort does not keep the order of equal keys and
// the name found would be arbitrary. Where a read and a write reach different registers, the row
// holds the read name.
const Entry kEntries[] = {
    VIC_SLOTS(VECT_ADDR) VIC_SLOTS(VECT_PRIO)
    {0xFFFFF000u, "VICIRQStatus"}, {0xFFFFF004u, "VICFIQStatus"}, {0xFFFFF008u, "VICRawIntr"},
    {0xFFFFF00Cu, "VICIntSelect"}, {0xFFFFF010u, "VICIntEnable"}, {0xFFFFF014u, "VICIntEnClr"},
    {0xFFFFF018u, "VICSoftInt"}, {0xFFFFF01Cu, "VICSoftIntClr"}, {0xFFFFF020u, "VICProtection"},
    {0xFFFFF024u, "VICSWPriorityMask"}, {0xFFFFFF00u, "VICVectAddr"},
    TIMER("T0", 0xE0004000u) TIMER("T1", 0xE0008000u)
    {0xE000C000u, "U0RBR"}, {0xE000C004u, "U0IER"}, {0xE000C008u, "U0IIR"}, {0xE000C00Cu, "U0LCR"},
    {0xE000C014u, "U0LSR"}, {0xE000C01Cu, "U0SCR"}, {0xE000C020u, "U0ACR"}, {0xE000C028u, "U0FDR"},
    {0xE000C030u, "U0TER"},
    {0xE002C000u, "PINSEL0"}, {0xE002C004u, "PINSEL1"}, {0xE002C008u, "PINSEL2"}, {0xE002C00Cu, "PINSEL3"},
    {0xE002C010u, "PINSEL4"}, {0xE002C014u, "PINSEL5"}, {0xE002C018u, "PINSEL6"}, {0xE002C01Cu, "PINSEL7"},
    {0xE002C020u, "PINSEL8"}, {0xE002C024u, "PINSEL9"}, {0xE002C028u, "PINSEL10"},
    {0xE002C040u, "PINMODE0"}, {0xE002C044u, "PINMODE1"}, {0xE002C048u, "PINMODE2"}, {0xE002C04Cu, "PINMODE3"},
    {0xE002C050u, "PINMODE4"}, {0xE002C054u, "PINMODE5"}, {0xE002C058u, "PINMODE6"}, {0xE002C05Cu, "PINMODE7"},
    {0xE002C060u, "PINMODE8"}, {0xE002C064u, "PINMODE9"},
    {0xE01FC000u, "MAMCR"}, {0xE01FC004u, "MAMTIM"}, {0xE01FC040u, "MEMMAP"}, {0xE01FC080u, "PLLCON"},
    {0xE01FC084u, "PLLCFG"}, {0xE01FC088u, "PLLSTAT"}, {0xE01FC08Cu, "PLLFEED"}, {0xE01FC0C0u, "PCON"},
    {0xE01FC0C4u, "PCONP"}, {0xE01FC104u, "CCLKCFG"}, {0xE01FC108u, "USBCLKCFG"}, {0xE01FC10Cu, "CLKSRCSEL"},
    {0xE01FC1A0u, "SCS"}, {0xE01FC1A8u, "PCLKSEL0"}, {0xE01FC1ACu, "PCLKSEL1"},
    {0xFFE08000u, "EMCControl"}, {0xFFE08004u, "EMCStatus"}, {0xFFE08008u, "EMCConfig"},
    {0xFFE08080u, "EMCStaticExtendedWait"}, {0xFFE08200u, "EMCStaticConfig0"}, {0xFFE08204u, "EMCStaticWaitWen0"},
    {0xFFE08208u, "EMCStaticWaitOen0"}, {0xFFE0820Cu, "EMCStaticWaitRd0"}, {0xFFE08210u, "EMCStaticWaitPage0"},
    {0xFFE08214u, "EMCStaticWaitWr0"}, {0xFFE08218u, "EMCStaticWaitTurn0"},
    {0xFFE00000u, "MAC1"}, {0xFFE00004u, "MAC2"}, {0xFFE00008u, "IPGT"}, {0xFFE0000Cu, "IPGR"},
    {0xFFE00010u, "CLRT"}, {0xFFE00014u, "MAXF"}, {0xFFE00018u, "SUPP"}, {0xFFE0001Cu, "TEST"},
    {0xFFE00020u, "MCFG"}, {0xFFE00024u, "MCMD"}, {0xFFE00028u, "MADR"}, {0xFFE0002Cu, "MWTD"},
    {0xFFE00030u, "MRDD"}, {0xFFE00034u, "MIND"}, {0xFFE00040u, "SA0"}, {0xFFE00044u, "SA1"},
    {0xFFE00048u, "SA2"}, {0xFFE00100u, "Command"}, {0xFFE00104u, "Status"}, {0xFFE00108u, "RxDescriptor"},
    {0xFFE0010Cu, "RxStatus"}, {0xFFE00110u, "RxDescriptorNumber"}, {0xFFE00114u, "RxProduceIndex"},
    {0xFFE00118u, "RxConsumeIndex"}, {0xFFE0011Cu, "TxDescriptor"}, {0xFFE00120u, "TxStatus"},
    {0xFFE00124u, "TxDescriptorNumber"}, {0xFFE00128u, "TxProduceIndex"}, {0xFFE0012Cu, "TxConsumeIndex"},
    {0xFFE00158u, "TSV0"}, {0xFFE0015Cu, "TSV1"}, {0xFFE00160u, "RSV"}, {0xFFE00170u, "FlowControlCounter"},
    {0xFFE00174u, "FlowControlStatus"}, {0xFFE00200u, "RxFilterCtrl"}, {0xFFE00204u, "RxFilterWoLStatus"},
    {0xFFE00208u, "RxFilterWoLClear"}, {0xFFE00210u, "HashFilterL"}, {0xFFE00214u, "HashFilterH"},
    {0xFFE00FE0u, "IntStatus"}, {0xFFE00FE4u, "IntEnable"}, {0xFFE00FE8u, "IntClear"}, {0xFFE00FECu, "IntSet"},
    {0xFFE00FF4u, "PowerDown"}, {0xFFE00FFCu, "MAC_MODULEID"},
};

using Table = std::array<Entry, sizeof(kEntries) / sizeof(kEntries[0])>;

const Table& Sorted() {
  // Built on the first call and shared afterwards; the language guarantees a single initialisation
  // even if threads arrive together. Table takes its length from kEntries, so the copy fills every
  // element.
  static const Table table = [] {
    Table t;
    std::copy(std::begin(kEntries), std::end(kEntries), t.begin());
    // Must order by the same key as the search in RegisterName, or lower_bound would miss entries.
    std::sort(t.begin(), t.end(), [](const Entry& a, const Entry& b) { return a.address < b.address; });
    return t;
  }();
  return table;
}

}  // namespace

// Matches exact addresses only. For 0xE0004001 the search stops at T0TCR, 0xE0004004, and the
// comparison fails, so the result is nullptr.
const char* Board::RegisterName(uint32_t address) {
  const Table& t = Sorted();
  auto it = std::lower_bound(t.begin(), t.end(), address, [](const Entry& e, uint32_t a) { return e.address < a; });
  // An address above the last entry gives end(), which must be ruled out before it is
  // dereferenced.
  return it != t.end() && it->address == address ? it->name : nullptr;
}

// Two UART0 addresses name a different register for a write: 0xE000C000 is U0RBR when read and
// U0THR when written. The divisor latch is not considered here, as its state is not passed in.
const char* Board::RegisterName(uint32_t address, bool write) {
  if (write) {
    if (address == 0xE000C000u) return "U0THR";
    if (address == 0xE000C008u) return "U0FCR";
  }
  return RegisterName(address);
}

}  // namespace board
