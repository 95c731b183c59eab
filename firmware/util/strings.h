// Small text library: fixed-width number rendering, dotted IPv4 text, decimal
// parsing and NUL-terminated string operations. Strings are UCHAR arrays.
#pragma once

#include "util/types.h"

// Digit characters for every base, upper-case.
extern const UCHAR CnvTable[16];

// Fixed-width rendering: exactly ConvWidth characters and a NUL, right-aligned,
// EmptyCh on the left, high-order digits dropped if they do not fit. A width
// beyond the largest (7 for USHORT, 16 for ULONG) writes "!". Width 0 writes
// the empty string. Number must hold ConvWidth + 1 bytes.
void WordToHexStr(UCHAR* Number, USHORT ConvWidth, UCHAR EmptyCh, USHORT CardV);
void WordToStr(UCHAR* Number, USHORT ConvWidth, UCHAR EmptyCh, USHORT Value);
void LongToHexStr(UCHAR* Number, USHORT ConvWidth, UCHAR EmptyCh, ULONG Value);
void LongToStr(UCHAR* Number, USHORT ConvWidth, UCHAR EmptyCh, ULONG Value);
// Dotted-decimal text; ConvBuff must hold 16 bytes.
void IPToString(UCHAR* ConvBuff, ULONG IPAddress);

UCHAR Digit(UCHAR Character);
// Unsigned decimal, wrapping; FALSE (and 0 in Result) on any non-digit.
UCHAR StrToCard(const UCHAR* String, USHORT* Result);
UCHAR StrToLCard(const UCHAR* String, ULONG* Result);
// Four dot-separated parts 0..255; on FALSE *IPBinary is untouched.
UCHAR StrToIP(const UCHAR* IPString, ULONG* IPBinary);
// TRUE if the first Size bytes are equal (NULs included).
UCHAR CompareString(const UCHAR* String1, const UCHAR* String2, USHORT Size);

void memclear(void* Buff, USHORT Size);
void memcopy(void* DestAdr, const void* SourAdr, USHORT Size);
UCHAR Cap(UCHAR Ch);
void StrCpy(UCHAR* DestStr, const UCHAR* SourStr);
USHORT StrLen(const UCHAR* Str);
void StrDelete(UCHAR* String, USHORT ChPos, USHORT Lgt);
void StrNorm(UCHAR* String);
// MaxSize is the buffer size, NUL included.
void StrExp(USHORT MaxSize, UCHAR* String);
void AppendCh(UCHAR* String, UCHAR AppCh);
void AppendStr(UCHAR* Str, const UCHAR* AppStr);
void Append(USHORT MaxSize, UCHAR* String, const UCHAR* SubStr);
// First character that is not a space (the NUL if there is none).
UCHAR* BegOfString(UCHAR* String);
const UCHAR* BegOfString(const UCHAR* String);
