// The peripheral address map of each chip variant and the access rules of
// the registers: which addresses the bus serves at all (elsewhere it answers
// with an abort), and for every register the models decode its name, whether
// it is read-only or write-only, and which of its bits are reserved. The
// rules come from one table per peripheral block, kept beside its model
// (uarttable.h and the like, records as in registers.h); memorymap.cpp
// places the blocks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "board/board.h"
#include "board/registers.h"

namespace board {

struct AddressRange {
  uint32_t base, size;
};

// The peripheral ranges assigned on `chip`, in address order: the APB slots
// (16 KB each) in use, the AHB peripherals and the VIC. Every other address
// from 0xE0000000 up is reserved, and an access there aborts.
size_t PeripheralRanges(Chip chip, const AddressRange** ranges);
bool PeripheralAssigned(Chip chip, uint32_t address);

// The register a read or a write of the word at `address` reaches, or
// nullptr where no register decodes (on any chip).
const RegisterInfo* FindRegister(uint32_t address, bool write);

// The name of the divisor latch register at `address` (U0DLL, U0DLM), which
// a read or write there reaches instead of U0RBR/U0THR and U0IER while LCR
// opens the latch; nullptr elsewhere.
const char* DivisorLatchName(uint32_t address);

// The guest errors of one CPU access to a peripheral word `address` with
// `value` for a write: an unassigned address, an undecoded one, a read-only
// register written, a write-only one read, reserved bits written on `chip`.
// `assigned` is what PeripheralAssigned gives for the word, `reg` what
// FindRegister gives for the word and direction, `name` the register's name
// for the report (nullptr where none decodes). False when the access must
// not reach the models (an unassigned address: an abort).
bool CheckAccess(Chip chip, GuestErrorLog& log, uint32_t address, bool assigned, const RegisterInfo* reg,
                 const char* name, bool write, uint32_t value);

}  // namespace board
