// Characters typed on the serial line go back to the last sender as one
// datagram from the bridge port: at once at the 128th character, otherwise
// 100 ticks (480 ms) after the last character of a shorter burst.
#include <algorithm>

#include "harness.h"

namespace systest {
namespace {

class SerialToDatagramTest : public SystemTest {
 protected:
  // Types `text` so that its last character arrives mid-way between two
  // ticks, and waits until the UART handler has taken all of it.
  void TypeMidTick(const std::string& text) {
    H().RunUntil(H().MidTickStartFor(text.size()));
    const size_t taken = H().CharsTaken().size();
    H().Type(text);
    ASSERT_TRUE(H().WaitCharsTaken(taken + text.size(), (text.size() + 2) * CharTime()));
  }

  // The flush that happened at `when` came the 100th tick after the character
  // taken at `last_char`, in the first main-loop pass after that tick.
  void ExpectTimedFlush(Cycles last_char, Cycles when) {
    EXPECT_EQ(H().TicksBetween(last_char, when), kFlushTicks);
    const auto& ticks = H().Ticks();
    const auto first = std::upper_bound(ticks.begin(), ticks.end(), last_char);
    ASSERT_GE(ticks.end() - first, static_cast<long>(kFlushTicks));
    const Cycles hundredth = *(first + kFlushTicks - 1);
    EXPECT_LE(when - hundredth, kReaction);
    EXPECT_GT(when - last_char, (kFlushTicks - 1) * kTick);
    EXPECT_LE(when - last_char, kFlushTicks * kTick + kReaction);
  }

