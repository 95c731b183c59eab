// Frame trace on UART0.
#include "util/trace.h"

#include "drivers/uart0.h"
#include "frames/frameutil.h"
#include "util/strings.h"

// Prints numbers, addresses and packet headers as text on UART0. The number and address helpers
// format into a small stack buffer through the string library and send it before returning; the
// header dumps alternate fixed labels with those helpers. TraceETHHeader and TraceIPHeader print
// records the caller has already filled, TraceUDPHeader picks its fields out of the frame by
// offset, and TraceFrame unpacks the headers itself. No state is kept between calls, so the order
// of calls alone decides how the output reads.
static const UCHAR CrLf[] = "\r\n";

static const UCHAR Message50[] = "\r\nNaglowek UDP:";
static const UCHAR Message51[] = "\r\nSRCPORT=";
static const UCHAR Message52[] = " DSTPORT=";
static const UCHAR Message53[] = "\r\nLGTH=";
static const UCHAR Message54[] = " UDPSUM=";

// TraceFrame's labels. The protocol labels start with a slash because they directly follow the IP
// label, as in "Pakiet IP/UDP".
static const UCHAR TMessage01[] = "Ramka ETH, DEST=";
static const UCHAR TMessage02[] = " SRC=";
static const UCHAR TMessage03[] = "\r\nPakiet ARP";
static const UCHAR TMessage04[] = "\r\nPakiet IP";
static const UCHAR TMessage05[] = "\r\nPakiet ???";
static const UCHAR TMessage06[] = "/ICMP";
static const UCHAR TMessage07[] = "/TCP";
static const UCHAR TMessage08[] = "/UDP";
static const UCHAR TMessage09[] = "/???";

static const UCHAR IPMessage10[] = "\r\nNaglowek IP:";
static const UCHAR IPMessage11[] = "\r\nVERS=";
static const UCHAR IPMessage12[] = " HLEN=";
static const UCHAR IPMessage13[] = " TOS=";
static const UCHAR IPMessage14[] = " TOTAL=";
static const UCHAR IPMessage15[] = "\r\nIDENT=";
static const UCHAR IPMessage16[] = " FLAGS=";
static const UCHAR IPMessage17[] = " FRAGOFFS=";
static const UCHAR IPMessage18[] = "\r\nTTL=";
static const UCHAR IPMessage19[] = " PROT=";
static const UCHAR IPMessage20[] = " HCRC=";
static const UCHAR IPMessage21[] = "\r\nSRC=";
static const UCHAR IPMessage22[] = "\r\nDST=";

// These labels are visible to other modules through the extern declarations in trace.h; without
// them a const array at file scope would have internal linkage.
const UCHAR Message01[] = "\r\nOdebrano ramke do MAC=";
const UCHAR Message02[] = " od MAC=";
const UCHAR Message03[] = ", jest to pakiet ARP\r\n";
const UCHAR Message04[] = ", jest to pakiet IP\r\n";
const UCHAR Message05[] = ", jest to pakiet ???\r\n";

// Sends the Digits lowest hexadecimal digits of Data, zero-filled (Digits <= 8).
static void SendHex(ULONG Data, USHORT Digits) {
  // Eight digits, the most a ULONG needs, and the NUL.
  UCHAR Text[9];
  LongToHexStr(Text, Digits, '0', Data);
  UART0SendString(Text);
}

void TraceUCHAR(UCHAR Data) { SendHex(Data, 2); }

void TraceUSHORT(USHORT Data) { SendHex(Data, 4); }

void TraceUSHORTdec(USHORT Data) {
  // Five digits hold the largest USHORT, 65535, plus the NUL; port 80 prints as 00080.
  UCHAR Text[6];
  WordToStr(Text, 5, '0', Data);
  UART0SendString(Text);
}

void TraceULONG(ULONG Data) { SendHex(Data, 8); }

void TraceIP(ULONG IPAddress) {
  UCHAR Text[16];
  IPToString(Text, IPAddress);
  UART0SendString(Text);
}

// The whole address as one string: two hexadecimal digits an octet, a
// dash between them.
void TraceMAC(const UCHAR* MACAddr) {
  UCHAR Text[3 * EthMACAddressSize];
  UCHAR* Out = Text;
  for (ULONG Octet = 0; Octet < EthMACAddressSize; Octet++) {
    Out[0] = CnvTable[MACAddr[Octet] >> 4];
    Out[1] = CnvTable[MACAddr[Octet] & 0x0F];
    Out[2] = '-';
    Out += 3;
  }
  Out[-1] = 0;  // in place of the last dash
  UART0SendString(Text);
}

