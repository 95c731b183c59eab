// The register table of the VIC: name, access and reserved bits of every
// register at the offsets of vic.h. The bus's access rules and the trace's
// names come from here (memorymap.cpp places the block).
#pragma once

#include "board/addressmap.h"
#include "board/registers.h"
#include "board/vic.h"

namespace board {

// Hand-laid table, one register per line; the 32 vector and priority slots
// spelled out by VIC_SLOTS:
// clang-format off
#define VIC_SLOTS(X)                                                                                          \
  X(0) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(8) X(9) X(10) X(11) X(12) X(13) X(14) X(15) X(16) X(17) X(18)     \
  X(19) X(20) X(21) X(22) X(23) X(24) X(25) X(26) X(27) X(28) X(29) X(30) X(31)
#define VECT_ADDR(n) {kVicVectAddr0 + 4 * (n), "VICVectAddr" #n, RW, 0, kAnyChip},
#define VECT_PRIO(n) {kVicVectPriority0 + 4 * (n), "VICVectPriority" #n, RW, ~kVicPriorityMask, kAnyChip},

inline constexpr RegisterInfo kVicTable[] = {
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
// clang-format on

}  // namespace board
