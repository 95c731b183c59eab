// The application's start-up on the recording bus: the order of the
// bring-up steps, the Timer1 set-up and the banner, up to the first pass of
// the main loop (which the test leaves by an exception from the bus).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/boardsettings.h"
#include "boardconfig.h"
#include "drivers/uart0.h"
#include "sim/common/settingsrecord.h"
#include "startup/LPC23xx.h"
#include "support/testbus.h"
#include "tests/firmware/drivers_phy.h"
#include "tests/firmware/drivers_uart.h"

// Runs the firmware's whole main against the recording bus, with a PHY and a UART model answering
// its register accesses, and then checks what was recorded. The fixture does this run anew for
// each start-up test; an exception thrown from the read hook is the way out of main, after which
// the tests look up writes in the PHY model's event list and installed handlers in the bus's
// vector table. The last test needs no start-up: it builds settings records byte by byte and
// demands the same answer from the firmware's check and from the host tools.
int FirmwareMain(void);  // the firmware's main, renamed on the host

namespace {

using drivers_test::Event;
using drivers_test::W;

struct MainLoopReached {};

const char kBanner[] =
    "\r\nHello: serwer UDP\r\n"
    "\r\nMoj adres IP=192.168.0.55"
    "\r\nMaska podsieci=255.255.255.0"
    "\r\nAdres bramy domyslnej=192.168.0.254"
    "\r\nAdres MAC=08-14-16-22-28-2D"
    "\r\n************************\r\n";

// Bytes queued but not yet sent, oldest first. The walk uses its own index and leaves the ring's
// pointers alone, so it can run in the middle of the firmware's start-up; equal pointers give an
// empty string.
std::string OutputRing() {
  std::string s;
  for (USHORT i = UART0OutBuffer.RdDataPointer; i != UART0OutBuffer.WrDataPointer; i = (i + 1) % OutSerialBuffSize)
    s.push_back(static_cast<char>(UART0OutBuffer.Buffer[i]));
  return s;
}

class StartUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testbus::Reset();
    phy.reset_reads = phy.autoneg_reads = phy.link_reads = 0;
    testbus::SetWriteHook([this](uint32_t a, uint32_t v) {
      phy.OnWrite(a, v);
      uart.OnWrite(a, v);
      // Bytes already on the line come first, then those still in the ring, so the snapshot does
      // not depend on how far transmission has got when the Ethernet block is powered.
      if (a == PCONP.Address && (v & PCENET)) serial_at_ethernet_power = uart.tx + OutputRing();
    });
    testbus::SetReadHook([this](uint32_t a, uint32_t& v) {
      // The first read of this index counts as the main loop's first receive poll. A read of it
      // during bring-up would end the run early, and the later writes would be missing from the
      // events.
      if (a == RxProduceIndex.Address) throw MainLoopReached{};
      return uart.OnRead(a, v) || phy.OnRead(a, v);
    });
    // While the banner fills the output ring the line takes one byte per wait.
    testbus::SetIdleHook([this] {
      phy.OnIdle();
      // A byte completes only while the interrupt is unmasked and the firmware has marked the
      // transmitter busy.
      if (!uart.masked && UART0OutBuffer.BusyStatus) uart.TransmitDone();
    });
    EXPECT_THROW(FirmwareMain(), MainLoopReached);
    // The hooks capture this fixture and one of them throws, so they must be gone before a test
    // body calls a handler or the fixture is destroyed. EXPECT_THROW above is not fatal, so this
    // is reached even when main ends otherwise.
    testbus::SetIdleHook(nullptr);
    testbus::SetReadHook(nullptr);
    testbus::SetWriteHook(nullptr);
  }
  void TearDown() override { testbus::Reset(); }

  // Position of the first matching event. A missing one fails the test here but still returns the
  // list's size, so the caller's order comparison has a value to work with.
  size_t IndexOf(const Event& e) const {
    auto it = std::find(phy.events.begin(), phy.events.end(), e);
    EXPECT_NE(it, phy.events.end()) << e;
    return it - phy.events.begin();
  }

  drivers_test::PhyModel phy;
  drivers_test::UartModel uart;
  std::string serial_at_ethernet_power;
};

