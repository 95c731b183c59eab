// UART0 driver: set-up registers and divisor, the output ring with its idle
// and busy transmitter, the input ring, the interrupt handler and the
// masking around every ring access.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "drivers/uart0.h"
#include "startup/LPC23xx.h"
#include "support/testbus.h"
#include "tests/firmware/drivers_uart.h"

namespace {

using drivers_test::UartModel;
namespace iir = drivers_test;

class Uart0Test : public ::testing::Test {
 protected:
  void SetUp() override {
    testbus::Reset();
    uart.Install();
    UART0HardwInit(12000000, 3, 9600);
    testbus::ClearLog();
  }
  void TearDown() override { testbus::Reset(); }

  // Sends while the UART drains one byte per wait of the sender.
  void SendDraining(UCHAR byte) {
    testbus::SetIdleHook([this] {
      EXPECT_FALSE(uart.masked) << "the sender waits with UART0 unmasked";
      uart.TransmitDone();
    });
    UART0Send(byte);
    testbus::SetIdleHook(nullptr);
  }
  std::string ReadAll() {
    std::string out;
    while (UART0DataPresent()) out.push_back(static_cast<char>(UART0GetData()));
    return out;
  }

  UartModel uart;
};

TEST(Uart0SetUp, HardwInitResetsRingsProgramsTheLineAndInstallsTheHandler) {
  testbus::Reset();
  UART0OutBuffer.RdDataPointer = 5;
  UART0OutBuffer.WrDataPointer = 9;
  UART0OutBuffer.BusyStatus = 1;
  UART0InpBuffer.RdDataPointer = 3;
  UART0InpBuffer.WrDataPointer = 7;
  UART0HardwInit(12000000, 3, 9600);
  const std::vector<testbus::Access> expected = {
      {true, VICIntEnClr.Address, 0x40},
      {true, U0FDR.Address, 0x10},
      {true, U0LCR.Address, 0x80},
      {true, U0DLL.Address, 78},
      {true, U0DLM.Address, 0},
      {true, U0LCR.Address, 3},
      {true, U0FCR.Address, 7},
      {true, VICVectAddr6.Address, testbus::Get(VICVectAddr6.Address)},
      {true, VICVectPriority6.Address, 15},
      {true, VICIntEnable.Address, 0x40},
      {true, U0IER.Address, 3},
  };
  EXPECT_EQ(testbus::Writes(), expected);
  EXPECT_EQ(testbus::Vector(VICVectAddr6.Address), reinterpret_cast<uintptr_t>(&UART0IrqHandler));
  EXPECT_EQ(UART0OutBuffer.RdDataPointer, 0);
  EXPECT_EQ(UART0OutBuffer.WrDataPointer, 0);
  EXPECT_EQ(UART0OutBuffer.BusyStatus, 0);
  EXPECT_EQ(UART0InpBuffer.RdDataPointer, 0);
  EXPECT_EQ(UART0InpBuffer.WrDataPointer, 0);
  testbus::Reset();
}

TEST(Uart0SetUp, DivisorIsRoundedHalfUp) {
  struct Case {
    ULONG clock, speed, divisor;
  };
  const Case cases[] = {
      {12000000, 9600, 78},                          // 750000 / 9600 = 78 rest 1200: down
      {12000000, 115200, 7},                         // 6 rest 58800: up
      {12000000, 38400, 20},                         // 19 rest 20400: up
      {12000000, 19200, 39}, {12000000, 500000, 2},  // 1 rest 250000, exactly half: up
      {12000000, 300, 2500},                         // needs the high divisor byte
      {12000000, 110, 6818}, {12000000, 750000, 1}, {48000000, 9600, 313},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.clock << " Hz, " << c.speed << " baud");
    testbus::Reset();
    UART0HardwInit(c.clock, 3, c.speed);
    // U0DLL and U0DLM share their addresses with U0THR and U0IER: take the
    // two writes behind the opening of the divisor latch.
    std::vector<testbus::Access> w = testbus::Writes();
    auto latch = std::find(w.begin(), w.end(), testbus::Access{true, U0LCR.Address, 0x80});
    ASSERT_LE(latch + 3, w.end());
    EXPECT_EQ(latch[1], (testbus::Access{true, U0DLL.Address, c.divisor & 0xFF}));
    EXPECT_EQ(latch[2], (testbus::Access{true, U0DLM.Address, c.divisor >> 8}));
  }
  testbus::Reset();
}

