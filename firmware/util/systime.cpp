// One-shot software timers. The Timer0 interrupt advances the tick counter;
// the main loop attaches, detaches and fires timers.
#include "util/systime.h"

static SysTimeInstanceRecType SysTimeInstance;

void InitSysTime(void) {
  SysTimeInstance.GeneralTimerConter = 0;
  for (ULONG i = 0; i < TimerQueueTableSize; i++) SysTimeInstance.TimeQueueStatus[i] = 0;
}

void SysTimeEnevtService(void) { SysTimeInstance.GeneralTimerConter = SysTimeInstance.GeneralTimerConter + 1; }

PtrTimeQueueRecT AttachTimer(ULONG RelativeAlarmTime, TimeServiceProcT CallService, void* CallParam) {
  ULONG AlarmTime = SysTimeInstance.GeneralTimerConter + RelativeAlarmTime;
  if (AlarmTime == 0) AlarmTime = 1;  // 0 marks a slot that is not armed
  for (ULONG i = 0; i < TimerQueueTableSize; i++) {
    if (SysTimeInstance.TimeQueueStatus[i] == 0) {
      SysTimeInstance.TimeQueueStatus[i] = 1;
      PtrTimeQueueRecT Slot = &SysTimeInstance.TimeQueue[i];
      Slot->BellTime = AlarmTime;
      Slot->CallParam = CallParam;
      Slot->CallService = CallService;
      return Slot;
    }
  }
  return NIL;
}

void DetachTimer(PtrTimeQueueRecT TimeQueueElement) {
  for (ULONG i = 0; i < TimerQueueTableSize; i++) {
    if (&SysTimeInstance.TimeQueue[i] == TimeQueueElement) {
      SysTimeInstance.TimeQueueStatus[i] = 0;
      return;
    }
  }
}

void SysTimerPool(void) {
  for (ULONG i = 0; i < TimerQueueTableSize; i++) {
    PtrTimeQueueRecT Slot = &SysTimeInstance.TimeQueue[i];
    if (SysTimeInstance.TimeQueueStatus[i] == 0 || Slot->BellTime == 0) continue;
    // Due when the alarm has been reached or passed, read as a signed
    // difference so that it holds across the counter's wrap.
    ULONG TimeDif = Slot->BellTime - SysTimeInstance.GeneralTimerConter;
    if (TimeDif == 0 || (TimeDif & 0x80000000u) != 0) {
      SysTimeInstance.TimeQueueStatus[i] = 0;
      Slot->BellTime = 0;
      Slot->CallService(Slot->CallParam);
    }
  }
}

SysTimeInstanceRecType* GetSysTimeInstance(void) { return &SysTimeInstance; }
