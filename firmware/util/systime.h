// One-shot software timers counted in ticks of the Timer0 interrupt.
#pragma once

#include "util/types.h"

constexpr USHORT TimerQueueTableSize = 16;

typedef void (*TimeServiceProcT)(void* CallParam);

typedef struct _TimeQueueRec {
  ULONG BellTime;  // absolute alarm time in ticks; 0: not armed
  void* CallParam;
  TimeServiceProcT CallService;
} TimeQueueRecT;
typedef TimeQueueRecT* PtrTimeQueueRecT;

typedef struct _SysTimeInstanceRec {
  volatile ULONG GeneralTimerConter;  // written by the Timer0 interrupt only
  TimeQueueRecT TimeQueue[TimerQueueTableSize];
  UCHAR TimeQueueStatus[TimerQueueTableSize];  // 0 free, 1 taken
} SysTimeInstanceRecType;

// Counter 0, every slot free.
void InitSysTime(void);
// One tick; called from the Timer0 interrupt.
void SysTimeEnevtService(void);
// Arms a one-shot timer RelativeAlarmTime ticks from now. Returns the slot
// as handle, or NIL when every slot is taken. Main loop only.
PtrTimeQueueRecT AttachTimer(ULONG RelativeAlarmTime, TimeServiceProcT CallService, void* CallParam);
// Frees the slot named by the handle; a pointer that is no slot is ignored.
void DetachTimer(PtrTimeQueueRecT TimeQueueElement);
// Fires every due timer, in slot order. Once per main-loop pass.
void SysTimerPool(void);

// The module's state, for diagnostics and tests.
SysTimeInstanceRecType* GetSysTimeInstance(void);
