// The debugger's view of the board: Peek returns what Read would without
// its side effects (no FIFO pop, no acknowledge, no cleared indication, no
// time, no trace), and Reset starts every peripheral over while time, the
// Ethernet RAM's bytes and the sinks go on.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/board.h"

namespace {

using board::Board;
using board::BoardConfig;
using board::Cycles;

constexpr uint32_t kU0 = 0xE000C000u;
constexpr uint32_t kRBR = kU0, kDLL = kU0, kIER = kU0 + 4, kIIR = kU0 + 8, kFCR = kU0 + 8, kLCR = kU0 + 0x0C,
                   kLSR = kU0 + 0x14;
constexpr uint32_t kVic = 0xFFFFF000u, kIntEnable = kVic + 0x010, kSoftInt = kVic + 0x018, kVectAddr = 0xFFFFFF00u,
                   kVectAddr4 = kVic + 0x100 + 4 * 4;
constexpr uint32_t kLsrRdr = 0x01, kLsrOe = 0x02;

BoardConfig Config() {
  BoardConfig c;
  c.cycles_per_access = 0;
  c.phy.present = false;
  return c;
}

// UART0 at 9600 8N1 with FIFOs on (trigger 1) and every interrupt enabled.
void SetUpUart(Board& b) {
  b.Write(kLCR, 0x80);
  b.Write(kDLL, 78);
  b.Write(kLCR, 3);
  b.Write(kFCR, 7);
  b.Write(kIER, 7);
}

TEST(BoardPeek, ReceiveBufferShowsTheOldestCharacterWithoutTakingIt) {
  Board b(Config());
  SetUpUart(b);
  const uint8_t input[] = {'A', 'B'};
  b.SerialReceive(input, sizeof input);
  b.Advance(200'000);  // both characters in the FIFO
  const uint64_t activity = b.Activity();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(b.Peek(kRBR), 'A');
    EXPECT_EQ(b.Peek(kLSR) & kLsrRdr, kLsrRdr);
    EXPECT_EQ(b.Peek(kRBR, 1), 'A');
  }
  EXPECT_EQ(b.Activity(), activity);
  EXPECT_EQ(b.Read(kRBR), 'A');  // the firmware still gets both, in order
  EXPECT_EQ(b.Read(kRBR), 'B');
  EXPECT_EQ(b.Peek(kLSR) & kLsrRdr, 0u);
}

TEST(BoardPeek, LineStatusKeepsTheOverrunAndIdentificationKeepsThre) {
  Board b(Config());
  SetUpUart(b);
  std::vector<uint8_t> input(17, 'x');  // one more than the FIFO holds
  b.SerialReceive(input.data(), input.size());
  b.Advance(20 * 50'000);
  EXPECT_EQ(b.Peek(kLSR) & kLsrOe, kLsrOe);
  EXPECT_EQ(b.Peek(kLSR) & kLsrOe, kLsrOe);
  EXPECT_EQ(b.Read(kLSR) & kLsrOe, kLsrOe);  // the firmware's read clears it
  EXPECT_EQ(b.Read(kLSR) & kLsrOe, 0u);

  Board idle(Config());
  SetUpUart(idle);
  idle.Write(kU0, 'z');
  idle.Advance(200'000);  // sent: the holding register empty indication is up
  const uint32_t iir = idle.Peek(kIIR);
  EXPECT_EQ(iir & 0x0F, 0x02u);
  EXPECT_EQ(idle.Peek(kIIR), iir);
  EXPECT_EQ(idle.Read(kIIR), iir);  // reading it clears the indication
  EXPECT_NE(idle.Read(kIIR) & 0x0F, 0x02u);
}

TEST(BoardPeek, VectorAddressShowsTheVectorWithoutAcknowledging) {
  Board b(Config());
  b.Write(kVectAddr4, 0x1234);
  b.Write(kIntEnable, 1u << 4);
  b.Write(kSoftInt, 1u << 4);
  ASSERT_TRUE(b.IrqAsserted());
  EXPECT_EQ(b.Peek(kVectAddr), 0x1234u);
  EXPECT_EQ(b.Peek(kVectAddr), 0x1234u);
  EXPECT_TRUE(b.IrqAsserted());
  EXPECT_EQ(b.GetStats().irqs, 0u);
  EXPECT_EQ(b.Read(kVectAddr), 0x1234u);  // the firmware's read acknowledges
  EXPECT_FALSE(b.IrqAsserted());
  EXPECT_EQ(b.GetStats().irqs, 1u);
}

TEST(BoardPeek, CostsNoTimeAndLeavesNoTrace) {
  BoardConfig c = Config();
  c.cycles_per_access = 20;
  Board b(c);
  int traced = 0;
  b.SetRegisterTrace([&traced](Cycles, uint32_t, const char*, bool, uint32_t) { ++traced; });
  const Cycles now = b.Now();
  b.Peek(kLSR);
  b.Peek(kVectAddr);
  b.Peek(0xE0004008u);  // Timer0 TC
  EXPECT_EQ(b.Now(), now);
  EXPECT_EQ(traced, 0);
}

TEST(BoardReset, PeripheralsStartOverWhileTimeRamAndSinksGoOn) {
  Board b(Config());
  SetUpUart(b);
  b.Write(kIntEnable, 1u << 6);
  b.Advance(1'000'000);
  std::memcpy(b.EthernetRam(), "zorilan", 7);
  std::vector<uint8_t> sent;
  b.SetSerialSink([&sent](Cycles, uint8_t byte) { sent.push_back(byte); });
  const Cycles now = b.Now();

  b.Reset();
  EXPECT_EQ(b.Now(), now);
  EXPECT_EQ(b.Read(kIntEnable), 0u);
  EXPECT_EQ(b.Read(kLCR), 0u);
  EXPECT_EQ(std::memcmp(b.EthernetRam(), "zorilan", 7), 0);
  SetUpUart(b);
  b.Write(kU0, 'k');
  b.Advance(200'000);
  EXPECT_EQ(sent, std::vector<uint8_t>{'k'});
}

}  // namespace
