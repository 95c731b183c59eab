// Stack painting for the emulator benchmark (zorilan-bench-emu
// --stack-marks): every board the benchmark makes has its stack area
// (Stack_Mem up to Stack_Top) filled with a pattern before its first
// instruction; after every run the bytes that no longer hold it are noted,
// over all boards. The image tests set the high-water mark of each mode's
// stack this gives against the stack tool's bound (tests/image/test_stack.py).
#pragma once

#include "common/json.h"
#include "sim/emu/emulator.h"

namespace bench {

// From now on NewBoard paints and RunFor notes.
void EnableStackPaint();
void PaintStacks(sim::EmuTarget& emu);
void NoteStacks(sim::EmuTarget& emu);
// "stack_area": its address, size and, per byte from Stack_Mem up, '1'
// where any board wrote it and '0' where the pattern stayed.
void WriteStackMarks(Json& j);

}  // namespace bench
