// The native target's idle jumps change nothing the firmware does: a long
// run with jumps and the same run with every pass of every wait executed
// give the same serial output, the same frames, the same ticks and taken
// characters, all at the same board times, and the same interrupt count.
// Each run needs a fresh firmware, so each runs in a child process.
#include <sstream>
#include <string>

#include "harness.h"
#include "inchild.h"
#include "sim/native/machine.h"

namespace systest {
namespace {

#ifdef ZORILAN_SANITIZED_BUILD
constexpr int kRounds = 3;  // of about one board-second each
#else
constexpr int kRounds = 12;
#endif

// Boots, then plays the same inputs at the same board times whatever the
// firmware answers: datagrams to print (one, and three back to back),
// pings, ARP requests, a short burst of typing that leaves after the flush
// delay and a long one that leaves at the 128th character.
std::string Transcript(bool jumps) {
  Harness h(TargetKind::kNative, QuickLinkConfig());
  sim::native::Machine::Current()->SetIdleJumps(jumps);
  if (!h.RunToMainLoop(Ms(2'000))) return "no main loop";
  Cycles t = Ms(400);
  for (int round = 0; round < kRounds; ++round, t += Ms(1'000)) {
    h.RunUntil(t);
    h.Send(Host().UdpTo(Payload(40 + round), TheBoard().port));
    h.RunUntil(t + Ms(60));
    h.Send(Host().PingBoard(84, 7, static_cast<uint16_t>(round)));
    h.RunUntil(t + Ms(61));
    h.Send(Other().ArpRequestFor(TheBoard().ip));
    h.RunUntil(t + Ms(100));
    h.Type("hello");
    h.RunUntil(t + Ms(120) + Us(37 * round));
    for (int k = 0; k < 3; ++k) h.Send(Other().UdpTo(Payload(8, 'k'), TheBoard().port));
    h.RunUntil(t + Ms(700));
    h.Type(std::string(130, static_cast<char>('A' + round)));
  }
  h.RunUntil(t + Ms(600));

  std::ostringstream out;
  const board::Stats& stats = h.Board().GetStats();
  out << "irqs " << stats.irqs << " dropped " << stats.frames_dropped << " overruns " << stats.serial_overruns
      << " end " << h.Now() << "\n";
  for (size_t i = 0; i < h.SerialCount(); ++i)
    out << "serial " << h.SerialTime(i) << " " << int{uint8_t(h.SerialText(i)[0])} << "\n";
  for (const Frame& f : h.Frames()) out << "frame " << f.when << " " << wire::Hex(f.bytes) << "\n";
  for (Cycles when : h.Ticks()) out << "tick " << when << "\n";
  for (Cycles when : h.CharsTaken()) out << "taken " << when << "\n";
  return "jumps " + std::to_string(sim::native::Machine::Current()->IdleJumps()) + "\n" + out.str();
}

// The transcript of a run in a child process.
std::string InChild(bool jumps) {
  return testsupport::TextFromChild(jumps ? "the run with jumps on" : "the run with jumps off",
                                    [jumps] { return Transcript(jumps); });
}

std::pair<uint64_t, std::string> Split(const std::string& text) {
  const size_t line = text.find('\n');
  if (text.rfind("jumps ", 0) != 0 || line == std::string::npos) return {0, text};
  return {std::stoull(text.substr(6, line - 6)), text.substr(line + 1)};
}

TEST(IdleJumps, ChangeNothingTheFirmwareDoesOnALongRun) {
  const auto [jumps, with] = Split(InChild(true));
  const auto [no_jumps, without] = Split(InChild(false));
  EXPECT_GT(jumps, 1000u) << "the idle firmware was hardly ever proved waiting";
  EXPECT_EQ(no_jumps, 0u);
  ASSERT_GT(with.size(), 1000u) << with;
  EXPECT_NE(with.find("frame "), std::string::npos);
  // One line per character, frame, tick and taken character: the first
  // line that differs says what moved.
  std::istringstream a(with), b(without);
  std::string la, lb;
  size_t line = 0;
  while (std::getline(a, la) && std::getline(b, lb)) {
    ++line;
    ASSERT_EQ(la, lb) << "line " << line << " of the transcripts";
  }
  EXPECT_EQ(with.size(), without.size());
}

}  // namespace
}  // namespace systest
