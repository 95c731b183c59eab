// The board's settings record: one record in flash, at a fixed address of
// its own, that the build fills in from its settings and the image tools
// (tools/settings, scripts/flash --set) patch in a built image, so that one
// image serves many boards. The start-up takes the board's settings from it
// when it passes its check, and the build's own values otherwise.
//
// The record lies outside the vector table and outside the first 512 bytes
// of the flash: the word at 0x1FC is the boot loader's code read protection
// word, and an address such as 135.101.67.33 (0x87654321) there would lock
// the chip. Its layout is a format of its own, fixed by its version: every
// field at a fixed offset, little-endian, the check word last.
#pragma once

#include <stddef.h>

#include "drivers/emacdriver.h"
#include "util/types.h"

constexpr ULONG BoardSettingsAddress = 0x00000200;  // the linker script's .settings
constexpr ULONG BoardSettingsMagic = 0x53524F5A;    // "ZORS" in flash order
constexpr USHORT BoardSettingsVersion = 1;          // of the layout below

typedef struct _BoardSettingsRec {
  ULONG Magic;                          // BoardSettingsMagic
  USHORT Version;                       // BoardSettingsVersion
  USHORT Size;                          // bytes of the record, check word included
  UCHAR MACAddress[EthMACAddressSize];  // wire order
  USHORT UDPPort;                       // the bridge's port
  ULONG IPAddress;                      // host order, as every address
  ULONG NetMask;
  ULONG Gateway;
  USHORT FlushSize;     // characters that leave at once, 1..BufferSize
  USHORT FlushDelay;    // ticks of 4.8 ms after the last character
  USHORT BufferSize;    // the serial buffer the image was built with (not a setting)
  UCHAR FlushOnLength;  // bytes of the flush delimiter: 0 (none), 1 or 2
  UCHAR FlushOn[2];
  UCHAR PHYAddress;  // the PHY's management address, 0..31
  USHORT Reserved;   // 0
  ULONG WatchdogMs;  // the watchdog's time-out: 0 (none) or 10..60000
  ULONG CheckWord;   // CRC-32 (IEEE, as zlib has it) of every byte before it
} BoardSettingsRecT;
typedef const volatile BoardSettingsRecT* PtrBoardSettingsRecT;

constexpr ULONG BoardSettingsCheckedBytes = offsetof(BoardSettingsRecT, CheckWord);
static_assert(offsetof(BoardSettingsRecT, MACAddress) == 8 && offsetof(BoardSettingsRecT, UDPPort) == 14 &&
                  offsetof(BoardSettingsRecT, IPAddress) == 16 && offsetof(BoardSettingsRecT, FlushSize) == 28 &&
                  offsetof(BoardSettingsRecT, FlushOnLength) == 34 && offsetof(BoardSettingsRecT, PHYAddress) == 37 &&
                  offsetof(BoardSettingsRecT, WatchdogMs) == 40 && BoardSettingsCheckedBytes == 44 &&
                  sizeof(BoardSettingsRecT) == 48,
              "the record's layout is the format of its version");

// The record in flash. It is volatile: the image tools change it after the
// build, so the compiler must read what is there, never fold in what the
// build wrote.
extern const volatile BoardSettingsRecT BoardSettingsRecord;

// One step of the CRC-32 of the record's check word (reflected, polynomial
// 0xEDB88320; the sum starts at 0xFFFFFFFF and is inverted at the end).
constexpr ULONG BoardSettingsCRCStep(ULONG Crc, UCHAR Byte) {
  Crc ^= Byte;
  for (UCHAR Bit = 0; Bit < 8; Bit++) Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1u)));
  return Crc;
}

// TRUE when the record can be used: magic, version and check word are
// right and its values pass the cheap checks that keep the board reachable
// and its buffer safe (a unicast MAC address, a contiguous mask of 8 to 30
// ones, a port, a flush size within the serial buffer of BufferSize bytes, a
// flush delay, a delimiter of at most two bytes, a PHY address of five bits,
// a watchdog time-out of 0 or 10 to 60,000 ms). The image tools check every
// value in full before they write the check word.
UCHAR CheckBoardSettings(PtrBoardSettingsRecT Record, USHORT BufferSize);