TEST_F(StartUpTest, InterruptControllerFirstThenTimer1AndTheSerialPins) {
  // Fatal, because the slice below takes events 68 to 77 and would run past the end of a shorter
  // list.
  ASSERT_GE(phy.events.size(), 78u);
  EXPECT_EQ(phy.events[0], W(MEMMAP.Address, 1)) << "SysInit comes first";
  EXPECT_EQ(phy.events[67], W(VICVectPriorityBase + 4 * 31, 15)) << "SysInit's last write";
  // The bus keeps the handler as a full host pointer, while the recorded register write holds 32
  // bits; hence the narrowing cast in the expected list.
  const uintptr_t t1_handler = testbus::Vector(VICVectAddr5.Address);
  EXPECT_NE(t1_handler, 0u);
  const std::vector<Event> hardware_init = {
      W(PINSEL10.Address, 0),
      W(T1MR0.Address, 57599),
      W(T1MCR.Address, 3),
      W(T1TCR.Address, 1),
      W(VICVectAddr5.Address, static_cast<uint32_t>(t1_handler)),
      W(VICVectPriority5.Address, 15),
      W(VICIntEnable.Address, 0x20),
      W(PINSEL0.Address, 0x00),
      W(PINSEL0.Address, 0x50),
      W(VICIntEnClr.Address, 0x40),  // UART0HardwInit follows
  };
  EXPECT_EQ(std::vector<Event>(phy.events.begin() + 68, phy.events.begin() + 78), hardware_init);
}

TEST_F(StartUpTest, Timer1HandlerClearsItsMatchFlagAndEndsTheInterrupt) {
  auto handler = reinterpret_cast<void (*)(void)>(testbus::Vector(VICVectAddr5.Address));
  ASSERT_NE(handler, nullptr);
  testbus::ClearLog();
  handler();
  // Order matters: the match flag has to be cleared before the write to VICVectAddr ends the
  // interrupt, or the request would still be pending and be taken again.
  EXPECT_EQ(testbus::Writes(), (std::vector<testbus::Access>{{true, T1IR.Address, 1}, {true, VICVectAddr.Address, 0}}));
}

TEST_F(StartUpTest, BannerIsQueuedBeforeTheNetworkComesUp) {
  EXPECT_EQ(serial_at_ethernet_power, kBanner);
  EXPECT_LT(IndexOf(W(U0IER.Address, 3)), IndexOf(W(PCONP.Address, PCENET)));
}

TEST_F(StartUpTest, InterfaceBeforeIPLayerBeforeTheMainLoop) {
  // The controller is enabled (its last bring-up write) before Timer0 starts.
  size_t emac_enabled = IndexOf(W(MAC1.Address, MAC1_PASS_ALL | MAC1_REC_EN));
  size_t timer0_started = IndexOf(W(T0TCR.Address, 1));
  EXPECT_LT(IndexOf(W(PCONP.Address, PCENET)), emac_enabled);
  EXPECT_LT(emac_enabled, timer0_started);
  EXPECT_NE(testbus::Vector(VICVectAddr4.Address), 0u);
}

// ---- the settings record's check ----

// The record's check on records the host's tools wrote (their check word is
// zlib's): the build's own, patched ones, and each way a record is refused.
// A case either patches settings through the tools' rules or changes one
// byte, with the check word written anew (`seal`) or left as it was.
struct RecordCase {
  const char* name;
  sim::SettingAssignments settings;
  int offset;  // of the 16-bit little-endian value written; -1: none
  uint16_t value;
  // Sealing makes the check word right again, so a refusal must come from the value itself.
  bool seal;
  UCHAR usable;
};

