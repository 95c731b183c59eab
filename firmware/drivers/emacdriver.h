// Ethernet interface: the frame record, the Ethernet header and the interface
// record through which the network stack reaches the controller. The
// controller's descriptor layout and register bits are the driver's own
// (drivers/emac_priv.h).
#pragma once

#include "util/types.h"

// ---- frame sizes -----------------------------------------------------------
constexpr ULONG EthMinFrameSize = 64;    // short frames are padded to this
constexpr ULONG EthMaxFrameSzie = 1536;  // capacity of a frame and of a controller buffer
constexpr ULONG EtherMTU = EthMaxFrameSzie;
constexpr USHORT EthMACAddressSize = 6;

// ---- frame record ------------------------------------------------------------
// One frame: Length is the write position, Index the read cursor, Data the
// bytes from the destination MAC address on. Every frame holds the full
// capacity, so the pool slot and the frame record are one layout.
typedef struct _OSFrameRec {
  ULONG Length;
  ULONG Index;
  alignas(4) UCHAR Data[EthMaxFrameSzie];
} OSFrameRecT;
typedef OSFrameRecT* PtrOSFrameRecT;

static_assert(sizeof(ULONG) == 4, "Length and Index are 32-bit");
static_assert(__builtin_offsetof(OSFrameRecT, Data) % 4 == 0, "Data starts on a 32-bit boundary");
static_assert(sizeof(OSFrameRecT) == 8 + EthMaxFrameSzie, "no padding in the frame record");

// ---- Ethernet II header --------------------------------------------------------
constexpr USHORT EtherPackedHeaderRecTSize = 14;
constexpr USHORT DestinMACAddressOffset = 0;
constexpr USHORT SourceMACAddressOffset = 6;
constexpr USHORT LengthOrTypeOffset = 12;
constexpr USHORT FRAME_IP = 0x0800;
constexpr USHORT FRAME_ARP = 0x0806;

typedef struct _EtherPackedHeaderRec {
  UCHAR DestinMACAddress[EthMACAddressSize];
  UCHAR SourceMACAddress[EthMACAddressSize];
  USHORT LengthOrType;  // host order
} EtherPackedHeaderRecT;
typedef EtherPackedHeaderRecT* PtrEtherPackedHeaderRecT;

// ---- interface record ----------------------------------------------------------
typedef void (*VoidServiceProcT)(void);
typedef void (*FrameServiceProcT)(PtrOSFrameRecT Frame);
// A frame with Length and Index 0, or NIL when none is free.
typedef PtrOSFrameRecT (*AllocFrameMemoryProcT)(ULONG Size);
typedef void (*DeallocFrameMemoryProcT)(PtrOSFrameRecT Frame);
typedef ULONG (*SendFrameServiceProcT)(PtrOSFrameRecT Frame);

// Size argument of the senders' InterfaceAllocFrameMemory calls. The frame
// pool hands out full-capacity frames and ignores it; the senders build their
// frames field by field and never rely on it.
constexpr ULONG AnyFrameSize = 8;

// Results of SendFrameServiceProcT.
constexpr ULONG SendFrame_OK = 0;        // frame placed in the transmit ring
constexpr ULONG SendFrame_DescrOvl = 1;  // no transmit descriptor free; not sent
constexpr ULONG SendFrame_TooLong = 2;   // longer than EthMaxFrameSzie; nothing written

// ---- early judgement of received frames -------------------------------------------
// The driver shows every received frame, in place in the controller's
// buffer and before anything is copied, to the judging procedure the layer
// above installs (InterfaceJudgeFrame). A frame it keeps is copied into a
// pool frame and handed on; any other verdict says why it is released at
// once, and the driver counts it by that reason (EMACDropCounters).
enum FrameVerdict : UCHAR {
  Frame_Keep = 0,
  Frame_NoStack = 1,        // no protocol stack installed yet
  Frame_OtherStation = 2,   // Ethernet destination neither this station nor broadcast
  Frame_GroupSource = 3,    // source MAC address with the group bit: no single station sends it
  Frame_OtherType = 4,      // neither IPv4 nor ARP
  Frame_Malformed = 5,      // too short, or an IPv4 header that is wrong: version, length, fragment, checksum
  Frame_OtherAddress = 6,   // IPv4 to another host or network, or from an address no single host sends from
  Frame_OtherProtocol = 7,  // an IPv4 protocol nobody here serves
  Frame_OtherPort = 8,      // UDP to a port nobody here serves
  FrameVerdictCount = 9,
};
static_assert(sizeof(FrameVerdict) == 1, "FrameVerdict is stored in one byte");

