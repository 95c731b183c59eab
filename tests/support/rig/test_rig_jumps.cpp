// The rig proves its waits the fast way (the frame memory's unchanged pages
// write-protected, known waits proved a pass sooner): a run of inputs with
// idle jumps and the same run with every pass of every wait executed end
// every input at the same board time, with the same frames, serial output
// and interrupt count.
// Each run needs a fresh firmware, so each runs in a child process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "boardconfig.h"
#include "sim/native/machine.h"
#include "tests/support/inchild.h"
#include "tests/support/rig/rig.h"
#include "tests/support/rig/test_records.h"
#include "tests/support/wire.h"

namespace {

using rigtest::Frame;
using rigtest::Typed;
using rigtest::Wait;

const wire::Mac kHostMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x0B};
constexpr uint32_t kHostIp = (BOARD_IP_ADDRESS & BOARD_NET_MASK) | 11;

fuzzrig::Record Datagram(size_t length, char fill) {
  return Frame(wire::Ethernet(wire::Mac{BOARD_MAC_ADDRESS}, kHostMac, wire::kTypeIpv4,
                              wire::Ipv4(kHostIp, BOARD_IP_ADDRESS, wire::kProtoUdp,
                                         wire::Udp(kHostIp, BOARD_IP_ADDRESS, 4000, BOARD_UDP_PORT,
                                                   wire::Bytes(length, static_cast<uint8_t>(fill))))));
}

// Long prints (the guard takes the pool's pages), a frame arriving in the
// middle of one (a write to a guarded page), pings, typing that leaves as a
// datagram, and the same print again.
std::vector<std::vector<fuzzrig::Record>> Inputs() {
  const fuzzrig::Record ping = Frame(wire::Ethernet(wire::Mac{BOARD_MAC_ADDRESS}, kHostMac, wire::kTypeIpv4,
                                                    wire::Ipv4(kHostIp, BOARD_IP_ADDRESS, wire::kProtoIcmp,
                                                               wire::IcmpEcho(8, 0, 7, 1, wire::Bytes(56, 0x61)))));
  const fuzzrig::Record arp = Frame(wire::Ethernet(wire::kBroadcastMac, kHostMac, wire::kTypeArp,
                                                   wire::Arp(1, kHostMac, kHostIp, wire::kZeroMac, BOARD_IP_ADDRESS)));
  return {
      {Datagram(300, 'p')},
      {Datagram(200, 'q'), Wait(board::CyclesFromMillis(40)), ping, Wait(board::CyclesFromMillis(3)), arp},
      {arp, Typed("hello, board"), Wait(board::CyclesFromMillis(700))},
      {Datagram(120, 'r'), Datagram(120, 's'), Datagram(60, 't')},
      {Datagram(300, 'p')},
  };
}

std::string Transcript(bool jumps) {
  if (!jumps) setenv("ZORILAN_IDLE_JUMPS", "off", 1);
  fuzzrig::Rig& rig = fuzzrig::Rig::Get();
  std::ostringstream out;
  for (const auto& input : Inputs()) {
    rig.RunInput(input);
    out << "end " << rig.Now() << " irqs " << rig.Board().GetStats().irqs << "\n";
    for (const auto& frame : rig.FramesOut()) out << "frame " << wire::Hex(frame) << "\n";
    out << "serial " << wire::Hex(wire::Bytes(rig.SerialOut().begin(), rig.SerialOut().end())) << "\n";
  }
  const sim::native::Machine* machine = sim::native::Machine::Current();
  return "guarded " + std::to_string(machine->PagesGuarded()) + " jumps " + std::to_string(machine->IdleJumps()) +
         "\n" + out.str();
}

std::string InChild(bool jumps) {
  return testsupport::TextFromChild(jumps ? "the run with jumps on" : "the run with jumps off",
                                    [jumps] { return Transcript(jumps); });
}

TEST(RigJumps, GuardedProofsChangeNothingTheFirmwareDoes) {
  const std::string with = InChild(true), without = InChild(false);
  const size_t head_with = with.find('\n'), head_without = without.find('\n');
  ASSERT_NE(head_with, std::string::npos) << with;
  ASSERT_NE(head_without, std::string::npos) << without;
  unsigned long long guarded = 0, jumps = 0;
  ASSERT_EQ(std::sscanf(with.c_str(), "guarded %llu jumps %llu", &guarded, &jumps), 2) << with;
  EXPECT_GT(guarded, 0u) << "no page was ever guarded";
  EXPECT_GT(jumps, 1000u);
  EXPECT_EQ(without.substr(0, head_without), "guarded 0 jumps 0");
  EXPECT_NE(with.find("frame "), std::string::npos);
  EXPECT_EQ(with.substr(head_with), without.substr(head_without));
}

}  // namespace
