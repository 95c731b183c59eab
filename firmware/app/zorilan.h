// The application: start-up of the board and the network layers, the main
// loop, and the bridge between the UDP socket and the serial line.
#pragma once

#include "boardconfig.h"
#include "util/types.h"
#include "drivers/emacdriver.h"
#include "net/ipservice.h"
#include "net/udpservice.h"
#include "util/systime.h"

// The board's settings: the build's, or those of the image's settings
// record (app/boardsettings.h) once the start-up has taken them.
extern UCHAR MachineMACAddr[EthMACAddressSize];  // wire order
extern ULONG MachineIPAddress;
extern ULONG MachineIPSubnet;
extern ULONG MachineGWIPAddress;
extern USHORT UDPPortNumber;

// Starts after a watchdog reset since the last other start (zorilan.cpp).
extern ULONG WatchdogResetCount;

constexpr ULONG IRQCallCntLimit = 500;  // Timer1 tick counter runs 0..499
// The serial buffer: characters gathered into one datagram; it leaves at
// once when the flush size (at most this) has gathered.
constexpr USHORT SerialBufferSize = BOARD_FLUSH_SIZE;

typedef struct _ZorilanInstanceRec {
  EMACInstanceRecT* EMACLayer;
  IPLayerInstanceRecT* IPLayer;
  PtrUDPLayerInstanceRecT UDPLayer;
  PtrUDPSocketDescriptionRecT UDPSocket;  // bound to UDPPortNumber
  PtrTimeQueueRecT TimerAction;           // pending serial flush
  USHORT SerialBufferIndex;               // count, and next write position
  UCHAR SerialBuffer[SerialBufferSize];   // characters gathered from the line
  ULONG LastClientIPAddress;              // sender of the latest datagram; 0: none
  USHORT LastClientPortNo;
} ZorilanInstanceRecT;
typedef ZorilanInstanceRecT* PtrZorilanInstanceRecT;
// The characters go into a datagram's frame two bytes past a word boundary
// (behind the Ethernet, IPv4 and UDP headers): lying the same way in the
// buffer, they are copied a word at a time.
static_assert(__builtin_offsetof(ZorilanInstanceRecT, SerialBuffer) % 4 == UDPDataOffset % 4,
              "the serial buffer lies as a datagram's data does in its frame");
