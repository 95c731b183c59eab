// Frame pool: the fixed set of frames every part of the system takes its
// frames from. Nothing else allocates frame memory.
#pragma once

#include "boardconfig.h"
#include "util/types.h"
#include "drivers/emacdriver.h"

constexpr USHORT PoolSize = BOARD_FRAME_POOL;  // frames, from the build settings (8 as built)

// One pool slot. It has the frame record's layout, so a slot is handed out
// as a PtrOSFrameRecT with the full EthMaxFrameSzie bytes behind Data.
typedef struct _MemFrameRec {
  ULONG Length;
  ULONG Index;
  alignas(4) UCHAR Data[EthMaxFrameSzie];
} MemFrameRecT;
typedef MemFrameRecT* PtrMemFrameRecT;

static_assert(sizeof(MemFrameRecT) == sizeof(OSFrameRecT), "slot and frame record have one size");
static_assert(__builtin_offsetof(MemFrameRecT, Length) == __builtin_offsetof(OSFrameRecT, Length) &&
                  __builtin_offsetof(MemFrameRecT, Index) == __builtin_offsetof(OSFrameRecT, Index) &&
                  __builtin_offsetof(MemFrameRecT, Data) == __builtin_offsetof(OSFrameRecT, Data),
              "slot and frame record have one layout");
static_assert(sizeof(MemFrameRecT) == 8 + EthMaxFrameSzie, "slot is the two counters and the data");
static_assert(sizeof(MemFrameRecT) % 4 == 0, "consecutive slots keep Data on a 32-bit boundary");

typedef struct _FramePoolRec {
  UCHAR BusyFlag[PoolSize];              // 1 while slot i is handed out
  PtrOSFrameRecT FrameBuffer[PoolSize];  // FrameBuffer[i] == &BufferBody[i], set once
  MemFrameRecT BufferBody[PoolSize];
} FramePoolRecT;

static_assert(__builtin_offsetof(FramePoolRecT, BufferBody) % 4 == 0, "first slot on a 32-bit boundary");
static_assert((__builtin_offsetof(FramePoolRecT, BufferBody) + __builtin_offsetof(MemFrameRecT, Data)) % 4 == 0,
              "Data of every slot on a 32-bit boundary");

// Marks every slot free. Called once before the first allocation.
void InitIPLayerMemoryService(void);

// Hands out the lowest free slot with Length and Index 0, or NIL when all are
// busy. Size is ignored: every frame has the full capacity.
PtrOSFrameRecT FrameMemoryAllocate(ULONG Size);

// Returns a frame to the pool. A pointer that is not a slot (NIL included)
// is ignored.
void FrameMemoryDeallocate(PtrOSFrameRecT Frame);

// Read-only view of the pool, for diagnostics and tests (free-slot checks).
const FramePoolRecT* FramePoolView(void);