// The judge sees the frame's first bytes, Head (at most JudgedHeadBytes of
// them, fewer when the frame is shorter; word aligned, as the controller's
// buffers are), and the frame's Length without the check sequence. It
// reads nothing beyond min(Length, JudgedHeadBytes).
constexpr ULONG JudgedHeadBytes = 64;
typedef FrameVerdict (*JudgeFrameServiceProcT)(const UCHAR* Head, ULONG Length);

enum EtherSpeedMode : UCHAR {
  Mode_10MBIT = 0,
  Mode_100MBIT = 1,
  Mode_AutoNeg = 2,
};
static_assert(sizeof(EtherSpeedMode) == 1, "EtherSpeedMode is stored in one byte");

typedef struct _EMACInstanceRec {
  UCHAR InterfaceMACAddress[EthMACAddressSize];
  VoidServiceProcT CheckEthInterface;
  FrameServiceProcT InterfaceProcessFrame;
  AllocFrameMemoryProcT InterfaceAllocFrameMemory;
  DeallocFrameMemoryProcT InterfaceDeallocFrameMemory;
  SendFrameServiceProcT InterfaceSendFrame;
  JudgeFrameServiceProcT InterfaceJudgeFrame;
} EMACInstanceRecT;
typedef EMACInstanceRecT* PtrEMACInstanceRecT;

// The one interface record (zero-initialised until InitPHYLayerInstance).
extern EMACInstanceRecT EMACInstanceRec;

// ---- what the receive path drops, counted ----------------------------------------
// One record at a fixed layout, so that a debugger, the benchmarks and the
// emulator's statistics read it by its symbol. Every count wraps at 2^32.
typedef struct _EMACDropCountersRec {
  ULONG FramesTaken;                        // copied into a pool frame and handed on
  ULONG EarlyDrops[FrameVerdictCount - 1];  // judged in place and released, by verdict (Frame_NoStack first)
  ULONG DamagedDrops;                       // check sequence, symbol, alignment or overrun error; size out of range
  ULONG NoDescriptorDrops;                  // cut short: the controller ran out of receive descriptors
  ULONG RxResets;                           // receive soft resets after a fatal overrun
  ULONG RxResetLost;                        // frames a receive reset lost (incomplete, or no pool frame)
  ULONG TxResets;                           // transmit soft resets after a fatal underrun
  ULONG TxResetLost;                        // frames a transmit reset took from the ring unsent
} EMACDropCountersRecT;
static_assert(__builtin_offsetof(EMACDropCountersRecT, FramesTaken) == 0 &&
                  __builtin_offsetof(EMACDropCountersRecT, EarlyDrops) == 4 &&
                  __builtin_offsetof(EMACDropCountersRecT, DamagedDrops) == 36 &&
                  __builtin_offsetof(EMACDropCountersRecT, NoDescriptorDrops) == 40 &&
                  __builtin_offsetof(EMACDropCountersRecT, RxResets) == 44 &&
                  __builtin_offsetof(EMACDropCountersRecT, RxResetLost) == 48 &&
                  __builtin_offsetof(EMACDropCountersRecT, TxResets) == 52 &&
                  __builtin_offsetof(EMACDropCountersRecT, TxResetLost) == 56 && sizeof(EMACDropCountersRecT) == 60,
              "the counters' layout is read by symbol and offset");
extern EMACDropCountersRecT EMACDropCounters;

// The PHY's management address (0 to 31, as the board's straps set it) for
// every transfer from now on; until it is called, the build's
// (ZORILAN_PHY_ADDRESS). Before InitPHYLayerInstance.
void SetPHYAddress(UCHAR Address);

// Fills the record, powers and configures the controller and the PHY, and
// returns the record's address (never NIL).
PtrEMACInstanceRecT InitPHYLayerInstance(const UCHAR* MACAddress, EtherSpeedMode SpeedMode);

// One PHY status read; when the link is up with another duplex or speed
// than the controller is set to, sets MAC2, Command, IPGT and SUPP for it as
// the bring-up does. For the main loop, at most once per IP time event.
void FollowPHYLink(void);
