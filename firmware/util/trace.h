// Readable dumps on the serial console: numbers, addresses, the Ethernet,
// IPv4 and UDP headers and a short classification of a frame. Labels are
// Polish without diacritics; lines end in CR LF. Nothing begins or ends a
// line unless stated.
#pragma once

#include "util/types.h"
#include "drivers/emacdriver.h"
#include "net/ipservice.h"

// Labels of a received-frame line, for console code elsewhere.
extern const UCHAR Message01[];  // CR LF "Odebrano ramke do MAC="
extern const UCHAR Message02[];  // " od MAC="
extern const UCHAR Message03[];  // ", jest to pakiet ARP" CR LF
extern const UCHAR Message04[];  // ", jest to pakiet IP" CR LF
extern const UCHAR Message05[];  // ", jest to pakiet ???" CR LF

void TraceUCHAR(UCHAR Data);          // 2 hex digits
void TraceUSHORT(USHORT Data);        // 4 hex digits
void TraceUSHORTdec(USHORT Data);     // 5 decimal digits
void TraceULONG(ULONG Data);          // 8 hex digits
void TraceIP(ULONG IPAddress);        // dotted decimal
void TraceMAC(const UCHAR* MACAddr);  // six hex pairs joined by '-'
// One line, opened and closed by CR LF.
void TraceETHHeader(const EtherPackedHeaderRecT* EtherPackedHeader);
// Six lines, each opened by CR LF, then a final CR LF.
void TraceIPHeader(const IPHeaderRecT* IPHeader);
// Three lines on the UDP header behind a 20-byte IPv4 header, each opened by
// CR LF, then a final CR LF; the frame's cursors do not move.
void TraceUDPHeader(const OSFrameRecT* Frame);
// Addresses and kind of the frame, ended by CR LF. Leaves the read cursor of
// an IPv4 frame on its payload.
void TraceFrame(PtrOSFrameRecT Frame);