TEST(Uart0SetUp, InitEnvirConnectsOnlyTheUartPinsAndEmptiesTheRings) {
  for (uint32_t before : {0x00000000u, 0xFFFFFFFFu, 0x000000A0u}) {
    testbus::Reset();
    testbus::Set(PINSEL0.Address, before);
    UART0OutBuffer.WrDataPointer = 3;
    UART0OutBuffer.BusyStatus = 1;
    UART0InpBuffer.WrDataPointer = 4;
    UART0InitEnvir();
    EXPECT_EQ(testbus::Get(PINSEL0.Address), (before & ~0xF0u) | 0x50u) << std::hex << before;
    EXPECT_EQ(UART0OutBuffer.WrDataPointer, 0);
    EXPECT_EQ(UART0OutBuffer.BusyStatus, 0);
    EXPECT_EQ(UART0InpBuffer.WrDataPointer, 0);
  }
  testbus::Reset();
}

TEST_F(Uart0Test, FirstByteGoesStraightToTheTransmitter) {
  UART0Send('A');
  EXPECT_EQ(uart.tx, "A");
  EXPECT_EQ(UART0OutBuffer.WrDataPointer, 0) << "the ring is not used";
  EXPECT_EQ(UART0OutBuffer.BusyStatus, 1);
  UART0Send('B');
  EXPECT_EQ(uart.tx, "A") << "busy: the next byte waits in the ring";
  EXPECT_EQ(UART0OutBuffer.WrDataPointer, 1);
}

TEST_F(Uart0Test, RingHolds127BytesAndTheNextOneWaitsForTheHandler) {
  UART0Send(0);
  for (int i = 1; i <= 127; i++) UART0Send(static_cast<UCHAR>(i));
  EXPECT_EQ(uart.tx.size(), 1u);
  EXPECT_EQ(testbus::IdlePoints(), 0u) << "127 bytes fit without waiting";

  SendDraining(128);
  EXPECT_EQ(testbus::IdlePoints(), 1u) << "one wait, one byte sent, then room";
  EXPECT_EQ(uart.tx.size(), 2u);
  EXPECT_FALSE(uart.masked);

  for (int i = 0; i < 127; i++) uart.TransmitDone();
  EXPECT_EQ(UART0OutBuffer.BusyStatus, 1) << "the last byte is still in the transmitter";
  uart.TransmitDone();
  EXPECT_EQ(UART0OutBuffer.BusyStatus, 0);
  ASSERT_EQ(uart.tx.size(), 129u);
  for (int i = 0; i <= 128; i++) ASSERT_EQ(static_cast<UCHAR>(uart.tx[i]), i) << "byte " << i;

  UART0Send('Z');
  EXPECT_EQ(uart.tx.back(), 'Z') << "idle again: straight to the transmitter";
}

TEST_F(Uart0Test, SenderKeepsWaitingUntilTheHandlerMakesRoom) {
  for (int i = 0; i < 128; i++) UART0Send('x');
  int waits = 0;
  testbus::SetIdleHook([&] {
    if (++waits == 5) uart.TransmitDone();  // the line takes a while
  });
  UART0Send('y');
  testbus::SetIdleHook(nullptr);
  EXPECT_EQ(waits, 5);
  EXPECT_EQ(UART0OutBuffer.Buffer[(UART0OutBuffer.WrDataPointer + 127) % 128], 'y');
}

TEST_F(Uart0Test, SendStringStopsAtTheTerminator) {
  UART0SendString(reinterpret_cast<const UCHAR*>(""));
  EXPECT_TRUE(testbus::Log().empty());
  UART0SendString(reinterpret_cast<const UCHAR*>("abc"));
  while (UART0OutBuffer.BusyStatus) uart.TransmitDone();
  EXPECT_EQ(uart.tx, "abc");
}

