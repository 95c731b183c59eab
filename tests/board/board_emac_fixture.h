// EMAC unit tests: a controller brought up the way the driver does it, the
// registers and RAM layout the driver uses, and frames to put on the wire.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/board.h"

namespace board_emac_test {

using board::Board;
using board::BoardConfig;
using board::Cycles;

inline constexpr uint32_t kMac = 0xFFE00000u;
inline constexpr uint32_t kMAC1 = kMac + 0x000, kMAC2 = kMac + 0x004, kSUPP = kMac + 0x018, kSA0 = kMac + 0x040,
                          kSA1 = kMac + 0x044, kSA2 = kMac + 0x048, kCommand = kMac + 0x100,
                          kRxDescriptor = kMac + 0x108, kRxStatus = kMac + 0x10C, kRxDescriptorNumber = kMac + 0x110,
                          kRxProduceIndex = kMac + 0x114, kRxConsumeIndex = kMac + 0x118, kTxDescriptor = kMac + 0x11C,
                          kTxStatus = kMac + 0x120, kTxDescriptorNumber = kMac + 0x124, kTxProduceIndex = kMac + 0x128,
                          kTxConsumeIndex = kMac + 0x12C, kRxFilterCtrl = kMac + 0x200, kModuleId = kMac + 0xFFC;
inline constexpr uint32_t kPCONP = 0xE01FC0C4u, kPINSEL2 = 0xE002C008u;
inline constexpr uint32_t kRam = 0x7FE00000u;
inline constexpr uint32_t kRxDescr = kRam, kRxStat = kRam + 0x20, kTxDescr = kRam + 0x40, kTxStat = kRam + 0x70,
                          kRxBuf = kRam + 0x88, kTxBuf = kRam + 0x1888, kBufSize = 1536;
inline constexpr uint32_t kIntStatus = kMac + 0xFE0, kIntClear = kMac + 0xFE8;
inline constexpr uint32_t kNoDescriptor = 0x20000000u, kLast = 0x40000000u, kMcast = 0x00200000u, kBcast = 0x00400000u,
                          kRangeErr = 0x04000000u, kErr = 0x80000000u, kLenErr = 0x02000000u;

// The FCS the other way round: a bitwise CRC-32 and its residue.
inline uint32_t BitwiseCrc(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

inline std::vector<uint8_t> Frame(const std::vector<uint8_t>& dest, uint16_t type, size_t length) {
  std::vector<uint8_t> f(length);
  std::memcpy(f.data(), dest.data(), 6);
  const uint8_t src[6] = {0x02, 0, 0, 0, 0, 1};
  std::memcpy(f.data() + 6, src, 6);
  f[12] = static_cast<uint8_t>(type >> 8);
  f[13] = static_cast<uint8_t>(type);
  for (size_t i = 14; i < length; ++i) f[i] = static_cast<uint8_t>(i * 7);
  return f;
}

inline const std::vector<uint8_t> kBroadcastMac = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
inline const std::vector<uint8_t> kOwnMac = {0x08, 0x14, 0x16, 0x22, 0x28, 0x2D};
inline const std::vector<uint8_t> kOtherMac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
inline const std::vector<uint8_t> kMulticastMac = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x01};

// The controller powered and its RMII pins (ENET_REF_CLK among them)
// connected, as the driver's bring-up does before anything else: without
// them an access reads 0 or locks the CPU up.
inline void ConnectEthernet(Board& b) {
  b.Write(kPCONP, b.Read(kPCONP) | 0x40000000u);
  b.Write(kPINSEL2, 0x50150105u);
}

struct Out {
  Cycles when;
  std::vector<uint8_t> bytes;
};

// A controller brought up the way the driver does it, with the link up.
class BoardEmac : public ::testing::Test {
 protected:
  explicit BoardEmac(const BoardConfig& config = Config()) : b_(config) {
    b_.SetEthernetSink([this](Cycles when, const uint8_t* f, size_t n) { out_.push_back({when, {f, f + n}}); });
    b_.Advance(board::CyclesFromMicros(100));  // auto-negotiation done
    ConnectEthernet(b_);
    b_.Write(kMAC1, 0x2);
    b_.Write(kMAC2, 0x31);  // full duplex, as the link negotiates
    b_.Write(kCommand, 0x640);
    b_.Write(kSUPP, 0x100);
    // The station address as the chip holds it: first octet in bits 15:8.
    b_.Write(kSA0, 0x0814);
    b_.Write(kSA1, 0x1622);
    b_.Write(kSA2, 0x282D);
    for (uint32_t n = 0; n < 4; ++n) {
      Ram(kRxDescr + 8 * n, kRxBuf + n * kBufSize);
      Ram(kRxDescr + 8 * n + 4, 0x80000000u | (kBufSize - 1));
    }
    for (uint32_t n = 0; n < 6; ++n) Ram(kTxDescr + 8 * n, kTxBuf + n * kBufSize);
    b_.Write(kRxDescriptor, kRxDescr);
    b_.Write(kRxStatus, kRxStat);
    b_.Write(kRxDescriptorNumber, 3);
    b_.Write(kRxConsumeIndex, 0);
    b_.Write(kTxDescriptor, kTxDescr);
    b_.Write(kTxStatus, kTxStat);
    b_.Write(kTxDescriptorNumber, 5);
    b_.Write(kTxProduceIndex, 0);
    b_.Write(kRxFilterCtrl, 0x23);
    b_.Write(kCommand, b_.Read(kCommand) | 3);
    b_.Write(kMAC1, b_.Read(kMAC1) | 1);
  }
  static BoardConfig Config() {
    BoardConfig c;
    c.cycles_per_access = 0;
    c.phy.autoneg_time = board::CyclesFromMicros(50);
    return c;
  }
  void Ram(uint32_t address, uint32_t value) { b_.Write(address, value); }
  uint32_t RamWord(uint32_t address) { return b_.Read(address); }
  const uint8_t* Bytes(uint32_t address) { return b_.EthernetRam() + (address - kRam); }
  // A frame offered by the link, waited for until it is off the wire.
  void Receive(const std::vector<uint8_t>& f) {
    b_.EthernetReceive(f.data(), f.size());
    b_.AdvanceTo(b_.EthernetReceiveDone());
  }
  // Puts a frame into transmit slot `slot` without handing it over.
  void Stage(uint32_t slot, const std::vector<uint8_t>& f, uint32_t extra_control = kLast) {
    std::memcpy(b_.EthernetRam() + (kTxBuf - kRam) + slot * kBufSize, f.data(), f.size());
    Ram(kTxDescr + 8 * slot + 4, static_cast<uint32_t>(f.size() - 1) | extra_control);
  }
  Board b_;
  std::vector<Out> out_;
};

}  // namespace board_emac_test
