// Frame pool: PoolSize fixed slots, handed out lowest free first.
#include "frames/ipmemservice.h"

static FramePoolRecT FramePool;

// The pool's operations are installed into the interface record, so they
// must have its procedure types.
[[maybe_unused]] static constexpr AllocFrameMemoryProcT AllocProcTypeCheck = FrameMemoryAllocate;
[[maybe_unused]] static constexpr DeallocFrameMemoryProcT DeallocProcTypeCheck = FrameMemoryDeallocate;

void InitIPLayerMemoryService(void) {
  for (ULONG i = 0; i < PoolSize; i++) {
    FramePool.BusyFlag[i] = 0;
    FramePool.FrameBuffer[i] = reinterpret_cast<PtrOSFrameRecT>(&FramePool.BufferBody[i]);
  }
}

PtrOSFrameRecT FrameMemoryAllocate(ULONG Size) {
  (void)Size;  // every slot has the full capacity
  for (ULONG i = 0; i < PoolSize; i++) {
    if (FramePool.BusyFlag[i] == 0) {
      FramePool.BusyFlag[i] = 1;
      PtrOSFrameRecT Frame = FramePool.FrameBuffer[i];
      Frame->Length = 0;
      Frame->Index = 0;
      return Frame;
    }
  }
  return NIL;
}

void FrameMemoryDeallocate(PtrOSFrameRecT Frame) {
  for (ULONG i = 0; i < PoolSize; i++) {
    if (FramePool.FrameBuffer[i] == Frame) {
      FramePool.BusyFlag[i] = 0;
      return;
    }
  }
}

const FramePoolRecT* FramePoolView(void) { return &FramePool; }
