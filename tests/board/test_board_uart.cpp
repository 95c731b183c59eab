// UART0: bit rate and character framing, transmit pacing and THRE
// semantics, receive pacing, FIFO trigger, character time-out, overrun.
#include <gtest/gtest.h>

#include <vector>

#include "board/board.h"

namespace {

using board::Board;
using board::BoardConfig;
using board::Cycles;

constexpr uint32_t kU0 = 0xE000C000u;
constexpr uint32_t kRBR = kU0 + 0x00, kTHR = kU0 + 0x00, kDLL = kU0 + 0x00, kDLM = kU0 + 0x04, kIER = kU0 + 0x04,
                   kIIR = kU0 + 0x08, kFCR = kU0 + 0x08, kLCR = kU0 + 0x0C, kLSR = kU0 + 0x14, kFDR = kU0 + 0x28;
constexpr uint32_t kLsrRdr = 0x01, kLsrOe = 0x02, kLsrThre = 0x20, kLsrTemt = 0x40;
constexpr uint32_t kIirNone = 0xC1, kIirRls = 0xC6, kIirRda = 0xC4, kIirCti = 0xCC, kIirThre = 0xC2;
constexpr Cycles kChar = 49'920;  // 10 bits at 12 MHz / (16 × 78)

struct Sent {
  Cycles when;
  uint8_t byte;
};

class BoardUart : public ::testing::Test {
 protected:
  BoardUart() : b_(Config()) {
    b_.SetSerialSink([this](Cycles when, uint8_t byte) { sent_.push_back({when, byte}); });
  }
  static BoardConfig Config() {
    BoardConfig c;
    c.cycles_per_access = 0;
    c.phy.present = false;
    return c;
  }
  // 9615 baud 8N1, FIFOs on with the given FCR, interrupts per `ier`.
  void Setup(uint32_t fcr = 7, uint32_t ier = 3, uint32_t lcr = 3, uint32_t fdr = 0x10) {
    b_.Write(kFDR, fdr);
    b_.Write(kLCR, 0x80);
    b_.Write(kDLL, 78);
    b_.Write(kDLM, 0);
    b_.Write(kLCR, lcr);
    b_.Write(kFCR, fcr);
    b_.Write(kIER, ier);
  }
  void Feed(const std::vector<uint8_t>& bytes) { b_.SerialReceive(bytes.data(), bytes.size()); }
  Board b_;
  std::vector<Sent> sent_;
};

struct FrameCase {
  uint32_t lcr, fdr;
  Cycles character;
};

class BoardUartFraming : public BoardUart, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(BoardUartFraming, ACharacterTakesItsBitsAtTheProgrammedRate) {
  Setup(7, 0, GetParam().lcr, GetParam().fdr);
  Cycles start = b_.Now();
  b_.Write(kTHR, 'x');
  b_.Advance(10 * GetParam().character);
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].when - start, GetParam().character);
}

INSTANTIATE_TEST_SUITE_P(Framing, BoardUartFraming,
                         ::testing::Values(FrameCase{0x03, 0x10, kChar},            // 8N1
                                           FrameCase{0x07, 0x10, kChar / 10 * 11},  // 8N2
                                           FrameCase{0x1B, 0x10, kChar / 10 * 11},  // 8E1
                                           FrameCase{0x00, 0x10, kChar / 10 * 7},   // 5N1
                                           FrameCase{0x03, 0x21, kChar * 3 / 2},    // MULVAL 2, DIVADDVAL 1
                                           FrameCase{0x03, 0x00, kChar}));          // divider off

TEST_F(BoardUart, TransmitFifoDrainsBackToBackAtLineSpeed) {
  Setup();
  Cycles start = b_.Now();
  for (uint8_t c : {'a', 'b', 'c'}) b_.Write(kTHR, c);
  EXPECT_EQ(b_.Read(kLSR) & (kLsrThre | kLsrTemt), 0u);
  b_.Advance(10 * kChar);
  ASSERT_EQ(sent_.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent_[i].when - start, (i + 1) * kChar) << i;
    EXPECT_EQ(sent_[i].byte, "abc"[i]);
  }
  EXPECT_EQ(b_.Read(kLSR) & (kLsrThre | kLsrTemt), kLsrThre | kLsrTemt);
  EXPECT_EQ(b_.GetStats().serial_out, 3u);
}

TEST_F(BoardUart, HoldingRegisterEmptyInterruptAfterAStraightThroughCharacter) {
  Setup();
  EXPECT_EQ(b_.Read(kIIR), kIirNone);
  Cycles start = b_.Now();
  b_.Write(kTHR, 'a');
  // The FIFO is empty at once, the interrupt comes one character minus the stop bit later.
  EXPECT_EQ(b_.Read(kLSR) & (kLsrThre | kLsrTemt), kLsrThre);
  EXPECT_EQ(b_.NextEventTime() - start, kChar * 9 / 10);
  b_.AdvanceTo(start + kChar * 9 / 10 - 1);
  EXPECT_EQ(b_.Read(kIIR), kIirNone);
  b_.AdvanceTo(start + kChar * 9 / 10);
  EXPECT_EQ(b_.Read(kIIR), kIirThre);
  EXPECT_EQ(b_.Read(kIIR), kIirNone);  // reading IIR cleared it
  // A write clears a pending indication; the next one comes when that character moves on.
  b_.Write(kTHR, 'b');
  b_.AdvanceTo(start + kChar);
  EXPECT_EQ(b_.Read(kIIR), kIirThre);
  b_.Write(kTHR, 'c');
  EXPECT_EQ(b_.Read(kIIR), kIirNone);
}

