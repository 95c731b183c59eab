// Register bits and wire figures of the Ethernet controller model, shared
// by its register file (emac.cpp) and its DMA and wire side (emacwire.cpp).
#pragma once

#include <cstdint>

#include "board/board.h"

namespace board::emac_bits {

// MAC1
inline constexpr uint32_t kMac1RecEn = 0x1, kMac1PassAll = 0x2, kMac1ResTx = 0x100, kMac1ResMcsTx = 0x200,
                          kMac1ResRx = 0x400, kMac1ResMcsRx = 0x800, kMac1SoftRes = 0x8000;
// MAC2
inline constexpr uint32_t kMac2FullDuplex = 0x1, kMac2CrcEn = 0x10, kMac2PadEn = 0x20, kMac2HugeFrame = 0x4;
// Command
inline constexpr uint32_t kCrRxEn = 0x1, kCrTxEn = 0x2, kCrRegRes = 0x8, kCrTxRes = 0x10, kCrRxRes = 0x20,
                          kCrPassRunt = 0x40, kCrPassRxFilter = 0x80, kCrRmii = 0x200, kCrFullDuplex = 0x400;
// SUPP
inline constexpr uint32_t kSuppSpeed100 = 0x100;
// RxFilterCtrl
inline constexpr uint32_t kRfcUcast = 0x1, kRfcBcast = 0x2, kRfcMcast = 0x4, kRfcUcastHash = 0x8, kRfcMcastHash = 0x10,
                          kRfcPerfect = 0x20;
// IntStatus
inline constexpr uint32_t kIntRxOverrun = 0x1, kIntRxError = 0x2, kIntRxFinished = 0x4, kIntRxDone = 0x8,
                          kIntTxUnderrun = 0x10, kIntTxError = 0x20, kIntTxFinished = 0x40, kIntTxDone = 0x80,
                          kIntMask = 0x30FF;
// MIND
inline constexpr uint32_t kMindBusy = 0x1, kMindNotValid = 0x4;
// Status
inline constexpr uint32_t kStatusRx = 0x1, kStatusTx = 0x2;
// MCFG: suppress preamble, clock select (bits 4:2), reset MII management.
inline constexpr uint32_t kMcfgSuppressPreamble = 0x2, kMcfgClockSelectShift = 2, kMcfgResetMii = 0x8000;
// MCMD
inline constexpr uint32_t kMcmdRead = 0x1;
// The bits each register holds; the others are dropped on a write.
inline constexpr uint32_t kMac1Bits = 0xCF1F, kMac2Bits = 0x73FF, kIpgtBits = 0x7F, kIpgrBits = 0x7F7F,
                          kClrtBits = 0x3F0F, kMaxfBits = 0xFFFF, kSuppBits = 0x900, kTestBits = 0x7,
                          kMcfgBits = 0x801F, kMcmdBits = 0x3, kMadrBits = 0x1F1F, kMwtdBits = 0xFFFF, kSaBits = 0xFFFF,
                          kCommandBits = 0x7C3, kNumberBits = 0xFFFF, kIndexBits = 0xFFFF, kRxFilterBits = 0x303F,
                          kPowerDownBits = 0x80000000u;
// descriptor words
inline constexpr uint32_t kCtrlSize = 0x7FF, kCtrlInt = 0x80000000u, kTctrlOverride = 0x04000000u,
                          kTctrlPad = 0x10000000u, kTctrlCrc = 0x20000000u, kTctrlLast = 0x40000000u;
inline constexpr uint32_t kInfoCtrlFrame = 0x00040000u, kInfoVlan = 0x00080000u, kInfoFailFilt = 0x00100000u,
                          kInfoMcast = 0x00200000u, kInfoBcast = 0x00400000u, kInfoLenErr = 0x02000000u,
                          kInfoRangeErr = 0x04000000u, kInfoNoDescriptor = 0x20000000u, kInfoLast = 0x40000000u,
                          kInfoErr = 0x80000000u;
inline constexpr uint32_t kTinfoLateCollision = 0x10000000u, kTinfoErr = 0x80000000u;
// on the wire: preamble and start delimiter, check sequence, inter-frame gap (bytes)
inline constexpr uint64_t kPreambleBytes = 8, kFcsBytes = 4, kGapBytes = 12;

inline constexpr unsigned kMdcDivider[8] = {4, 4, 6, 8, 10, 14, 20, 28};

// CPU cycles that `bytes` take on the wire at `mbit`, rounded up.
inline Cycles WireCycles(uint64_t bytes, uint64_t mbit) { return (bytes * 8 * (kCpuHz / 1'000'000) + mbit - 1) / mbit; }

inline bool Overlap(Cycles a_start, Cycles a_end, Cycles b_start, Cycles b_end) {
  return a_start < b_end && b_start < a_end;
}

}  // namespace board::emac_bits
