// A main loop that stops (the hang fault: the main program stands, the
// interrupts go on), with the watchdog's time-out from the settings record:
// with one set the board resets, prints its banner within the time-out plus
// one boot and serves again, and the firmware counts the start; with none
// (0) nothing restarts, no watchdog register is touched and the board stays
// as the hang left it. A main loop that runs keeps the watchdog fed.
#include <cstdint>
#include <string>

#include "board/wdt.h"
#include "harness.h"

namespace systest {
namespace {

constexpr uint32_t kTimeOutMs = 500;
constexpr Cycles kTimeOut = Ms(kTimeOutMs);

class WatchdogTest : public SystemTest {
 protected:
  // Boots with the watchdog's time-out `ms` (0: none) in the settings
  // record; returns the board time from reset to the banner's last character.
  Cycles BootWith(uint32_t ms) {
    Start(QuickLinkConfig(), PatchedSettingsRecord(GetParam(), {{"watchdog_ms", std::to_string(ms)}}));
    EXPECT_TRUE(H().RunToMainLoop(Ms(30'000))) << "the firmware did not reach its main loop";
    EXPECT_TRUE(H().WaitSerial(ExpectedBanner().size(), Ms(1000))) << "no banner: " << H().SerialText();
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
  // The firmware's count of starts after a watchdog reset, as --stats reads
  // it (-1: not found).
  int64_t WatchdogStarts() {
    uint32_t count = 0;
    return H().Target().ReadFirmware("WatchdogResetCount", 0, &count, sizeof count) ? count : -1;
  }
};

// The main loop stops a while after start-up, twice. Each time the last
// feed before the hang starts the time-out: the board resets once it runs
// out, boots as from power-on, and the firmware's count of watchdog starts
// goes 1, then 2 (kept in RAM through the resets).
TEST_P(WatchdogTest, HungMainLoopRestartsWithinTheTimeOutPlusOneBoot) {
  const Cycles boot = BootWith(kTimeOutMs);
  ExpectServing(0);
  EXPECT_EQ(WatchdogStarts(), 0);
  EXPECT_EQ(Wdmod(), board::kWdmodWden | board::kWdmodWdreset);

  const std::string banner = ExpectedBanner();
  for (int64_t restart = 1; restart <= 2; ++restart) {
    SCOPED_TRACE(testing::Message() << "hang " << restart);
    const Cycles hang = H().Now() + Ms(30);
    H().Target().HangMainProgramAt(hang);
    const size_t mark = H().SerialCount();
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
    EXPECT_EQ(WatchdogStarts(), restart);
  }
}

// Without a time-out the board stays hung: no banner, no answer, the
// watchdog never touched, while the interrupts still run.
TEST_P(WatchdogTest, HungMainLoopStaysHungWithoutATimeOut) {
  BootWith(0);
  ExpectServing(0);
  const Cycles hung = H().Now() + Ms(30);
  H().Target().HangMainProgramAt(hung);
  const size_t mark = H().SerialCount();
  H().RunFor(Ms(5000));
  EXPECT_EQ(H().SerialCount(), mark) << H().SerialText(mark);
  EXPECT_GT(H().TicksBetween(hung, H().Now()), 1000u) << "the timer interrupts stopped too";
  H().Send(Host().ArpRequestFor(TheBoard().ip));
  EXPECT_TRUE(H().QuietFor(Ms(50))) << "a hung main loop answered";
  EXPECT_EQ(H().Board().GetStats().watchdog_resets, 0u);
  EXPECT_EQ(Wdmod(), 0u) << "the watchdog was touched";
  EXPECT_EQ(WatchdogStarts(), 0);
}

// A main loop that runs feeds the watchdog: seconds of traffic, among it a
// datagram whose line takes 0.9 s on the serial line, and no reset.
TEST_P(WatchdogTest, FedMainLoopNeverResets) {
  BootWith(kTimeOutMs);
  const Cycles end = H().Now() + 4 * kTimeOut;
  uint16_t tag = 0;
  while (H().Now() < end) {
    ExpectServing(++tag);
    H().RunFor(Ms(150));
  }
  const size_t mark = H().SerialCount();
  const wire::Bytes long_text = Payload(860);
  H().Send(Host().UdpTo(long_text, TheBoard().port));
  EXPECT_TRUE(H().WaitSerial(mark + long_text.size() + 2, Ms(1500)));
  ExpectServing(++tag);
  EXPECT_EQ(H().Board().GetStats().watchdog_resets, 0u);
  EXPECT_EQ(H().SerialText().find(ExpectedBanner(), 1), std::string::npos) << "a second banner";
  EXPECT_EQ(WatchdogStarts(), 0);
}

SYSTEM_SCENARIOS(WatchdogTest);

}  // namespace
}  // namespace systest