  void ExpectDatagramTo(const Frame& frame, const Peer& client, const wire::Mac& next_hop, const std::string& data) {
    const auto d = ParseBoardDatagram(frame);
    ASSERT_TRUE(d);
    EXPECT_EQ(wire::MacText(d->ethernet.destination), wire::MacText(next_hop));
    EXPECT_EQ(wire::IpText(d->ip.destination), wire::IpText(client.ip));
    EXPECT_EQ(d->udp.destination_port, client.port);
    EXPECT_EQ(std::string(d->udp.data.begin(), d->udp.data.end()), data);
  }
};

TEST_P(SerialToDatagramTest, BurstsLeaveAsDatagramsAtTheRightTime) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  ASSERT_NO_FATAL_FAILURE(Meet(Host(), true));
  const wire::Bytes letters = Payload(128, 'A');
  const std::string full(letters.begin(), letters.end());
  struct Burst {
    Cycles pause;  // after the previous burst was taken
    std::string text;
  };
  struct Case {
    const char* name;
    std::vector<Burst> bursts;
    std::vector<std::string> datagrams;
  } cases[] = {
      {"one short burst", {{0, "hello"}}, {"hello"}},
      {"pause shorter than the flush delay", {{0, "ab"}, {Ms(300), "cd"}}, {"abcd"}},
      {"pause longer than the flush delay", {{0, "ab"}, {Ms(700), "cd"}}, {"ab", "cd"}},
      {"128 characters", {{0, full}}, {full}},
      {"129 characters", {{0, full + "z"}}, {full, "z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t taken_before = H().CharsTaken().size();
    for (const Burst& b : c.bursts) {
      H().RunFor(b.pause);
      ASSERT_NO_FATAL_FAILURE(TypeMidTick(b.text));
    }
    size_t taken = taken_before;
    for (const std::string& data : c.datagrams) {
      const auto frame = H().NextFrame(Ms(600));
      ASSERT_TRUE(frame) << "no datagram \"" << data << "\"";
      ExpectDatagramTo(*frame, Host(), Host().mac, data);
      taken += data.size();
      const Cycles last_char = H().CharsTaken().at(taken - 1);
      if (data.size() == 128) {
        EXPECT_LE(frame->when - last_char, kReaction) << "a full buffer leaves at once";
      } else {
        ExpectTimedFlush(last_char, frame->when);
      }
    }
    EXPECT_TRUE(H().QuietFor(Ms(600))) << "more datagrams than expected";
    EXPECT_EQ(H().CharsTaken().size(), taken);
  }
}

TEST_P(SerialToDatagramTest, WithoutAClientTheCharactersEndInNoDestMsg) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  H().RunFor(Ms(10));
  // A short burst: the message 100 ticks after its last character.
  size_t mark = H().SerialCount();
  ASSERT_NO_FATAL_FAILURE(TypeMidTick("xyz"));
  ASSERT_TRUE(H().WaitSerialText(mark, kNoDestMsg, Ms(600)));
  EXPECT_EQ(H().SerialText(mark), kNoDestMsg);
  // The first character of the message starts leaving when it is written.
  ExpectTimedFlush(H().CharsTaken().back(), H().SerialTime(mark) - CharTime());

  // A full buffer: the message at once.
  H().RunFor(Ms(10));
  mark = H().SerialCount();
  const wire::Bytes letters = Payload(128);
  ASSERT_NO_FATAL_FAILURE(TypeMidTick(std::string(letters.begin(), letters.end())));
  ASSERT_TRUE(H().WaitSerialText(mark, kNoDestMsg, Ms(100)));
  EXPECT_EQ(H().SerialText(mark), kNoDestMsg);
  EXPECT_LE(H().SerialTime(mark) - CharTime() - H().CharsTaken().back(), kReaction);
  EXPECT_TRUE(H().QuietFor(Ms(600)));
  EXPECT_TRUE(H().Frames().empty());

  // What was typed before is gone: a new client gets only what follows.
  ASSERT_NO_FATAL_FAILURE(Meet(Host(), true));
  ASSERT_NO_FATAL_FAILURE(TypeMidTick("k"));
  const auto frame = H().NextFrame(Ms(600));
  ASSERT_TRUE(frame);
  ExpectDatagramTo(*frame, Host(), Host().mac, "k");
}

TEST_P(SerialToDatagramTest, PendingCharactersGoToTheNewestSender) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  ASSERT_NO_FATAL_FAILURE(Meet(Host(), true));
  H().Send(Other().ArpReplyToBoard());
  H().RunFor(Ms(2));
  ASSERT_NO_FATAL_FAILURE(TypeMidTick("abc"));
  const Cycles last_char = H().CharsTaken().back();
  H().RunFor(Ms(100));
  const size_t mark = H().SerialCount();
  H().Send(Other().UdpTo(Text("two"), TheBoard().port));
  ASSERT_TRUE(H().WaitSerialText(mark, "two\r\n", Ms(50)));
  const auto frame = H().NextFrame(Ms(600));
  ASSERT_TRUE(frame);
  ExpectDatagramTo(*frame, Other(), Other().mac, "abc");
  // The datagram did not restart the flush delay.
  ExpectTimedFlush(last_char, frame->when);
  EXPECT_TRUE(H().QuietFor(Ms(600)));
}

TEST_P(SerialToDatagramTest, ReplyWaitsForTheNextHopsArpReply) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  for (const ClientRoute& c : ClientRoutes()) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(Meet(c.client, false));
    ASSERT_NO_FATAL_FAILURE(TypeMidTick("q"));
    const Cycles last_char = H().CharsTaken().back();
    // The next hop is not known (a datagram teaches nothing): the board asks.
    const auto request = H().NextFrame(Ms(600));
    ASSERT_TRUE(request) << "no ARP request";
    const auto arp = ParseBoardArp(*request, wire::kBroadcastMac);
    ASSERT_TRUE(arp);
    EXPECT_EQ(arp->operation, 1);
    EXPECT_EQ(wire::MacText(arp->target_mac), wire::MacText(wire::kZeroMac));
    EXPECT_EQ(wire::IpText(arp->target_ip), wire::IpText(c.next_hop.ip));
    ExpectTimedFlush(last_char, request->when);
    EXPECT_TRUE(H().QuietFor(Ms(3))) << "the datagram left before the next hop was known";
    // The answer releases the parked datagram in the next pass.
    const Cycles answered = H().Now();
    H().Send(c.next_hop.ArpReplyToBoard());
    const auto frame = H().NextFrame(kReaction);
    ASSERT_TRUE(frame) << "the parked datagram did not leave";
    EXPECT_LE(frame->when - answered, kReaction);
    ExpectDatagramTo(*frame, c.client, c.next_hop.mac, "q");
    EXPECT_TRUE(H().QuietFor(Ms(20)));
  }
}

SYSTEM_SCENARIOS(SerialToDatagramTest);

}  // namespace
}  // namespace systest
