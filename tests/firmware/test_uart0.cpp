// UART0 driver: set-up registers and divisor, the output ring with its idle
// and busy transmitter (whole lines and strings or none, never a wait), the
// input ring, the interrupt handler and the masking around every ring access.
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
    UART0OutDrops.DroppedLines = 0;
    UART0OutDrops.DroppedOutput = 0;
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

TEST_F(Uart0Test, RingHoldsItsSizeLessOneAndDropsTheNextByteWithoutWaiting) {
  const int held = OutSerialBuffSize - 1;
  UART0Send(0);
  for (int i = 1; i <= held; i++) UART0Send(static_cast<UCHAR>(i));
  EXPECT_EQ(uart.tx.size(), 1u);
  EXPECT_EQ(UART0OutDrops.DroppedOutput, 0u) << "a ring of N bytes holds N - 1";

  UART0Send('x');
  EXPECT_EQ(testbus::IdlePoints(), 0u) << "the sender does not wait for the line";
  EXPECT_EQ(UART0OutDrops.DroppedOutput, 1u);
  EXPECT_FALSE(uart.masked);

  uart.TransmitDone();
  UART0Send('Z');  // the handler made room for one
  EXPECT_EQ(UART0OutDrops.DroppedOutput, 1u);
  for (int i = 0; i < held; i++) uart.TransmitDone();
  EXPECT_EQ(UART0OutBuffer.BusyStatus, 1) << "the last byte is still in the transmitter";
  uart.TransmitDone();
  EXPECT_EQ(UART0OutBuffer.BusyStatus, 0);
  ASSERT_EQ(uart.tx.size(), held + 2u);
  for (int i = 0; i <= held; i++) ASSERT_EQ(static_cast<UCHAR>(uart.tx[i]), static_cast<UCHAR>(i)) << "byte " << i;
  EXPECT_EQ(uart.tx.back(), 'Z');
}