TEST_F(BoardUart, OneBytePerInterruptDriverKeepsTheLineBusy) {
  Setup();
  b_.Write(0xFFFFF010u, 1u << 6);
  const char text[] = "Zorilan";
  size_t next = 1;
  Cycles start = b_.Now();
  b_.Write(kTHR, text[0]);
  while (sent_.size() < 7 && b_.Now() < start + 20 * kChar) {
    b_.AdvanceTo(b_.NextEventTime());
    if (!b_.IrqAsserted()) continue;
    b_.AcknowledgeIrq();
    for (uint32_t iir; ((iir = b_.Read(kIIR)) & 1) == 0;) {
      if ((iir & 0x0E) == 0x02 && next < 7) b_.Write(kTHR, text[next++]);
    }
    b_.Write(0xFFFFFF00u, 0);
  }
  ASSERT_EQ(sent_.size(), 7u);
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(sent_[i].when - start, (i + 1) * kChar) << i;
}

TEST_F(BoardUart, ReceivedCharactersArriveOneCharacterTimeApart) {
  Setup();
  Cycles start = b_.Now();
  Feed({'1', '2', '3'});
  EXPECT_EQ(b_.SerialReceivePending(), 3u);
  EXPECT_EQ(b_.NextEventTime(), start + kChar);
  std::vector<uint8_t> got;
  for (int i = 1; i <= 3; ++i) {
    b_.AdvanceTo(start + i * kChar - 1);
    EXPECT_EQ(b_.Read(kLSR) & kLsrRdr, 0u) << i;
    b_.AdvanceTo(start + i * kChar);
    EXPECT_EQ(b_.Read(kIIR), kIirRda) << i;
    got.push_back(static_cast<uint8_t>(b_.Read(kRBR)));
  }
  EXPECT_EQ(got, (std::vector<uint8_t>{'1', '2', '3'}));
  EXPECT_EQ(b_.SerialReceivePending(), 0u);
  EXPECT_EQ(b_.GetStats().serial_in, 3u);
}

TEST_F(BoardUart, TriggerLevelAndCharacterTimeOut) {
  Setup(0x47);  // trigger at 4 characters
  Cycles start = b_.Now();
  Feed({1, 2, 3});
  b_.AdvanceTo(start + 3 * kChar);
  EXPECT_EQ(b_.Read(kIIR), kIirNone);  // below the trigger
  b_.AdvanceTo(start + 3 * kChar + 4 * kChar - 1);
  EXPECT_EQ(b_.Read(kIIR), kIirNone);
  b_.AdvanceTo(start + 7 * kChar);
  EXPECT_EQ(b_.Read(kIIR), kIirCti);
  EXPECT_EQ(b_.Read(kRBR), 1u);  // a read clears the time-out and restarts it
  EXPECT_EQ(b_.Read(kIIR), kIirNone);
  Feed({4, 5});
  b_.AdvanceTo(b_.Now() + 2 * kChar);
  EXPECT_EQ(b_.Read(kIIR), kIirRda);  // four waiting
}

TEST_F(BoardUart, FullFifoLosesNewCharactersAndReportsOverrun) {
  Setup(7, 7);  // line status interrupt on too
  std::vector<uint8_t> input;
  for (int i = 0; i < 20; ++i) input.push_back(static_cast<uint8_t>(i));
  Feed(input);
  b_.Advance(21 * kChar);
  EXPECT_EQ(b_.GetStats().serial_in, 20u);
  EXPECT_EQ(b_.GetStats().serial_overruns, 4u);
  EXPECT_EQ(b_.Read(kIIR), kIirRls);  // line status outranks received data
  EXPECT_EQ(b_.Read(kLSR) & (kLsrOe | kLsrRdr), kLsrOe | kLsrRdr);
  EXPECT_EQ(b_.Read(kLSR) & kLsrOe, 0u);  // reading LSR cleared it
  EXPECT_EQ(b_.Read(kIIR), kIirRda);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(b_.Read(kRBR), i);  // the first 16 are kept
  EXPECT_EQ(b_.Read(kLSR) & kLsrRdr, 0u);
}

TEST_F(BoardUart, DivisorLatchSharesTheDataAndInterruptEnableOffsets) {
  Setup(7, 3);
  b_.Write(kLCR, 0x83);
  EXPECT_EQ(b_.Read(kDLL), 78u);
  EXPECT_EQ(b_.Read(kDLM), 0u);
  b_.Write(kLCR, 0x03);
  EXPECT_EQ(b_.Read(kIER), 3u);
  EXPECT_TRUE(sent_.empty());
}

TEST_F(BoardUart, FifoResetsEmptyTheFifos) {
  Setup();
  Feed({1, 2});
  b_.Advance(3 * kChar);
  b_.Write(kFCR, 0x03);
  EXPECT_EQ(b_.Read(kLSR) & kLsrRdr, 0u);
  EXPECT_EQ(b_.Read(kIIR), kIirNone);
}

}  // namespace