TEST_F(Uart0Test, EveryRingAccessIsBracketedByMaskingUart0) {
  struct Case {
    const char* what;
    void (*op)();
  };
  const Case cases[] = {
      {"send while idle", [] { UART0Send('a'); }},  {"send while busy", [] { UART0Send('b'); }},
      {"data present", [] { UART0DataPresent(); }}, {"get data, empty", [] { UART0GetData(); }},
      {"get data", [] { UART0GetData(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "get data") uart.Receive('q');
    testbus::ClearLog();
    c.op();
    std::vector<testbus::Access> writes = testbus::Writes();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes.front(), (testbus::Access{true, VICIntEnClr.Address, UART0InterruptMask}));
    EXPECT_EQ(writes.back(), (testbus::Access{true, VICIntEnable.Address, UART0InterruptMask}));
  }
}

TEST_F(Uart0Test, ReceivedBytesComeBackInOrder) {
  EXPECT_EQ(UART0DataPresent(), 0u);
  EXPECT_EQ(UART0GetData(), 0) << "empty ring";
  // 40 through the ring first, so that the next 63 wrap around its end.
  for (int i = 0; i < 40; i++) uart.Receive(static_cast<uint8_t>(i));
  EXPECT_EQ(ReadAll().size(), 40u);
  std::string sent;
  for (int i = 0; i < 63; i++) {
    sent.push_back(static_cast<char>('A' + i % 26));
    uart.Receive(static_cast<uint8_t>(sent.back()));
  }
  EXPECT_EQ(ReadAll(), sent);
  EXPECT_EQ(UART0DataPresent(), 0u);
}

TEST_F(Uart0Test, FullInputRingKeepsItsBytesAndDropsTheNewOne) {
  std::string sent;
  for (int i = 0; i < 63; i++) {
    sent.push_back(static_cast<char>('a' + i % 26));
    uart.Receive(static_cast<uint8_t>(sent.back()));
  }
  uart.Receive('!');
  uart.Receive('?');
  EXPECT_EQ(uart.rbr_reads, 65u) << "a dropped byte is still taken from the UART";
  EXPECT_EQ(UART0DataPresent(), 1u);
  EXPECT_EQ(UART0GetData(), 'a');
  uart.Receive('#');  // room for one again
  EXPECT_EQ(ReadAll(), sent.substr(1) + "#");
}

TEST_F(Uart0Test, InputResetDiscardsWaitingBytes) {
  uart.Receive('1');
  uart.Receive('2');
  UART0InputReset();
  EXPECT_EQ(UART0DataPresent(), 0u);
  uart.Receive('3');
  EXPECT_EQ(ReadAll(), "3");
}

TEST_F(Uart0Test, HandlerServesEveryPendingCauseThenEndsTheInterrupt) {
  UART0Send('a');
  UART0Send('b');
  UART0Send('c');
  uart.rx = {'x', 'y'};
  uart.iir = {iir::IIR_RDA, iir::IIR_THRE, iir::IIR_CTI, iir::IIR_THRE, iir::IIR_THRE};
  testbus::ClearLog();
  UART0IrqHandler();
  std::vector<testbus::Access> writes = testbus::Writes();
  EXPECT_EQ(uart.tx, "abc") << "one byte per transmit-empty cause";
  EXPECT_EQ(UART0OutBuffer.BusyStatus, 0) << "the third cause found the ring empty";
  EXPECT_EQ(ReadAll(), "xy") << "a character time-out is served as data";
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.back(), (testbus::Access{true, VICVectAddr.Address, 0}));
  int ends = 0;
  for (const testbus::Access& a : writes) ends += a.address == VICVectAddr.Address;
  EXPECT_EQ(ends, 1);
}

TEST_F(Uart0Test, OtherCausesEndTheInterruptWithoutTouchingTheUart) {
  for (uint32_t cause : {iir::IIR_RLS, iir::IIR_Modem}) {
    SCOPED_TRACE(testing::Message() << "U0IIR 0x" << std::hex << cause);
    uart.rx = {'z'};
    uart.iir = {cause, iir::IIR_RDA};
    testbus::ClearLog();
    UART0IrqHandler();
    EXPECT_EQ(uart.rbr_reads, 0u);
    EXPECT_EQ(uart.iir.size(), 1u) << "left at once";
    EXPECT_EQ(testbus::Writes(), (std::vector<testbus::Access>{{true, VICVectAddr.Address, 0}}));
    EXPECT_EQ(UART0DataPresent(), 0u);
  }
}

TEST_F(Uart0Test, WorkingOnlyWhenIdleAndTheTransmitterIsEmpty) {
  testbus::Set(U0LSR.Address, 0x60);
  EXPECT_EQ(UART0Working(), 1);
  testbus::Set(U0LSR.Address, 0x20);
  EXPECT_EQ(UART0Working(), 0) << "the shift register still sends";
  testbus::Set(U0LSR.Address, 0x60);
  UART0Send('a');
  testbus::ClearLog();
  EXPECT_EQ(UART0Working(), 0);
  EXPECT_TRUE(testbus::Log().empty()) << "busy: the line status is not read";
}

}  // namespace
