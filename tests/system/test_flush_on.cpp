// The delimiter flush: with a flush delimiter in the settings record, a
// typed character that completes it sends the gathered characters, the
// delimiter included, at once; the match of a two-byte delimiter survives a
// flush by size or by time; the delimiter's flush cancels the pending one;
// characters waiting in the input ring flush at each delimiter in order.
// Without one (the build's default) the bridge is as the other scenarios
// have it.
#include <string>
#include <vector>

#include "harness.h"

namespace systest {
namespace {

// One step: characters typed mid-tick, then the datagrams they give, each
// at once (within the reaction time of the character that ends it) or by
// the flush delay's timer.
struct Expected {
  std::string text;
  bool at_once;
};
struct Step {
  const char* what;
  std::string typed;
  std::vector<Expected> datagrams;
};

class FlushOnTest : public SystemTest {
 protected:
  void BootWith(const sim::SettingAssignments& settings) {
    ASSERT_NO_FATAL_FAILURE(Boot(QuickLinkConfig(), PatchedSettingsRecord(GetParam(), settings)));
    ASSERT_NO_FATAL_FAILURE(Meet(Host(), true));
  }

  void Run(const Step& step) {
    SCOPED_TRACE(step.what);
    H().RunUntil(H().MidTickStartFor(step.typed.size()));
    const size_t taken = H().CharsTaken().size();
    H().Type(step.typed);
    size_t ends = taken;
    for (const Expected& e : step.datagrams) {
      const auto frame = H().NextFrame((step.typed.size() + 2) * CharTime() + (kFlushTicks + 1) * kTick);
      ASSERT_TRUE(frame) << "no datagram \"" << e.text << "\"";
      const auto d = ParseBoardDatagram(*frame);
      ASSERT_TRUE(d);
      EXPECT_EQ(std::string(d->udp.data.begin(), d->udp.data.end()), e.text);
      ends += e.text.size();
      ASSERT_LE(ends, H().CharsTaken().size());
      const Cycles last = H().CharsTaken()[ends - 1];
      if (e.at_once) {
        EXPECT_LE(frame->when - last, kReaction) << "\"" << e.text << "\" did not leave at once";
      } else {
        EXPECT_EQ(H().TicksBetween(last, frame->when), kFlushTicks) << "\"" << e.text << "\" not by the timer";
      }
    }
    // Nothing else: a delimiter's flush leaves no timer behind.
    EXPECT_TRUE(H().QuietFor((kFlushTicks + 10) * kTick)) << "a datagram more";
  }
};

TEST_P(FlushOnTest, TwoByteDelimiterSendsAtOnce) {
  // Six characters at most: "abcde\r" fills the buffer, its LF comes after.
  ASSERT_NO_FATAL_FAILURE(BootWith({{"flush_on", "0D:0A"}, {"flush_size", "6"}}));
  const Step steps[] = {
      {"a line", "hi\r\n", {{"hi\r\n", true}}},
      {"the match survives the flush at the flush size", "abcde\r\n", {{"abcde\r", true}, {"\n", true}}},
      {"a first byte again starts the match anew", "\r\r\n", {{"\r\r\n", true}}},
      {"a line and a rest", "ok\r\nmore", {{"ok\r\n", true}, {"more", false}}},
      {"no delimiter", "xy", {{"xy", false}}},
      {"the other order is no delimiter", "\n\r", {{"\n\r", false}}},
  };
  for (const Step& step : steps) ASSERT_NO_FATAL_FAILURE(Run(step));

  // The match survives the timer's flush too: CR, the delay, then LF.
  ASSERT_NO_FATAL_FAILURE(Run({"CR alone", "ab\r", {{"ab\r", false}}}));
  ASSERT_NO_FATAL_FAILURE(Run({"LF after the timer's flush", "\n", {{"\n", true}}}));
}

TEST_P(FlushOnTest, OneByteDelimiter) {
  ASSERT_NO_FATAL_FAILURE(BootWith({{"flush_on", "0A"}}));
  const Step steps[] = {
      {"two lines in one burst", "x\nyz\n", {{"x\n", true}, {"yz\n", true}}},
      {"a carriage return is no delimiter here", "a\rb", {{"a\rb", false}}},
  };
  for (const Step& step : steps) ASSERT_NO_FATAL_FAILURE(Run(step));
}

// Characters typed while the network comes up wait in the input ring; the
// first pass takes them all and flushes at each delimiter, in order (with
// no client yet, each flush says so), and keeps the rest for the timer.
TEST_P(FlushOnTest, WaitingCharactersFlushAtEachDelimiterInOrder) {
  Start(QuickLinkConfig(), PatchedSettingsRecord(GetParam(), {{"flush_on", "0D:0A"}}));
  ASSERT_TRUE(H().WaitSerial(1, Ms(100))) << "no banner";
  const std::string typed = "a\r\nbb\r\nccc";
  H().Type(typed);
  ASSERT_TRUE(H().RunToMainLoop(Ms(30'000)));
  ASSERT_EQ(H().CharsTaken().size(), typed.size());
  ASSERT_LT(H().CharsTaken().back(), *H().MainLoopSince()) << "the main loop started before the input was in";
  const size_t banner = ExpectedBanner().size();
  ASSERT_TRUE(H().WaitSerialText(banner, kNoDestMsg + kNoDestMsg, Ms(300))) << H().SerialText(banner);
  ASSERT_NO_FATAL_FAILURE(Meet(Host(), true));
  EXPECT_EQ(H().SerialText(banner), kNoDestMsg + kNoDestMsg + "hi\r\n") << "flushes in the first pass: two";
  const auto rest = H().NextFrame(Ms(600));
  ASSERT_TRUE(rest) << "the rest after the last delimiter did not leave";
  const auto d = ParseBoardDatagram(*rest);
  ASSERT_TRUE(d);
  EXPECT_EQ(std::string(d->udp.data.begin(), d->udp.data.end()), "ccc");
  EXPECT_EQ(H().TicksBetween(*H().MainLoopSince(), rest->when), kFlushTicks);
}

SYSTEM_SCENARIOS(FlushOnTest);

}  // namespace
}  // namespace systest