const RecordCase kRecordCases[] = {
    {"the build's record", {}, -1, 0, false, TRUE},
    {"every setting patched",
     {{"mac", "02:00:0A:0B:0C:FE"},
      {"ip", "10.0.0.7"},
      {"mask", "255.255.0.0"},
      {"gateway", "10.0.0.1"},
      {"port", "30000"},
      {"flush_size", "1"},
      {"flush_delay_ms", "5"}},
     -1,
     0,
     false,
     TRUE},
    {"flush size at the buffer's size", {{"flush_size", "128"}}, -1, 0, false, TRUE},
    {"two-byte delimiter", {{"flush_on", "0D:0A"}}, -1, 0, false, TRUE},
    {"mask /8", {{"mask", "255.0.0.0"}, {"gateway", "192.0.0.1"}}, -1, 0, false, TRUE},
    {"mask /30", {{"mask", "255.255.255.252"}, {"ip", "192.168.0.54"}, {"gateway", "0.0.0.0"}}, -1, 0, false, TRUE},
    {"PHY address 31", {{"phy_address", "31"}}, -1, 0, false, TRUE},
    {"watchdog 10 ms", {{"watchdog_ms", "10"}}, -1, 0, false, TRUE},
    {"watchdog 60000 ms", {{"watchdog_ms", "60000"}}, -1, 0, false, TRUE},
    {"mask /0", {{"mask", "255.255.0.0"}}, 22, 0x0000, true, FALSE},
    {"mask /7", {{"mask", "255.255.0.0"}}, 22, 0xFE00, true, FALSE},
    {"mask /31", {}, 20, 0xFFFE, true, FALSE},
    {"mask /32", {}, 20, 0xFFFF, true, FALSE},
    {"PHY address 32", {}, 37, 32, true, FALSE},
    {"watchdog 9 ms", {}, 40, 9, true, FALSE},
    {"watchdog 60001 ms", {}, 40, 60001, true, FALSE},
    {"magic", {}, 0, 0x4F5B, true, FALSE},
    {"format version 2", {}, 4, 2, true, FALSE},
    {"an address changed after the check word", {}, 16, 0x0038, false, FALSE},  // 192.168.0.56
    {"check word off", {}, 44, 0xAA00, false, FALSE},
    {"group MAC address", {}, 8, 0x1409, true, FALSE},
    {"mask with a hole", {}, 20, 0x0F00, true, FALSE},            // 255.255.15.0
    {"mask with ones after zeros", {}, 20, 0xFF01, true, FALSE},  // 255.255.255.1
    {"port 0", {}, 14, 0, true, FALSE},
    {"flush size 0", {}, 28, 0, true, FALSE},
    {"flush size beyond the buffer", {}, 28, 129, true, FALSE},
    {"flush delay 0", {}, 30, 0, true, FALSE},
    {"delimiter of three bytes", {}, 34, 0x0003, true, FALSE},
};

TEST(SettingsRecordCheck, TakesWhatPassesAndRefusesTheRest) {
  // The flush sizes 128 and 129 lie on either side of this limit; another buffer size would change
  // which of them is usable.
  ASSERT_EQ(BOARD_FLUSH_SIZE, 128) << "the cases assume the default buffer";
  for (const RecordCase& c : kRecordCases) {
    SCOPED_TRACE(c.name);
    sim::SettingsRecord bytes;
    // Each case starts from a fresh copy of the build's record, so no patch carries over to the
    // next.
    std::memcpy(bytes.data(), const_cast<const BoardSettingsRecT*>(&BoardSettingsRecord), bytes.size());
    std::string error;
    ASSERT_TRUE(sim::ApplySettings(c.settings, &bytes, &error)) << error;
    if (c.offset >= 0) {
      // Two bytes are always replaced, low one first: PHY address 32 at offset 37 puts 32 there
      // and 0 at 38.
      bytes[c.offset] = static_cast<uint8_t>(c.value);
      bytes[c.offset + 1] = static_cast<uint8_t>(c.value >> 8);
    }
    // Must follow the raw patch, since the check word covers the patched bytes.
    if (c.seal) sim::SealSettings(&bytes);
    BoardSettingsRecT record;
    std::memcpy(&record, bytes.data(), sizeof record);
    EXPECT_EQ(CheckBoardSettings(&record, BOARD_FLUSH_SIZE), c.usable);
    // The host tools must accept exactly the records the firmware accepts, so a rule changed on
    // one side has to change on the other.
    EXPECT_EQ(sim::SettingsProblem(bytes).empty(), c.usable == TRUE) << sim::SettingsProblem(bytes);
  }
}

}  // namespace
