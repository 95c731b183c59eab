// ICMP: answers echo requests to the own address, hands echo replies to an
// optional hook, and sends echo requests (ping).
#pragma once

#include "util/types.h"
#include "net/ipservice.h"

constexpr USHORT ICMP_EchoReq = 0x0800;    // type 8, code 0
constexpr USHORT ICMP_EchoReply = 0x0000;  // type 0, code 0
constexpr USHORT ICMPHeaderSize = 4;       // type, code, checksum
constexpr USHORT ICMPEchoHeaderSize = 8;   // type, code, checksum, identifier, sequence number

constexpr USHORT ICMP_TypeCodeOffset = EtherPackedHeaderRecTSize + IPHeaderSize + 0;
constexpr USHORT ICMP_CheckSumOffset = EtherPackedHeaderRecTSize + IPHeaderSize + 2;
constexpr USHORT ICMP_DataOffset = EtherPackedHeaderRecTSize + IPHeaderSize + 4;
static_assert(ICMP_TypeCodeOffset == 34 && ICMP_CheckSumOffset == 36 && ICMP_DataOffset == 38,
              "ICMP offsets for a 20-byte IPv4 header");

constexpr USHORT ICMPPingIdentifier = 12;
constexpr USHORT ICMPPingSequenceNo = 34;
// Longest ping text that fits one frame with the Ethernet, IPv4, ICMP header,
// identifier and sequence number.
constexpr USHORT MaxPingTextSize = EthMaxFrameSzie - EtherPackedHeaderRecTSize - IPHeaderSize - ICMPHeaderSize - 4;
static_assert(MaxPingTextSize == 1494, "ping text capacity");

// Receiver of ICMP datagrams for the own address (the instance's ICMPProcessService).
void ProcessICMPPacked(PtrIPLayerInstanceRecT IPLayerInstance, IPHeaderRecT* IPHeader, PtrOSFrameRecT Frame);
// Installs (or with NIL removes) the consumer of received echo replies.
void SetICMPEchoService(PtrIPLayerInstanceRecT IPLayerInstance, ProcessProtPServiceProcT EchoService);
// Sends one echo request carrying the zero-terminated Data (without its zero);
// a text longer than MaxPingTextSize is not sent.
void SendPingTo(PtrIPLayerInstanceRecT IPLayerInstance, ULONG IPAddress, const UCHAR* Data);
