// Both directions of the bridge at once. Printing never holds the main loop:
// a datagram's line goes into the serial output ring whole or, when the ring
// has no room for it, not at all (counted by the firmware), so the serial
// input is taken as it comes and every typed character reaches the client.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "boardconfig.h"
#include "harness.h"

namespace systest {
namespace {

constexpr size_t kOutputRing = BOARD_SERIAL_OUTPUT_RING;

// A datagram's payload that says which one it is: "0042:" and letters.
wire::Bytes Numbered(unsigned n, size_t size) {
  char tag[8];
  std::snprintf(tag, sizeof tag, "%04u:", n % 10000);
  wire::Bytes data = Payload(size);
  for (size_t i = 0; i < 5 && i < size; ++i) data[i] = static_cast<uint8_t>(tag[i]);
  return data;
}

std::string Line(const wire::Bytes& data) { return std::string(data.begin(), data.end()) + "\r\n"; }

class FullDuplexTest : public SystemTest {
 protected:
  // The serial output from `mark` on is whole lines, each the line of one of
  // `sent` in the order they were sent; returns how many were printed.
  size_t ExpectWholeLinesInOrder(size_t mark, const std::vector<wire::Bytes>& sent) {
    const std::string out = H().SerialText(mark);
    size_t at = 0, next = 0;
    while (at < out.size()) {
      while (next < sent.size() && out.compare(at, sent[next].size() + 2, Line(sent[next])) != 0) ++next;
      if (next == sent.size()) {
        ADD_FAILURE() << "at " << at << " of " << out.size()
                      << " printed: not a whole line of a later datagram: " << out.substr(at, 40);
        return 0;
      }
      at += sent[next++].size() + 2;
    }
    return static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
  }

  // The data of every datagram the board sent to `client` from frame `from` on.
  std::string ReceivedBy(const Peer& client, size_t from) {
    std::string got;
    for (size_t i = from; i < H().Frames().size(); ++i) {
      const auto d = ParseBoardDatagram(H().Frames()[i]);
      if (!d) continue;
      EXPECT_EQ(wire::MacText(d->ethernet.destination), wire::MacText(client.mac));
      EXPECT_EQ(d->ip.destination, client.ip);
      EXPECT_EQ(d->udp.destination_port, client.port);
      got.append(d->udp.data.begin(), d->udp.data.end());
    }
    return got;
  }

  // Runs until the output ring has drained and the line is quiet.
  void Drain() {
    for (int i = 0; i < 40; ++i) {
      const size_t before = H().SerialCount();
      H().RunFor(Ms(500));
      if (H().SerialCount() == before) return;
    }
    ADD_FAILURE() << "the serial output does not end";
  }
};

// Datagrams at and above the rate the line prints them while characters
// arrive back to back at the line's rate: not one typed character is lost,
// and every datagram is printed whole, in order, or counted as dropped.
TEST_P(FullDuplexTest, DatagramsAtAndAboveTheLineRateWhileTheLineTypes) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  ASSERT_NO_FATAL_FAILURE(Meet(Host(), true));
  struct Case {
    size_t size;
    double of_line_rate;  // datagrams per second over what the line prints
    Cycles span;
    bool watched;  // every pass run and measured
  } cases[] = {
      {64, 1.0, Ms(3000), false},   {64, 1.2, Ms(3000), true},
      {1472, 1.0, Ms(4000), false}, {1472, 1.2, Ms(4000), true},  // the load the longest pass is measured at
      {64, 6.0, Ms(3000), false},                                 // the ring fills: lines are dropped
  };
  unsigned number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << " bytes at " << c.of_line_rate << " times the line's rate");
    const size_t mark = H().SerialCount(), frames = H().Frames().size();
    const uint32_t dropped = H().Firmware().Serial().dropped_lines;
    const wire::Bytes letters = Payload(static_cast<size_t>(c.span / CharTime()), 'A');
    const std::string typed(letters.begin(), letters.end());
    const Cycles interval = static_cast<Cycles>((c.size + 2) * CharTime() / c.of_line_rate);
    if (c.watched) H().WatchPasses();
    const Cycles start = H().Now();
    H().Type(typed);
    std::vector<wire::Bytes> sent;
    for (Cycles at = start; at < start + c.span; at += interval) {
      H().RunUntil(at);
      sent.push_back(Numbered(number++, c.size));
      H().Send(Host().UdpTo(sent.back(), TheBoard().port));
    }
    H().RunFor(Ms(600));  // the last characters leave after the flush delay
    const PassWatch passes = H().Passes();
    if (c.watched) H().EndWatch();
    Drain();

