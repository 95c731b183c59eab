// The register tables of the two timer blocks: name, access and reserved
// bits of every register at the offsets of timer.h. The bus's access rules
// and the trace's names come from here (memorymap.cpp places the blocks).
#pragma once

#include "board/addressmap.h"
#include "board/registers.h"
#include "board/timer.h"

namespace board {

// The registers of one timer block; `p` is the block's name prefix.
// Hand-laid table, several registers per line:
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
inline constexpr RegisterInfo kTimer0Table[] = {TIMER_REGISTERS("T0")};
static_assert(WellFormed(kTimer0Table, kApbSlotSize));
inline constexpr RegisterInfo kTimer1Table[] = {TIMER_REGISTERS("T1")};
static_assert(WellFormed(kTimer1Table, kApbSlotSize));
#undef TIMER_REGISTERS
// clang-format on

}  // namespace board