// A printed line goes into the ring whole, wrapped around its end where it
// must be, with the bytes outside 0x20..0x7F as dots and CR LF behind; the
// ring is masked once, to publish it.
TEST_F(Uart0Test, LineIsQueuedWholeWithTheDotRuleAndOneMask) {
  struct Case {
    const char* what;
    USHORT start;  // where the ring's indexes stand before
    std::vector<UCHAR> data;
    std::string printed;
  } cases[] = {
      {"empty ring", 0, {0x41, 0x42, 0x01, 0x43, 0x7F, 0x80}, "AB.C\x7F.\r\n"},
      {"every boundary", 9, {0x00, 0x1F, 0x20, 0x7E, 0x7F, 0x80, 0xFF, 0x0D, 0x0A}, ".. ~\x7F....\r\n"},
      {"wraps inside the data", static_cast<USHORT>(OutSerialBuffSize - 2), {'a', 'b', 'c', 'd'}, "abcd\r\n"},
      {"wraps between CR and LF", static_cast<USHORT>(OutSerialBuffSize - 3), {'a', 'b'}, "ab\r\n"},
      {"CR LF at the start of the ring", static_cast<USHORT>(OutSerialBuffSize - 1), {'a'}, "a\r\n"},
      {"no data", 5, {}, "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uart.tx.clear();
    UART0OutBuffer.RdDataPointer = c.start;
    UART0OutBuffer.WrDataPointer = c.start;
    testbus::ClearLog();
    EXPECT_EQ(UART0SendLine(c.data.data(), static_cast<USHORT>(c.data.size())), TRUE);
    std::vector<testbus::Access> masks;
    for (const testbus::Access& a : testbus::Writes())
      if (a.address == VICIntEnClr.Address || a.address == VICIntEnable.Address) masks.push_back(a);
    EXPECT_EQ(masks, (std::vector<testbus::Access>{{true, VICIntEnClr.Address, UART0InterruptMask},
                                                   {true, VICIntEnable.Address, UART0InterruptMask}}));
    EXPECT_EQ(UART0OutBuffer.WrDataPointer, (c.start + c.printed.size()) % OutSerialBuffSize);
    EXPECT_EQ(uart.tx.size(), 1u) << "the idle transmitter starts with the first byte";
    while (UART0OutBuffer.BusyStatus) uart.TransmitDone();
    EXPECT_EQ(uart.tx, c.printed);
  }
  EXPECT_EQ(UART0OutDrops.DroppedLines, 0u);
}

// A line that does not fit in the free room is not begun: nothing of it
// reaches the ring, it is counted, and the next one that fits goes whole.
TEST_F(Uart0Test, LineWithoutRoomIsDroppedWholeAndCounted) {
  const USHORT room = OutSerialBuffSize - 1;
  std::vector<UCHAR> fill(room - 12, 'f');  // with CR LF: 10 bytes of room left
  UART0Send('s');                           // the transmitter is busy with this one
  ASSERT_EQ(UART0SendLine(fill.data(), static_cast<USHORT>(fill.size())), TRUE);
  const USHORT wr = UART0OutBuffer.WrDataPointer;
  const std::vector<UCHAR> nine(9, 'n'), eight(8, 'e');
  testbus::ClearLog();
  EXPECT_EQ(UART0SendLine(nine.data(), 9), FALSE) << "9 bytes and CR LF in 10 bytes of room";
  EXPECT_EQ(UART0OutBuffer.WrDataPointer, wr);
  EXPECT_TRUE(testbus::Writes().empty()) << "a dropped line costs no mask";
  EXPECT_EQ(UART0OutDrops.DroppedLines, 1u);
  EXPECT_EQ(UART0SendLine(eight.data(), 8), TRUE) << "8 bytes and CR LF fit exactly";
  EXPECT_EQ(UART0SendLine(eight.data(), 0), FALSE) << "a full ring has no room for CR LF";
  EXPECT_EQ(UART0OutDrops.DroppedLines, 2u);
  while (UART0OutBuffer.BusyStatus) uart.TransmitDone();
  EXPECT_TRUE(uart.tx == "s" + std::string(fill.begin(), fill.end()) + "\r\neeeeeeee\r\n")
      << uart.tx.size() << " bytes, ending in " << uart.tx.substr(uart.tx.size() - 24);
}

// A string goes whole or not at all; a string longer than the room is not
// read past the room.
TEST_F(Uart0Test, StringIsQueuedWholeOrDroppedWhole) {
  const USHORT room = OutSerialBuffSize - 1;
  std::string fill(room - 3, 'f');
  UART0Send('s');
  UART0SendString(reinterpret_cast<const UCHAR*>(fill.c_str()));
  EXPECT_EQ(UART0OutDrops.DroppedOutput, 0u);
  UART0SendString(reinterpret_cast<const UCHAR*>("abcd"));
  EXPECT_EQ(UART0OutDrops.DroppedOutput, 1u);
  // At most one byte beyond the room is read: none needs a terminator behind it.
  const UCHAR unterminated[4] = {'x', 'y', 'z', 'w'};
  UART0SendString(unterminated);
  EXPECT_EQ(UART0OutDrops.DroppedOutput, 2u);
  UART0SendString(reinterpret_cast<const UCHAR*>("abc"));
  EXPECT_EQ(UART0OutDrops.DroppedOutput, 2u);
  while (UART0OutBuffer.BusyStatus) uart.TransmitDone();
  EXPECT_TRUE(uart.tx == "s" + fill + "abc") << uart.tx.size() << " bytes";
}

TEST_F(Uart0Test, SendStringStopsAtTheTerminator) {
  UART0SendString(reinterpret_cast<const UCHAR*>(""));
  EXPECT_TRUE(testbus::Log().empty());
  UART0SendString(reinterpret_cast<const UCHAR*>("abc"));
  while (UART0OutBuffer.BusyStatus) uart.TransmitDone();
  EXPECT_EQ(uart.tx, "abc");
}

// Every write of the program to a ring's shared state (the line and the
// string read the output ring's read index before, unmasked) is bracketed by
// masking UART0.
TEST_F(Uart0Test, EveryRingAccessIsBracketedByMaskingUart0) {
  struct Case {
    const char* what;
    bool received;  // a byte waits in the input ring
    void (*op)();
  };
  const Case cases[] = {
      {"send while idle", false, [] { UART0Send('a'); }},
      {"send while busy", false, [] { UART0Send('b'); }},
      {"send line", false, [] { UART0SendLine(reinterpret_cast<const UCHAR*>("ab"), 2); }},
      {"send string", false, [] { UART0SendString(reinterpret_cast<const UCHAR*>("ab")); }},
      {"data present", false, [] { UART0DataPresent(); }},
      {"get data, empty", false, [] { UART0GetData(); }},
      {"get data", true, [] { UART0GetData(); }},
      {"get data block", true,
       [] {
         UCHAR b[4];
         UART0GetDataBlock(b, 4);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.received) uart.Receive('q');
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

// A block takes what waits, oldest first and across the ring's end, up to
// the room it is given; the rest stays for the next call.
TEST_F(Uart0Test, DataBlockTakesWhatWaitsUpToTheRoomGiven) {
  UCHAR block[InpSerialBuffSize];
  EXPECT_EQ(UART0GetDataBlock(block, sizeof block), 0u) << "empty ring";
  for (int i = 0; i < 40; i++) uart.Receive('.');
  EXPECT_EQ(UART0GetDataBlock(block, sizeof block), 40u);
  std::string sent;
  for (int i = 0; i < InpSerialBuffSize - 1; i++) {
    sent.push_back(static_cast<char>('A' + i % 26));
    uart.Receive(static_cast<uint8_t>(sent.back()));
  }
  EXPECT_EQ(UART0GetDataBlock(block, 5), 5u);
  EXPECT_EQ(std::string(block, block + 5), sent.substr(0, 5));
  const USHORT rest = UART0GetDataBlock(block, sizeof block);
  EXPECT_EQ(rest, sent.size() - 5);
  EXPECT_EQ(std::string(block, block + rest), sent.substr(5));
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
