// Small text library: number rendering, dotted IPv4 text, decimal parsing and
// NUL-terminated string operations.
#include "util/strings.h"

// Turns numbers and IPv4 addresses into text and back, and edits NUL-terminated strings in place,
// without a heap or shared writable state. The four number functions differ in radix and width
// limit and all end in RenderNumber, which takes its digits from CnvTable. IPToString builds on
// WordToStr and the append helpers, StrToIP on StrToLCard. StrExp and Append take the buffer size,
// while StrCpy, AppendCh and AppendStr rely on the caller for room.
const UCHAR CnvTable[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'};

static constexpr UCHAR Space = ' ';
static constexpr USHORT MaxWordWidth = 7;
static constexpr USHORT MaxLongWidth = 16;

// Writes exactly ConvWidth characters and a NUL: the lowest-order digits of
// Value right-aligned, EmptyCh to their left, at least one digit. Every digit
// position is within the ConvWidth + 1 bytes the caller provides.
// Value / 10 for every 32-bit Value, as one long multiplication by the
// rounded reciprocal 2^35 / 10 (the ARM7 has no divide instruction).
static ULONG DivideBy10(ULONG Value) {
  // 2^35 / 10 is 3435973836.8, rounded up to 3435973837. The excess adds less than 0.2 * 2^32 /
  // 2^35 = 0.025 to the quotient, and a fraction is at most 0.9, so the floor stays exact. The
  // product needs 64 bits.
  return static_cast<ULONG>((static_cast<uint64_t>(Value) * 0xCCCCCCCDull) >> 35);
}

// Hexadecimal digits come from shifts, decimal ones from DivideBy10.
static void RenderNumber(UCHAR* Number, USHORT ConvWidth, UCHAR EmptyCh, ULONG Value, UCHAR Hex, USHORT MaxWidth) {
  if (ConvWidth > MaxWidth) {
    Number[0] = '!';
    Number[1] = 0;
    return;
  }
  for (ULONG i = 0; i < ConvWidth; i++) Number[i] = EmptyCh;
  Number[ConvWidth] = 0;
  if (ConvWidth == 0) return;  // no room for a digit
  USHORT Pos = static_cast<USHORT>(ConvWidth - 1);
  for (;;) {
    if (Hex) {
      Number[Pos] = CnvTable[Value & 0x0F];
      Value >>= 4;
    } else {
      ULONG Quotient = DivideBy10(Value);
      Number[Pos] = CnvTable[Value - Quotient * 10];
      Value = Quotient;
    }
    if (Pos == 0 || Value == 0) break;
    Pos--;
  }
}

void WordToHexStr(UCHAR* Number, USHORT ConvWidth, UCHAR EmptyCh, USHORT CardV) {
  RenderNumber(Number, ConvWidth, EmptyCh, CardV, TRUE, MaxWordWidth);
}

void WordToStr(UCHAR* Number, USHORT ConvWidth, UCHAR EmptyCh, USHORT Value) {
  RenderNumber(Number, ConvWidth, EmptyCh, Value, FALSE, MaxWordWidth);
}

void LongToHexStr(UCHAR* Number, USHORT ConvWidth, UCHAR EmptyCh, ULONG Value) {
  RenderNumber(Number, ConvWidth, EmptyCh, Value, TRUE, MaxLongWidth);
}

void LongToStr(UCHAR* Number, USHORT ConvWidth, UCHAR EmptyCh, ULONG Value) {
  RenderNumber(Number, ConvWidth, EmptyCh, Value, FALSE, MaxLongWidth);
}

// Each octet's digits without leading zeros, counted by subtraction (at
// most two hundreds and nine tens).
void IPToString(UCHAR* ConvBuff, ULONG IPAddress) {
  UCHAR* Out = ConvBuff;
  for (ULONG Shift = 32; Shift != 0;) {
    Shift -= 8;
    ULONG Units = (IPAddress >> Shift) & 0xFF;
    ULONG Hundreds = 0;
    for (; Units >= 100; Units -= 100) Hundreds++;
    ULONG Tens = 0;
    for (; Units >= 10; Units -= 10) Tens++;
    if (Hundreds != 0) *Out++ = static_cast<UCHAR>('0' + Hundreds);
    if ((Hundreds | Tens) != 0) *Out++ = static_cast<UCHAR>('0' + Tens);
    *Out++ = static_cast<UCHAR>('0' + Units);
    *Out++ = '.';
  }
  Out[-1] = 0;  // in place of the last dot
}

UCHAR Digit(UCHAR Character) { return (Character >= '0' && Character <= '9') ? TRUE : FALSE; }

UCHAR StrToCard(const UCHAR* String, USHORT* Result) {
  USHORT Work = 0;
  *Result = 0;
  for (; *String != 0; String++) {
    if (!Digit(*String)) return FALSE;
    // The cast keeps the low 16 bits, so "65537" yields 1 and still returns TRUE.
    Work = static_cast<USHORT>(Work * 10 + (*String - '0'));
  }
  *Result = Work;
  return TRUE;
}

UCHAR StrToLCard(const UCHAR* String, ULONG* Result) {
  ULONG Work = 0;
  *Result = 0;
  for (; *String != 0; String++) {
    if (!Digit(*String)) return FALSE;
    Work = Work * 10 + static_cast<ULONG>(*String - '0');
  }
  *Result = Work;
  return TRUE;
}

UCHAR StrToIP(const UCHAR* IPString, ULONG* IPBinary) {
  constexpr USHORT MaxPartDigits = 6;
  ULONG Address = 0;
  for (ULONG PartNo = 0; PartNo < 4; PartNo++) {
    UCHAR Part[MaxPartDigits + 1];
    USHORT Count = 0;
    UCHAR Ch;
    for (;;) {
      Ch = *IPString++;
      if (!Digit(Ch)) break;
      if (Count == MaxPartDigits) return FALSE;  // a seventh digit
      Part[Count++] = Ch;
    }
    if (Ch != (PartNo < 3 ? '.' : 0)) return FALSE;
    Part[Count] = 0;
    // A 32-bit value: six digits never wrap, so 65536 is not taken for 0.
    ULONG Value;
    StrToLCard(Part, &Value);
    if (Value > 255) return FALSE;
    Address = (Address << 8) | Value;
  }
  *IPBinary = Address;
  return TRUE;
}

UCHAR CompareString(const UCHAR* String1, const UCHAR* String2, USHORT Size) {
  for (ULONG i = 0; i < Size; i++) {
    if (String1[i] != String2[i]) return FALSE;
  }
  return TRUE;
}

void memclear(void* Buff, USHORT Size) {
  UCHAR* P = static_cast<UCHAR*>(Buff);
  for (ULONG i = 0; i < Size; i++) P[i] = 0;
}

void memcopy(void* DestAdr, const void* SourAdr, USHORT Size) {
  UCHAR* D = static_cast<UCHAR*>(DestAdr);
  const UCHAR* S = static_cast<const UCHAR*>(SourAdr);
  for (ULONG i = 0; i < Size; i++) D[i] = S[i];
}

UCHAR Cap(UCHAR Ch) { return (Ch >= 'a' && Ch <= 'z') ? static_cast<UCHAR>(Ch - 'a' + 'A') : Ch; }

void StrCpy(UCHAR* DestStr, const UCHAR* SourStr) {
  while ((*DestStr++ = *SourStr++) != 0) {
  }
}

USHORT StrLen(const UCHAR* Str) {
  const UCHAR* P = Str;
  while (*P != 0) P++;
  return static_cast<USHORT>(P - Str);
}

// Closes the gap by moving the tail down, NUL included: "abcdef" with ChPos 1 and Lgt 2 becomes
// "adef". ChPos + Lgt must not exceed the string length, or the copy starts beyond the NUL.
void StrDelete(UCHAR* String, USHORT ChPos, USHORT Lgt) {
  UCHAR* Dest = String + ChPos;
  const UCHAR* Src = Dest + Lgt;
  while ((*Dest++ = *Src++) != 0) {
  }
}

void StrNorm(UCHAR* String) {
  USHORT Lead = 0;
  while (String[Lead] == Space) Lead++;
  if (Lead != 0) StrDelete(String, 0, Lead);
  // Measured after the leading spaces are gone; a string of spaces only is empty by now, and the
  // Len test below keeps the index from going under 0.
  USHORT Len = StrLen(String);
  while (Len != 0 && String[Len - 1] == Space) String[--Len] = 0;
}

void StrExp(USHORT MaxSize, UCHAR* String) {
  USHORT Len = StrLen(String);
  // Returns when no space fits, which also covers MaxSize 0. Otherwise "abc" with MaxSize 8 gets
  // four spaces and a NUL.
  if (static_cast<ULONG>(Len) + 1 >= MaxSize) return;
  while (Len < MaxSize - 1) String[Len++] = Space;
  String[Len] = 0;
}

void AppendCh(UCHAR* String, UCHAR AppCh) {
  USHORT Len = StrLen(String);
  String[Len] = AppCh;
  String[Len + 1] = 0;
}

void AppendStr(UCHAR* Str, const UCHAR* AppStr) { StrCpy(Str + StrLen(Str), AppStr); }

void Append(USHORT MaxSize, UCHAR* String, const UCHAR* SubStr) {
  USHORT Len = StrLen(String);
  // Covers MaxSize 0 too, so MaxSize - 1 below is never negative. Text that does not fit is cut:
  // "abc" plus "defg" with MaxSize 6 gives "abcde".
  if (Len >= MaxSize) return;
  while (Len < MaxSize - 1 && *SubStr != 0) String[Len++] = *SubStr++;
  String[Len] = 0;
}

UCHAR* BegOfString(UCHAR* String) {
  while (*String == Space) String++;
  return String;
}

const UCHAR* BegOfString(const UCHAR* String) {
  while (*String == Space) String++;
  return String;
}
