// The settings record: a board whose image carries patched settings prints
// them in its banner and is found at them on the wire (ARP, the bridge's
// datagrams both ways, the flush size and delay); a record the firmware
// refuses leaves the build's settings and one line after the banner. The
// records are patched as the simulators' --set patches them.
#include <ostream>
#include <string>
#include <tuple>

#include "harness.h"

namespace systest {
namespace {

// The patched board: every address, the port and both flush settings differ
// from the build's.
const Identity kPatched{{0x08, 0x14, 0x16, 0x22, 0x28, 0x2E},
                        wire::Ip(10, 0, 0, 7),
                        wire::Ip(255, 255, 0, 0),
                        wire::Ip(10, 0, 0, 1),
                        30000};
const sim::SettingAssignments kPatchedSettings = {
    {"mac", "08:14:16:22:28:2E"}, {"ip", "10.0.0.7"}, {"mask", "255.255.0.0"},
    {"gateway", "10.0.0.1"},      {"port", "30000"},  {"flush_size", "16"},
    {"flush_delay_ms", "96"}};  // 20 ticks
constexpr size_t kPatchedFlushSize = 16;
constexpr Cycles kPatchedFlushTicks = 20;
// A host on the patched board's subnet.
const Peer kClient{{0x02, 0x00, 0x00, 0x00, 0x01, 0x0A}, wire::Ip(10, 0, 3, 10), 5555};

// Runs until `banner` is out and the main loop runs; nothing else printed.
void ExpectBanner(Harness& h, const std::string& banner) {
  ASSERT_TRUE(h.RunToMainLoop(Ms(30'000))) << "the firmware did not reach its main loop";
  ASSERT_TRUE(h.WaitSerial(banner.size(), Ms(1000))) << "no banner: " << h.SerialText();
  h.RunFor(Ms(20));
  EXPECT_EQ(h.SerialText(), banner);
}

// The board's ARP reply to `peer` asking for `ip`, if one comes.
std::optional<wire::ArpView> AskFor(Harness& h, const Peer& peer, uint32_t ip) {
  h.Send(peer.ArpRequestFor(ip));
  const auto frame = h.NextFrame(kReaction);
  if (!frame) return std::nullopt;
  const auto eth = wire::ParseEthernet(frame->bytes);
  if (!eth || eth->type != wire::kTypeArp) return std::nullopt;
  return wire::ParseArp(eth->payload);
}

class SettingsRecordTest : public SystemTest {
 protected:
  void BootWith(const sim::SettingsRecord& record, const std::string& banner) {
    Start(QuickLinkConfig(), record);
    ASSERT_NO_FATAL_FAILURE(ExpectBanner(H(), banner));
  }

  // A datagram's payload from the patched board to the client, checked from
  // the wire's point of view.
  std::string DatagramToClient(const Frame& frame) {
    const auto eth = wire::ParseEthernet(frame.bytes);
    if (!eth || eth->type != wire::kTypeIpv4) return "(not IPv4)";
    EXPECT_EQ(wire::MacText(eth->source), wire::MacText(kPatched.mac));
    EXPECT_EQ(wire::MacText(eth->destination), wire::MacText(kClient.mac));
    const auto ip = wire::ParseIpv4(eth->payload);
    const auto udp = ip ? wire::ParseUdp(*ip) : std::nullopt;
    if (!udp) return "(not UDP)";
    EXPECT_EQ(wire::IpText(ip->source), wire::IpText(kPatched.ip));
    EXPECT_EQ(wire::IpText(ip->destination), wire::IpText(kClient.ip));
    EXPECT_EQ(udp->source_port, kPatched.port);
    EXPECT_EQ(udp->destination_port, kClient.port);
    EXPECT_TRUE(udp->checksum_ok);
    return std::string(udp->data.begin(), udp->data.end());
  }
};

TEST_P(SettingsRecordTest, PatchedImagePrintsItsBannerAndAnswersAtItsSettings) {
  ASSERT_NO_FATAL_FAILURE(BootWith(PatchedSettingsRecord(GetParam(), kPatchedSettings), BannerFor(kPatched)));

  // Found at the patched address with the patched MAC address; the build's
  // address is no longer the board's.
  const auto reply = AskFor(H(), kClient, kPatched.ip);
  ASSERT_TRUE(reply) << "no ARP reply for " << wire::IpText(kPatched.ip);
  EXPECT_EQ(reply->operation, 2);
  EXPECT_EQ(wire::MacText(reply->sender_mac), wire::MacText(kPatched.mac));
  EXPECT_EQ(wire::IpText(reply->sender_ip), wire::IpText(kPatched.ip));
  EXPECT_FALSE(AskFor(H(), kClient, TheBoard().ip)) << "the board still answers for the build's address";

  // A datagram to the patched port is printed and makes the client (whose
  // MAC address the board learns from its ARP reply).
  H().Send(wire::Ethernet(kPatched.mac, kClient.mac, wire::kTypeArp,
                          wire::Arp(2, kClient.mac, kClient.ip, kPatched.mac, kPatched.ip)));
  H().RunFor(Ms(2));
  const size_t mark = H().SerialCount();
  H().Send(wire::Ethernet(kPatched.mac, kClient.mac, wire::kTypeIpv4,
                          wire::Ipv4(kClient.ip, kPatched.ip, wire::kProtoUdp,
                                     wire::Udp(kClient.ip, kPatched.ip, kClient.port, kPatched.port, Text("hi")))));
  ASSERT_TRUE(H().WaitSerialText(mark, "hi\r\n", Ms(50))) << H().SerialText(mark);

  // Twenty characters: the patched flush size leaves at once, the rest after
  // the patched delay.
  const std::string typed = "abcdefghijklmnopqrst";
  const size_t taken = H().CharsTaken().size();
  H().Type(typed);
  const auto full = H().NextFrame((kPatchedFlushSize + 2) * CharTime());
  ASSERT_TRUE(full) << "no datagram at the flush size";
  EXPECT_EQ(DatagramToClient(*full), typed.substr(0, kPatchedFlushSize));
  EXPECT_LE(full->when - H().CharsTaken().at(taken + kPatchedFlushSize - 1), kReaction);
  const auto rest = H().NextFrame(kPatchedFlushTicks * kTick + (typed.size() + 2) * CharTime());
  ASSERT_TRUE(rest) << "no datagram after the flush delay";
  EXPECT_EQ(DatagramToClient(*rest), typed.substr(kPatchedFlushSize));
  EXPECT_EQ(H().TicksBetween(H().CharsTaken().back(), rest->when), kPatchedFlushTicks);
}

// Records the firmware must not take: each leaves the build's settings and
// the line that says so after the banner.
struct RefusedCase {
  const char* name;
  size_t offset;  // the byte changed
  uint8_t value;
  bool seal;  // the check word written anew: a value the firmware's own checks refuse
};
const RefusedCase kRefused[] = {
    {"bit_flipped_in_the_address", 16, 0x38, false},  // 192.168.0.56: the check word no longer matches
    {"unknown_format_version", 4, 2, true},           {"group_mac_address", 8, 0x09, true},
    {"mask_not_contiguous", 21, 0x0F, true},  // 255.255.15.0
    {"flush_size_beyond_the_buffer", 28, 0xFF, true},
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

using RefusedRecordTest = TargetCaseTest<RefusedCase>;

TEST_P(RefusedRecordTest, RunsWithTheBuildSettingsAndSaysSo) {
  const auto& [kind, c] = GetParam();
  sim::SettingsRecord record = BuiltSettingsRecord(kind);
  record[c.offset] = c.value;
  if (c.seal) sim::SealSettings(&record);
  ASSERT_FALSE(sim::SettingsProblem(record).empty());
  Harness h(kind, QuickLinkConfig(), record);
  ASSERT_NO_FATAL_FAILURE(ExpectBanner(h, ExpectedBanner() + kSettingsRefusedMsg));
  const auto reply = AskFor(h, Host(), TheBoard().ip);
  ASSERT_TRUE(reply) << "no ARP reply at the build's address";
  EXPECT_EQ(wire::MacText(reply->sender_mac), wire::MacText(TheBoard().mac));
  EXPECT_EQ(h.Board().GetStats().guest_errors, 0u) << h.Board().GuestErrors().Describe();
}

SYSTEM_CASE_SCENARIOS(RefusedRecordTest, ::testing::ValuesIn(kRefused));

// The unpatched record, taken through the same path: the banner alone.
TEST_P(SettingsRecordTest, BuildRecordRunsAsBuilt) {
  ASSERT_NO_FATAL_FAILURE(BootWith(BuiltSettingsRecord(GetParam()), ExpectedBanner()));
  EXPECT_TRUE(sim::SettingsProblem(BuiltSettingsRecord(GetParam())).empty());
}

SYSTEM_SCENARIOS(SettingsRecordTest);

}  // namespace
}  // namespace systest
