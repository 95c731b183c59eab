// Spurious interrupts: the serial driver masks UART0 at the VIC around its
// ring accesses, and a request the core saw just before such a mask still
// makes it take the IRQ exception with nothing to serve. The board here
// does that at every mask (the worst case), with VICVectAddr reading 0 or
// the last vector it gave; the firmware must neither restart nor lose a
// character.
#include <tuple>

#include "harness.h"

namespace systest {
namespace {

struct VectorCase {
  const char* name;
  board::SpuriousVector vector;
};

void PrintTo(const VectorCase& c, std::ostream* os) { *os << c.name; }

using SpuriousIrqTest = TargetCaseTest<VectorCase>;

TEST_P(SpuriousIrqTest, BannerAndSerialBurstsSurviveIrqsWithNothingPending) {
  board::BoardConfig config = QuickLinkConfig();
  config.late_mask_irq = true;
  config.spurious_vector = std::get<1>(GetParam()).vector;
  Harness h(std::get<0>(GetParam()), config);
  ASSERT_TRUE(h.RunToMainLoop(Ms(30'000))) << "the firmware did not reach its main loop: " << h.SerialText();
  const std::string banner = ExpectedBanner();
  ASSERT_TRUE(h.WaitSerial(banner.size(), Ms(1000)));
  h.RunFor(Ms(50));
  EXPECT_EQ(h.SerialText(), banner) << "a restart prints the banner again";

  // Datagram to serial: the 300 bytes overflow the output ring, so the
  // sender spins between unmask and mask.
  const wire::Bytes text = Payload(300);
  h.Send(Host().ArpReplyToBoard());  // the board knows the client's MAC address
  h.RunFor(Ms(2));
  h.Send(Host().UdpTo(text, TheBoard().port));
  const std::string printed = std::string(text.begin(), text.end()) + "\r\n";
  ASSERT_TRUE(h.WaitSerialText(banner.size(), printed, Ms(1000))) << h.SerialText(banner.size());
  EXPECT_EQ(h.SerialText(banner.size()), printed);

  // Serial to datagram: 128 characters typed go back as one datagram.
  const std::string typed(128, 'q');
  h.Type(typed);
  std::optional<BoardDatagram> datagram;
  for (int i = 0; i < 10 && !datagram; i++) {
    const auto frame = h.NextFrame(Ms(200));
    if (frame) datagram = ParseBoardDatagram(*frame);
  }
  ASSERT_TRUE(datagram) << "no datagram with the typed characters";
  EXPECT_EQ(std::string(datagram->udp.data.begin(), datagram->udp.data.end()), typed);

  // A handler run for nothing (a stale vector) would count a tick that the
  // timer never made.
  const std::vector<Cycles>& ticks = h.Ticks();
  ASSERT_GT(ticks.size(), 100u);
  for (size_t i = 1; i < ticks.size(); i++) {
    ASSERT_GE(ticks[i] - ticks[i - 1], kTick - kReaction) << "tick " << i << " came early";
  }
  EXPECT_GT(h.Board().GetStats().spurious_irqs, 100u) << "the board made too few spurious IRQs to tell";
  EXPECT_EQ(h.SerialText().find(banner, 1), std::string::npos) << "restarted";
  EXPECT_FALSE(h.Target().Faulted()) << h.Target().FaultReport();
}

SYSTEM_CASE_SCENARIOS(SpuriousIrqTest, ::testing::Values(VectorCase{"vector_zero", board::SpuriousVector::kZero},
                                                         VectorCase{"vector_stale", board::SpuriousVector::kStale}));

}  // namespace
}  // namespace systest
