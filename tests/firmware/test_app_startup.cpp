// The application's start-up on the recording bus: the order of the
// bring-up steps, the Timer1 set-up and the banner, up to the first pass of
// the main loop (which the test leaves by an exception from the bus).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "drivers/uart0.h"
#include "startup/LPC23xx.h"
#include "support/testbus.h"
#include "tests/firmware/drivers_phy.h"
#include "tests/firmware/drivers_uart.h"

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
      if (a == PCONP.Address && (v & PCENET)) serial_at_ethernet_power = uart.tx + OutputRing();
    });
    testbus::SetReadHook([this](uint32_t a, uint32_t& v) {
      if (a == RxProduceIndex.Address) throw MainLoopReached{};
      return uart.OnRead(a, v) || phy.OnRead(a, v);
    });
    // While the banner fills the output ring the line takes one byte per wait.
    testbus::SetIdleHook([this] {
      phy.OnIdle();
      if (!uart.masked && UART0OutBuffer.BusyStatus) uart.TransmitDone();
    });
    EXPECT_THROW(FirmwareMain(), MainLoopReached);
    testbus::SetIdleHook(nullptr);
    testbus::SetReadHook(nullptr);
    testbus::SetWriteHook(nullptr);
  }
  void TearDown() override { testbus::Reset(); }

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
  ASSERT_GE(phy.events.size(), 78u);
  EXPECT_EQ(phy.events[0], W(MEMMAP.Address, 1)) << "SysInit comes first";
  EXPECT_EQ(phy.events[67], W(VICVectPriorityBase + 4 * 31, 15)) << "SysInit's last write";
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

}  // namespace