void TraceETHHeader(const EtherPackedHeaderRecT* EtherPackedHeader) {
  UART0SendString(Message01);
  TraceMAC(EtherPackedHeader->DestinMACAddress);
  UART0SendString(Message02);
  TraceMAC(EtherPackedHeader->SourceMACAddress);
  if (EtherPackedHeader->LengthOrType == FRAME_ARP)
    UART0SendString(Message03);
  else if (EtherPackedHeader->LengthOrType == FRAME_IP)
    UART0SendString(Message04);
  else
    UART0SendString(Message05);
}

void TraceIPHeader(const IPHeaderRecT* IPHeader) {
  UART0SendString(IPMessage10);
  UART0SendString(IPMessage11);
  // Numeric fields in this dump are hexadecimal, including those usually read in decimal: a TTL of
  // 64 shows as 40. Only the two addresses are dotted decimal.
  TraceUCHAR(IPHeader->Vers);
  UART0SendString(IPMessage12);
  TraceUCHAR(IPHeader->HLen);
  UART0SendString(IPMessage13);
  TraceUCHAR(IPHeader->ServiceType);
  UART0SendString(IPMessage14);
  TraceUSHORT(IPHeader->TotalLength);
  UART0SendString(IPMessage15);
  TraceUSHORT(IPHeader->Identification);
  UART0SendString(IPMessage16);
  TraceUCHAR(IPHeader->Flags);
  UART0SendString(IPMessage17);
  TraceUSHORT(IPHeader->FragmentOffs);
  UART0SendString(IPMessage18);
  TraceUCHAR(IPHeader->TTL);
  UART0SendString(IPMessage19);
  TraceUSHORT(IPHeader->Protocol);  // four digits: 17 shows as 0011
  UART0SendString(IPMessage20);
  TraceUSHORT(IPHeader->HeaderChecksum);
  UART0SendString(IPMessage21);
  TraceIP(IPHeader->SourceIPAddress);
  UART0SendString(IPMessage22);
  TraceIP(IPHeader->DestinationIPAddress);
  UART0SendString(CrLf);
}

void TraceUDPHeader(const OSFrameRecT* Frame) {
  UART0SendString(Message50);
  // The UDP header is four 16-bit fields: source port, destination port, length and checksum, at
  // offsets 0, 2, 4 and 6. The start is the fixed IPDataOffset, not one worked out from the IP
  // header length, so the caller must pass a UDP frame without IP options.
  USHORT SourcePort = GetUSHORTSwapField(Frame, IPDataOffset + 0);
  USHORT DestPort = GetUSHORTSwapField(Frame, IPDataOffset + 2);
  USHORT Length = GetUSHORTSwapField(Frame, IPDataOffset + 4);
  USHORT Checksum = GetUSHORTSwapField(Frame, IPDataOffset + 6);
  UART0SendString(Message51);
  TraceUSHORTdec(SourcePort);
  UART0SendString(Message52);
  TraceUSHORTdec(DestPort);
  UART0SendString(Message53);
  TraceUSHORTdec(Length);
  UART0SendString(Message54);
  // The checksum is sent in hexadecimal, unlike the decimal ports and length.
  TraceUSHORT(Checksum);
  UART0SendString(CrLf);
}

void TraceFrame(PtrOSFrameRecT Frame) {
  EtherPackedHeaderRecT EtherHeader;
  // Unpacks into a local record, from which both addresses and the type test below are served.
  GetEthHeader(&EtherHeader, Frame);
  UART0SendString(TMessage01);
  TraceMAC(EtherHeader.DestinMACAddress);
  UART0SendString(TMessage02);
  TraceMAC(EtherHeader.SourceMACAddress);
  if (EtherHeader.LengthOrType == FRAME_ARP) {
    UART0SendString(TMessage03);
  } else if (EtherHeader.LengthOrType == FRAME_IP) {
    UART0SendString(TMessage04);
    IPHeaderRecT IPHeader;
    // Has to come before GetIPHeader. The pair moves the frame's read cursor, so a caller that
    // goes on to parse an IPv4 frame must not count on the cursor's earlier position.
    SetIPHeaderOrgin(Frame);
    GetIPHeader(&IPHeader, Frame);
    // Names the protocol only; ports and other payload fields are not read here.
    if (IPHeader.Protocol == Prot_ICMP)
      UART0SendString(TMessage06);
    else if (IPHeader.Protocol == Prot_TCP)
      UART0SendString(TMessage07);
    else if (IPHeader.Protocol == Prot_UDP)
      UART0SendString(TMessage08);
    else
      UART0SendString(TMessage09);
  } else {
    UART0SendString(TMessage05);
  }
  UART0SendString(CrLf);
}
