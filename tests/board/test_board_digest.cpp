// The board's state digest: board time alone leaves it as it is (a
// counting timer included), every change a write makes shows in it, and a
// PHY management read leaves it as the read before it did: what the
// emulator's pass proof relies on to skip passes of a PHY wait.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "board/addressmap.h"
#include "board/board.h"
#include "board_emac_fixture.h"

namespace {

using board::Board;
using board::BoardConfig;
using board::Cycles;

constexpr uint32_t kT0 = board::kTimer0Base, kU0 = board::kUart0Base, kMac = board::kEmacBase;
constexpr uint32_t kT0IR = kT0, kT0TCR = kT0 + 0x04, kT0TC = kT0 + 0x08, kT0MR0 = kT0 + 0x18, kT0MCR = kT0 + 0x14;
constexpr uint32_t kU0THR = kU0, kU0SCR = kU0 + 0x1C;
constexpr uint32_t kMCMD = kMac + 0x024, kMADR = kMac + 0x028, kMIND = kMac + 0x034, kMRDD = kMac + 0x030;
constexpr uint32_t kVicIntEnable = board::kVicBase + 0x010;

BoardConfig Config() {
  BoardConfig c;
  c.cycles_per_access = 0;
  return c;
}

// Runs the board until no event is pending closer than `span`.
void Settle(Board& b, Cycles span = board::CyclesFromMillis(5)) { b.Advance(span); }

// One management read of PHY register `reg`, as the driver makes it.
void ManagementRead(Board& b, uint32_t reg) {
  b.Write(kMADR, 0x100 | reg);
  b.Write(kMCMD, 1);
  for (int i = 0; i < 1000 && (b.Read(kMIND) & 1) != 0; ++i) b.Advance(64);
  b.Advance(64);
  for (int i = 0; i < 1000 && (b.Read(kMIND) & 1) != 0; ++i) b.Advance(64);
  b.Write(kMCMD, 0);
  b.Read(kMRDD);
}

TEST(BoardDigest, BoardTimeAloneLeavesItAsItIs) {
  Board b(Config());
  Settle(b);
  b.Write(kT0TCR, 1);  // timer 0 counts, with no match action
  const uint64_t before = b.StateDigest();
  b.Advance(board::CyclesFromMillis(3) + 7);
  b.Read(kT0IR);  // brings the timer up to now
  EXPECT_EQ(b.StateDigest(), before);
}

struct Change {
  const char* name;
  std::function<void(Board&)> make;
};
void PrintTo(const Change& c, std::ostream* os) { *os << c.name; }

const Change kChanges[] = {
    {"scratch_register", [](Board& b) { b.Write(kU0SCR, 0x55); }},
    {"character_queued", [](Board& b) { b.Write(kU0THR, 'A'); }},
    {"match_register", [](Board& b) { b.Write(kT0MR0, 1234); }},
    {"match_enabled", [](Board& b) { b.Write(kT0MCR, 1); }},
    {"counter_written", [](Board& b) { b.Write(kT0TC, 1000); }},  // counting, no match: no event moves
    {"counter_reset",
     [](Board& b) {
       b.Advance(1000);
       b.Write(kT0TCR, 3);
       b.Write(kT0TCR, 1);
     }},
    {"interrupt_enabled", [](Board& b) { b.Write(kVicIntEnable, 1u << 4); }},
    {"phy_address", [](Board& b) { b.Write(kMADR, 0x105); }},
    {"management_started", [](Board& b) { b.Write(kMCMD, 1); }},
    {"serial_input", [](Board& b) { b.SerialReceive(reinterpret_cast<const uint8_t*>("x"), 1); }},
    {"cable_pulled", [](Board& b) { b.SetLink(false); }},
};

class BoardDigestChange : public ::testing::TestWithParam<Change> {};

TEST_P(BoardDigestChange, Shows) {
  Board b(Config());
  board_emac_test::ConnectEthernet(b);
  Settle(b);
  b.Write(kT0TCR, 1);
  const uint64_t before = b.StateDigest();
  GetParam().make(b);
  EXPECT_NE(b.StateDigest(), before);
}

INSTANTIATE_TEST_SUITE_P(Writes, BoardDigestChange, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BoardDigest, AManagementReadLeavesWhatTheOneBeforeLeft) {
  Board b(Config());
  board_emac_test::ConnectEthernet(b);
  Settle(b, board::CyclesFromMillis(2000));  // the PHY out of reset and auto-negotiated
  ManagementRead(b, 1);                      // (the first BMSR read clears the latched link loss)
  ManagementRead(b, 1);
  const uint64_t after_first = b.StateDigest();
  b.Advance(777);
  ManagementRead(b, 1);
  EXPECT_EQ(b.StateDigest(), after_first);
  ManagementRead(b, 2);  // another register: another value in MRDD and MADR
  EXPECT_NE(b.StateDigest(), after_first);
}

}  // namespace
