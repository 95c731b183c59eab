// UDP: the layer instance on top of the IP layer, the fixed socket table with
// ports, listeners and the default handler, and datagram receive and send.
#pragma once

#include "util/types.h"
#include "net/ipservice.h"

constexpr USHORT SocketArraySize = 8;
constexpr USHORT AutoIncrementUDPPortNoLoBound = 2048;
constexpr USHORT AutoIncrementUDPPortNoUpBound = 4095;

constexpr USHORT UDP_BindPortOK = 0;
constexpr USHORT UDP_BindPortDupl = 1;

constexpr USHORT UDPHeaderSize = 8;
constexpr USHORT MaxUDPSegmentSize = EthMaxFrameSzie - EtherPackedHeaderRecTSize - IPHeaderSize - UDPHeaderSize;
static_assert(MaxUDPSegmentSize == 1494, "UDP payload capacity of one frame");

constexpr USHORT UDP_SendOK = 0;
constexpr USHORT UDP_SendFailed = 1;
constexpr USHORT UDP_SendSegmentToBig = 2;
constexpr USHORT UDP_SendRouteFailed = 3;

// Frame offsets of the UDP header behind a 20-byte IPv4 header.
constexpr USHORT UDPSourcePortOffset = IPDataOffset + 0;
constexpr USHORT UDPDestPortOffset = IPDataOffset + 2;
constexpr USHORT UDPLengthOffset = IPDataOffset + 4;
constexpr USHORT UDPChecksumOffset = IPDataOffset + 6;
constexpr USHORT UDPDataOffset = IPDataOffset + UDPHeaderSize;

struct _UDPLayerInstanceRec;
typedef struct _UDPLayerInstanceRec* PtrUDPLayerInstanceRecT;
struct _UDPSocketDescriptionRec;
typedef struct _UDPSocketDescriptionRec* PtrUDPSocketDescriptionRecT;

// Handler of a listening socket.
typedef void (*SocketUDPRecvEventServProcT)(PtrUDPSocketDescriptionRecT UDPSocket, ULONG SenderIPAddress,
                                            USHORT SenderPortNo, ULONG DestIPAddress, USHORT DestPortNo,
                                            void* UDPDataBuffer, USHORT UDPDataSize);
// Handler of datagrams to ports no socket listens on.
typedef void (*AnyUDPRecvEventServProcT)(ULONG SenderIPAddress, USHORT SenderPortNo, ULONG DestIPAddress,
                                         USHORT DestPortNo, void* UDPDataBuffer, USHORT UDPDataSize);

typedef struct _UDPLayerInstanceRec {
  PtrIPLayerInstanceRecT IPLayerInstance;
  AnyUDPRecvEventServProcT DefaultListenService;     // optional
  PtrUDPSocketDescriptionRecT ListenSocketTopEntry;  // head of the listen list
  USHORT LastLocalPort;                              // next automatic port candidate
} UDPLayerInstanceRecT;

typedef struct _UDPSocketDescriptionRec {
  USHORT ListenPortNo;
  SocketUDPRecvEventServProcT ListenService;  // NIL until SetUDPListen
  PtrUDPLayerInstanceRecT UDPLayerInstanceLink;
  PtrUDPSocketDescriptionRecT NextSocketLink;  // next on the listen list
} UDPSocketDescriptionRecT;

PtrUDPLayerInstanceRecT StandardAddUDPInstance(PtrIPLayerInstanceRecT IPLayerInstance);
void UDPInitInstance(PtrUDPLayerInstanceRecT UDPLayerInstance, PtrIPLayerInstanceRecT IPLayerInstance);

PtrUDPSocketDescriptionRecT CreateUDPSocket(PtrUDPLayerInstanceRecT UDPLayerInstance);
PtrUDPSocketDescriptionRecT AllocateUDPSocket(PtrUDPLayerInstanceRecT UDPLayerInstance);
void DeallocateUDPSocket(PtrUDPSocketDescriptionRecT UDPSocket);
USHORT BindUDPSocket(PtrUDPSocketDescriptionRecT UDPSocket, USHORT PortNo);
// Gives the socket its handler and puts it on the listen list; on a socket
// already listening it only replaces the handler.
void SetUDPListen(PtrUDPSocketDescriptionRecT UDPSocket, SocketUDPRecvEventServProcT UDPDataConsumer);
void SetDefaultUDPListen(PtrUDPLayerInstanceRecT UDPLayerInstance, AnyUDPRecvEventServProcT DefaultUDPDataConsumer);
PtrUDPLayerInstanceRecT GetUDPInstance(PtrUDPSocketDescriptionRecT UDPSocket);
PtrIPLayerInstanceRecT GetIPInstanceFromUDPInstance(PtrUDPLayerInstanceRecT UDPLayerInstance);

// Builds one frame with the datagram and hands it to the interface
// (broadcast) or to the IP send path. Returns a UDP_Send* code.
USHORT UDPSendData(PtrUDPSocketDescriptionRecT Socket, ULONG DestIPAddress, USHORT DestPortNo,
                   const void* DataBufferPtr, USHORT DataSize);
