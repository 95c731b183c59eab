// The settings record as the build fills it in, and its check (see
// boardsettings.h). The build computes the record's check word here, at
// compile time, with the same step the start-up runs over the record in
// flash; the image tools compute it with zlib.
#include "app/boardsettings.h"

#include "boardconfig.h"

namespace {

constexpr ULONG SmallestHostPart = 0x3, LargestHostPart = 0x00FFFFFF;  // a /30 and a /8

constexpr void PutBytes(UCHAR* Bytes, ULONG Offset, ULONG Value, ULONG Count) {
  for (ULONG Loop = 0; Loop < Count; Loop++) Bytes[Offset + Loop] = static_cast<UCHAR>(Value >> (8 * Loop));
}

// The record's bytes before its check word, little-endian as the chip
// stores them, run through the check word's CRC.
constexpr ULONG CheckWordOf(const BoardSettingsRecT* Record) {
  UCHAR Bytes[BoardSettingsCheckedBytes] = {};
  PutBytes(Bytes, offsetof(BoardSettingsRecT, Magic), Record->Magic, 4);
  PutBytes(Bytes, offsetof(BoardSettingsRecT, Version), Record->Version, 2);
  PutBytes(Bytes, offsetof(BoardSettingsRecT, Size), Record->Size, 2);
  for (ULONG Loop = 0; Loop < EthMACAddressSize; Loop++)
    Bytes[offsetof(BoardSettingsRecT, MACAddress) + Loop] = Record->MACAddress[Loop];
  PutBytes(Bytes, offsetof(BoardSettingsRecT, UDPPort), Record->UDPPort, 2);
  PutBytes(Bytes, offsetof(BoardSettingsRecT, IPAddress), Record->IPAddress, 4);
  PutBytes(Bytes, offsetof(BoardSettingsRecT, NetMask), Record->NetMask, 4);
  PutBytes(Bytes, offsetof(BoardSettingsRecT, Gateway), Record->Gateway, 4);
  PutBytes(Bytes, offsetof(BoardSettingsRecT, FlushSize), Record->FlushSize, 2);
  PutBytes(Bytes, offsetof(BoardSettingsRecT, FlushDelay), Record->FlushDelay, 2);
  PutBytes(Bytes, offsetof(BoardSettingsRecT, BufferSize), Record->BufferSize, 2);
  PutBytes(Bytes, offsetof(BoardSettingsRecT, FlushOnLength), Record->FlushOnLength, 1);
  PutBytes(Bytes, offsetof(BoardSettingsRecT, FlushOn), Record->FlushOn[0], 1);
  PutBytes(Bytes, offsetof(BoardSettingsRecT, FlushOn) + 1, Record->FlushOn[1], 1);
  PutBytes(Bytes, offsetof(BoardSettingsRecT, PHYAddress), Record->PHYAddress, 1);
  PutBytes(Bytes, offsetof(BoardSettingsRecT, Reserved), Record->Reserved, 2);
  PutBytes(Bytes, offsetof(BoardSettingsRecT, WatchdogMs), Record->WatchdogMs, 4);
  ULONG Crc = 0xFFFFFFFF;
  for (ULONG Loop = 0; Loop < BoardSettingsCheckedBytes; Loop++) Crc = BoardSettingsCRCStep(Crc, Bytes[Loop]);
  return ~Crc;
}

constexpr BoardSettingsRecT BuildSettings = {BoardSettingsMagic,
                                             BoardSettingsVersion,
                                             sizeof(BoardSettingsRecT),
                                             {BOARD_MAC_ADDRESS},
                                             BOARD_UDP_PORT,
                                             BOARD_IP_ADDRESS,
                                             BOARD_NET_MASK,
                                             BOARD_GATEWAY,
                                             BOARD_FLUSH_SIZE,
                                             BOARD_FLUSH_DELAY_TICKS,
                                             BOARD_FLUSH_SIZE,
                                             BOARD_FLUSH_ON_LENGTH,
                                             {BOARD_FLUSH_ON},
                                             BOARD_PHY_ADDRESS,
                                             0,
                                             BOARD_WATCHDOG_MS,
                                             0};

constexpr BoardSettingsRecT WithCheckWord(BoardSettingsRecT Record) {
  Record.CheckWord = CheckWordOf(&Record);
  return Record;
}

}  // namespace

// Constant-initialised: the bytes are in the image, no start-up code writes them.
__attribute__((section(".settings"), used))
const volatile BoardSettingsRecT BoardSettingsRecord = WithCheckWord(BuildSettings);

UCHAR CheckBoardSettings(PtrBoardSettingsRecT Record, USHORT BufferSize) {
  // The version fixes the layout and with it the size.
  if (Record->Magic != BoardSettingsMagic || Record->Version != BoardSettingsVersion) return FALSE;
  const volatile UCHAR* Bytes = reinterpret_cast<const volatile UCHAR*>(Record);
  ULONG Crc = 0xFFFFFFFF;
  for (ULONG Loop = 0; Loop < BoardSettingsCheckedBytes; Loop++) Crc = BoardSettingsCRCStep(Crc, Bytes[Loop]);
  if (~Crc != Record->CheckWord) return FALSE;
  // A group address names destinations, never a station.
  if ((Record->MACAddress[0] & 1) != 0) return FALSE;
  // A contiguous mask leaves a host part of ones from bit 0 up: adding one
  // to it carries through all of them.
  // From /8 to /30: a host part of 2 to 24 bits, the board and a neighbour
  // beside the subnet's broadcast address.
  ULONG HostPart = ~Record->NetMask;
  if ((HostPart & (HostPart + 1)) != 0 || HostPart < SmallestHostPart || HostPart > LargestHostPart) return FALSE;
  // The flush size bounds the writes into the serial buffer.
  USHORT FlushSize = Record->FlushSize;
  if (FlushSize == 0 || FlushSize > BufferSize) return FALSE;
  if (Record->UDPPort == 0 || Record->FlushDelay == 0 || Record->FlushOnLength > 2) return FALSE;
  // A time-out too short would reset the board before it serves anything.
  ULONG WatchdogMs = Record->WatchdogMs;
  if (Record->PHYAddress > 31 || (WatchdogMs != 0 && (WatchdogMs < 10 || WatchdogMs > 60000))) return FALSE;
  return TRUE;
}
