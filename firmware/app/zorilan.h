// The application: start-up of the board and the network layers, the main
// loop, and the bridge between the UDP socket and the serial line.
#pragma once

#include "boardconfig.h"
#include "util/types.h"
#include "drivers/emacdriver.h"
#include "net/ipservice.h"
#include "net/udpservice.h"
#include "util/systime.h"

// The board's settings, fixed at build time.
extern UCHAR MachineMACAddr[EthMACAddressSize];  // wire order
extern const ULONG MachineIPAddress;
extern const ULONG MachineIPSubnet;
extern const ULONG MachineGWIPAddress;
extern const USHORT UDPPortNumber;

#if BOARD_WATCHDOG_MS
// Starts after a watchdog reset since the last other start (zorilan.cpp).
extern ULONG WatchdogResetCount;
#endif

constexpr ULONG IRQCallCntLimit = 500;  // Timer1 tick counter runs 0..499
// Characters gathered into one datagram; it leaves at once when full.
constexpr USHORT SerialBufferSize = BOARD_FLUSH_SIZE;

typedef struct _ZorilanInstanceRec {
  EMACInstanceRecT* EMACLayer;
  IPLayerInstanceRecT* IPLayer;
  PtrUDPLayerInstanceRecT UDPLayer;
  PtrUDPSocketDescriptionRecT UDPSocket;  // bound to UDPPortNumber
  PtrTimeQueueRecT TimerAction;           // pending serial flush
  UCHAR SerialBuffer[SerialBufferSize];   // characters gathered from the line
  USHORT SerialBufferIndex;               // count, and next write position
  ULONG LastClientIPAddress;              // sender of the latest datagram; 0: none
  USHORT LastClientPortNo;
} ZorilanInstanceRecT;
typedef ZorilanInstanceRecT* PtrZorilanInstanceRecT;
