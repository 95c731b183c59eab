// A main loop that stops (the hang fault: the main program stands, the
// interrupts go on) with the watchdog as the firmware is built: with
// ZORILAN_WATCHDOG_MS set the board resets, prints its banner within the
// time-out plus one boot and serves again, and the firmware counts the
// start; with it 0 (off) nothing restarts, the watchdog is never touched
// and the board stays as the hang left it.
//
// The file runs twice: in zorilan_fault_tests with the build's setting, and
// in zorilan_watchdog_tests with the firmware's application module built
// for the test time-out (2 s) and the emulator on the matching image.
#include <cstdlib>
#include <string>

#include "board/wdt.h"
#include "boardconfig.h"
#include "harness.h"

namespace systest {
namespace {

constexpr Cycles kTimeOut = Ms(BOARD_WATCHDOG_MS);
constexpr bool kWatchdogOn = BOARD_WATCHDOG_MS != 0;

class WatchdogTest : public SystemTest {
 protected:
  void SetUp() override {
#ifdef ZORILAN_WATCHDOG_IMAGE
    const char* from_env = std::getenv("ZORILAN_WATCHDOG_ELF");
    UseImage(from_env != nullptr && *from_env != '\0' ? from_env : ZORILAN_WATCHDOG_IMAGE);
#endif
    SystemTest::SetUp();
  }

  // Boots; returns the board time from reset to the banner's last character.
  Cycles BootTime() {
    Boot();
    return H().SerialTime(ExpectedBanner().size() - 1);
  }

  // The board answers ARP and the bridge prints a datagram.
  void ExpectServing(uint16_t tag) {
    H().Send(Host().ArpRequestFor(TheBoard().ip));
    EXPECT_TRUE(H().NextFrame(kReaction)) << "no ARP reply";
    const size_t mark = H().SerialCount();
    const std::string text = "alive " + std::to_string(tag);
    H().Send(Host().UdpTo(Text(text), TheBoard().port));
    EXPECT_TRUE(H().WaitSerialText(mark, text + "\r\n", Ms(100))) << H().SerialText(mark);
  }

  uint32_t Wdmod() { return H().Board().Peek(board::kWdtBase + board::kWdtWDMOD); }
};

// The main loop stops a while after start-up, twice. With the watchdog
// on, each time the last feed before the hang starts the time-out: the
// board resets once it runs out, boots as from power-on, and the firmware's
// count of watchdog starts goes 1, then 2 (kept in RAM through the
// resets). With it off the board stays hung: no banner, no answer.
TEST_P(WatchdogTest, HungMainLoopRestartsWithinTheTimeOutPlusOneBoot) {
  const Cycles boot = BootTime();
  ExpectServing(0);
  EXPECT_EQ(H().Target().WatchdogResetCount(), kWatchdogOn ? 0 : -1);
  EXPECT_EQ(Wdmod(), kWatchdogOn ? board::kWdmodWden | board::kWdmodWdreset : 0u);

  const std::string banner = ExpectedBanner();
  for (int64_t restart = 1; restart <= 2; ++restart) {
    SCOPED_TRACE(testing::Message() << "hang " << restart);
    const Cycles hang = H().Now() + Ms(30);
    H().Target().HangMainProgramAt(hang);
    const size_t mark = H().SerialCount();
    if (!kWatchdogOn) {
      H().RunFor(Ms(5000));
      EXPECT_EQ(H().SerialCount(), mark) << H().SerialText(mark);
      H().Send(Host().ArpRequestFor(TheBoard().ip));
      EXPECT_TRUE(H().QuietFor(Ms(50))) << "a hung main loop answered";
      EXPECT_EQ(H().Board().GetStats().watchdog_resets, 0u);
      EXPECT_EQ(Wdmod(), 0u) << "the watchdog was touched";
      return;
    }
    ASSERT_TRUE(H().WaitSerialText(mark, banner, kTimeOut + boot + Ms(100))) << H().SerialText(mark);
    // The banner starts no sooner than the time-out after the hang (less
    // one pass of the main loop, fed at its top) and ends within one boot
    // after it.
    const Cycles first = H().SerialTime(mark), last = H().SerialTime(mark + banner.size() - 1);
    EXPECT_GE(first, hang + kTimeOut - Ms(1));
    EXPECT_LE(last, hang + kTimeOut + boot + Ms(10));
    EXPECT_EQ(H().SerialText(mark), banner);
    EXPECT_EQ(H().Board().GetStats().watchdog_resets, static_cast<uint64_t>(restart));
    H().RunFor(Ms(200));  // the bring-up after the reset
    ExpectServing(static_cast<uint16_t>(restart));
    EXPECT_EQ(H().Target().WatchdogResetCount(), restart);
  }
}

// A main loop that runs feeds the watchdog: seconds of traffic, among it a
// datagram whose line takes 0.9 s on the serial line, and no reset.
TEST_P(WatchdogTest, FedMainLoopNeverResets) {
  BootTime();
  const Cycles end = H().Now() + (kWatchdogOn ? 2 * kTimeOut : Ms(4000)) + Ms(500);
  uint16_t tag = 0;
  while (H().Now() < end) {
    ExpectServing(++tag);
    H().RunFor(Ms(300));
  }
  const size_t mark = H().SerialCount();
  const wire::Bytes long_text = Payload(860);
  H().Send(Host().UdpTo(long_text, TheBoard().port));
  EXPECT_TRUE(H().WaitSerial(mark + long_text.size() + 2, Ms(1500)));
  ExpectServing(++tag);
  EXPECT_EQ(H().Board().GetStats().watchdog_resets, 0u);
  EXPECT_EQ(H().SerialText().find(ExpectedBanner(), 1), std::string::npos) << "a second banner";
  EXPECT_EQ(H().Target().WatchdogResetCount(), kWatchdogOn ? 0 : -1);
}

SYSTEM_SCENARIOS(WatchdogTest);

}  // namespace
}  // namespace systest