    EXPECT_EQ(ReceivedBy(Host(), frames), typed) << "typed characters lost";
    EXPECT_EQ(H().Board().GetStats().serial_overruns, 0u);
    const size_t printed = ExpectWholeLinesInOrder(mark, sent);
    const uint32_t not_printed = H().Firmware().Serial().dropped_lines - dropped;
    EXPECT_EQ(printed + not_printed, sent.size()) << "a datagram neither printed nor counted";
    if (c.of_line_rate == 1.0) {
      EXPECT_EQ(not_printed, 0u) << "the line carries them all";
    } else if (c.of_line_rate > 5) {
      EXPECT_GT(not_printed, 0u) << "the ring never filled";
    }
    if (!c.watched) continue;
    // No pass waits for the line: each is far shorter than a character time.
    EXPECT_LT(passes.LongestPass(), CharTime());
    std::printf("[ passes   ] %zu bytes at %.1f x line rate: longest pass %.3f ms, %llu instructions (%llu passes)\n",
                c.size, c.of_line_rate, static_cast<double>(passes.LongestPass()) / Ms(1),
                static_cast<unsigned long long>(passes.MostInstructions()),
                static_cast<unsigned long long>(passes.Passes()));
  }
}

// A datagram the output ring has no room for is not begun: it is dropped
// whole and counted, the ones before and after it print whole.
TEST_P(FullDuplexTest, DatagramWithoutRoomIsDroppedWholeAndCounted) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  ASSERT_NO_FATAL_FAILURE(Meet(Host(), true));
  const size_t mark = H().SerialCount();
  const SerialState before = H().Firmware().Serial();
  const size_t fit = (kOutputRing - 1) / 1474;  // lines of 1472 bytes and CR LF the empty ring takes
  std::vector<wire::Bytes> sent;
  for (unsigned n = 0; n < fit + 2; ++n) {
    sent.push_back(Numbered(n, 1472));
    H().Send(Host().UdpTo(sent.back(), TheBoard().port));
    H().RunFor(Ms(1));
  }
  sent.push_back(Numbered(99, 64));  // fits in what is left
  H().Send(Host().UdpTo(sent.back(), TheBoard().port));
  H().RunFor(Ms(1));
  const SerialState after = H().Firmware().Serial();
  EXPECT_EQ(after.dropped_lines - before.dropped_lines, 2u) << (fit + 2) << " long lines in a ring for " << fit;
  EXPECT_EQ(after.dropped_output, before.dropped_output);
  Drain();
  EXPECT_EQ(ExpectWholeLinesInOrder(mark, sent), fit + 1);
  EXPECT_EQ(H().SerialText(mark).size(), fit * 1474 + 66);
  EXPECT_TRUE(H().OffPace(mark, H().SerialCount()).empty()) << "the line stood still between lines";
}

// Characters typed while the network comes up wait in the input ring; the
// first pass of the main loop takes all of them at once. They stay gathered
// for the client the next datagram makes known, and the datagram leaves when
// the 128th character is taken, with exactly 128.
TEST_P(FullDuplexTest, SerialPoolTakesWhatWaitsInOnePassAndFlushesAtThe128th) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(H().WaitSerial(1, Ms(100))) << "no banner";
  const size_t early = BOARD_SERIAL_INPUT_RING - 1;  // what the input ring holds
  const wire::Bytes letters = Payload(128, 'A');
  const std::string text(letters.begin(), letters.end());
  H().WatchPasses();
  H().Type(text.substr(0, early));
  ASSERT_TRUE(H().RunToMainLoop(Ms(30'000)));
  ASSERT_EQ(H().CharsTaken().size(), early);
  ASSERT_LT(H().CharsTaken().back(), *H().MainLoopSince()) << "the main loop started before the input was in";
  H().RunFor(Ms(2));
  EXPECT_EQ(H().Passes().MostCharactersTaken(), early) << "the waiting characters were not taken in one pass";
  H().EndWatch();

  ASSERT_TRUE(H().WaitSerial(ExpectedBanner().size(), Ms(1000)));
  ASSERT_NO_FATAL_FAILURE(Meet(Host(), true));
  H().Type(text.substr(early));
  ASSERT_TRUE(H().WaitCharsTaken(128, 128 * CharTime()));
  const auto frame = H().NextFrame(Ms(10));
  ASSERT_TRUE(frame);
  EXPECT_LE(frame->when - H().CharsTaken().back(), kReaction) << "a full buffer leaves at once";
  const auto d = ParseBoardDatagram(*frame);
  ASSERT_TRUE(d);
  EXPECT_EQ(std::string(d->udp.data.begin(), d->udp.data.end()), text);
  EXPECT_TRUE(H().QuietFor(Ms(600))) << "a second datagram for 128 characters";
}

SYSTEM_SCENARIOS(FullDuplexTest);

}  // namespace
}  // namespace systest
