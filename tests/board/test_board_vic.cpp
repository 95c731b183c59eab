// VIC: priority order, acknowledge by reading VICVectAddr, end of interrupt
// by writing it, no nesting at equal priority, masking.
#include <gtest/gtest.h>

#include "board/board.h"

namespace {

using board::Board;
using board::BoardConfig;

constexpr uint32_t kVic = 0xFFFFF000u;
constexpr uint32_t kIRQStatus = kVic + 0x000, kRawIntr = kVic + 0x008, kIntSelect = kVic + 0x00C,
                   kIntEnable = kVic + 0x010, kIntEnClr = kVic + 0x014, kSoftInt = kVic + 0x018,
                   kSoftIntClr = kVic + 0x01C, kSWPriorityMask = kVic + 0x024, kVectAddr = 0xFFFFFF00u;
uint32_t VectAddr(unsigned n) { return kVic + 0x100 + 4 * n; }
uint32_t VectPriority(unsigned n) { return kVic + 0x200 + 4 * n; }
void Handler() {}

class BoardVic : public ::testing::Test {
 protected:
  BoardVic() : b_(Config()) {
    for (unsigned n = 0; n < 32; ++n) b_.Write(VectAddr(n), 0x1000 + n);
  }
  static BoardConfig Config() {
    BoardConfig c;
    c.phy.present = false;
    return c;
  }
  // Raises sources through the software interrupt register.
  void Raise(uint32_t mask) { b_.Write(kSoftInt, mask); }
  Board b_;
};

TEST_F(BoardVic, ResetStateHasEverySourceOffAndLowestPriority) {
  EXPECT_EQ(b_.Read(kIntEnable), 0u);
  for (unsigned n = 0; n < 32; ++n) EXPECT_EQ(b_.Read(VectPriority(n)), 15u) << n;
  Raise(1u << 4);
  EXPECT_EQ(b_.Read(kRawIntr), 1u << 4);
  EXPECT_EQ(b_.Read(kIRQStatus), 0u);
  EXPECT_FALSE(b_.IrqAsserted());
  EXPECT_EQ(b_.Read(kVectAddr), 0u);  // nothing to acknowledge
  EXPECT_EQ(b_.GetStats().irqs, 0u);
}

TEST_F(BoardVic, LowerPriorityNumberWinsAndTiesGoToTheLowerSlot) {
  b_.Write(VectPriority(4), 15);
  b_.Write(VectPriority(5), 3);
  b_.Write(VectPriority(6), 3);
  b_.Write(kIntEnable, 0x70);
  Raise(0x70);
  EXPECT_EQ(b_.Read(kIRQStatus), 0x70u);
  ASSERT_TRUE(b_.IrqAsserted());
  EXPECT_EQ(b_.Read(kVectAddr), 0x1005u);
  // Slot 6 has the same priority and slot 4 a lower one: nothing nests.
  EXPECT_FALSE(b_.IrqAsserted());
  b_.Write(kSoftIntClr, 1u << 5);
  b_.Write(kVectAddr, 0);
  ASSERT_TRUE(b_.IrqAsserted());
  EXPECT_EQ(b_.Read(kVectAddr), 0x1006u);
  b_.Write(kSoftIntClr, 1u << 6);
  b_.Write(kVectAddr, 0);
  EXPECT_EQ(b_.AcknowledgeIrq(), 0x1004u);
  b_.Write(kSoftIntClr, 1u << 4);
  b_.Write(kVectAddr, 0);
  EXPECT_FALSE(b_.IrqAsserted());
  EXPECT_EQ(b_.GetStats().irqs, 3u);
}

TEST_F(BoardVic, EqualPrioritiesDoNotNestAndTheEndOfInterruptReleasesThem) {
  b_.Write(kIntEnable, (1u << 4) | (1u << 6));
  Raise(1u << 6);
  EXPECT_EQ(b_.AcknowledgeIrq(), 0x1006u);
  b_.Write(kSoftIntClr, 1u << 6);
  Raise(1u << 4);  // same priority 15, arrives while 6 is in service
  EXPECT_FALSE(b_.IrqAsserted());
  EXPECT_EQ(b_.Read(kVectAddr), 0x1006u);  // re-reading gives the one in service
  b_.Write(kVectAddr, 0);
  EXPECT_TRUE(b_.IrqAsserted());
  EXPECT_EQ(b_.AcknowledgeIrq(), 0x1004u);
  EXPECT_EQ(b_.GetStats().irqs, 2u);
}

TEST_F(BoardVic, HigherPriorityNestsAndEndsFirst) {
  b_.Write(VectPriority(5), 1);
  b_.Write(kIntEnable, (1u << 4) | (1u << 5));
  Raise(1u << 4);
  EXPECT_EQ(b_.AcknowledgeIrq(), 0x1004u);
  Raise(1u << 5);
  ASSERT_TRUE(b_.IrqAsserted());
  EXPECT_EQ(b_.AcknowledgeIrq(), 0x1005u);
  b_.Write(kSoftIntClr, (1u << 4) | (1u << 5));
  b_.Write(kVectAddr, 0);  // ends 5; 4 is still in service
  EXPECT_EQ(b_.Read(kVectAddr), 0x1004u);
  Raise(1u << 6);
  b_.Write(kIntEnable, 1u << 6);
  EXPECT_FALSE(b_.IrqAsserted());
  b_.Write(kVectAddr, 0);
  EXPECT_TRUE(b_.IrqAsserted());
}

TEST_F(BoardVic, MaskingSelectionAndPriorityMaskKeepSourcesAway) {
  b_.Write(kIntEnable, 0x70);
  Raise(0x70);
  b_.Write(kIntEnClr, 0x70);
  EXPECT_FALSE(b_.IrqAsserted());
  EXPECT_EQ(b_.Read(kIntEnable), 0u);
  b_.Write(kIntEnable, 1u << 5);
  b_.Write(kIntSelect, 1u << 5);  // FIQ: never the IRQ output
  EXPECT_FALSE(b_.IrqAsserted());
  b_.Write(kIntSelect, 0);
  b_.Write(kSWPriorityMask, 0x7FFF);  // priority 15 masked
  EXPECT_FALSE(b_.IrqAsserted());
  b_.Write(kSWPriorityMask, 0xFFFF);
  EXPECT_TRUE(b_.IrqAsserted());
}

TEST_F(BoardVic, HostPointerVectorsKeepTheirFullWidth) {
  uintptr_t handler = reinterpret_cast<uintptr_t>(&Handler);
  b_.WriteVector(VectAddr(6), handler);
  EXPECT_EQ(b_.Read(VectAddr(6)), static_cast<uint32_t>(handler));
  b_.Write(kIntEnable, 1u << 6);
  Raise(1u << 6);
  EXPECT_EQ(b_.AcknowledgeIrq(), handler);
}

TEST_F(BoardVic, MaskWritesAloneAreNoActivity) {
  uint64_t before = b_.Activity();
  for (int i = 0; i < 10; ++i) {
    b_.Write(kIntEnClr, 1u << 6);
    b_.Write(kIntEnable, 1u << 6);
  }
  EXPECT_EQ(b_.Activity(), before);
  Raise(1u << 6);
  EXPECT_GT(b_.Activity(), before);
  uint64_t raised = b_.Activity();
  b_.AcknowledgeIrq();
  EXPECT_GT(b_.Activity(), raised);
}

}  // namespace

namespace {

// Late mask: a VICIntEnClr that masks an enabled source leaves the core
// with a request the VIC no longer holds. VICIRQStatus reads 0; VICVectAddr
// reads 0 or the last vector given, as the board is set.
TEST(BoardVicLateMask, MaskLeavesARequestWithNothingPending) {
  struct Case {
    board::SpuriousVector vector;
    uint32_t reads;
  } cases[] = {{board::SpuriousVector::kZero, 0}, {board::SpuriousVector::kStale, 0x1006}};
  for (const Case& c : cases) {
    BoardConfig config;
    config.phy.present = false;
    config.late_mask_irq = true;
    config.spurious_vector = c.vector;
    Board b(config);
    b.Write(VectAddr(6), 0x1006);
    b.Write(kIntEnable, 1u << 6);
    b.Write(kSoftInt, 1u << 6);
    EXPECT_EQ(b.Read(kVectAddr), 0x1006u);  // served once: the VIC remembers that vector
    b.Write(kSoftIntClr, 1u << 6);
    b.Write(kVectAddr, 0);
    EXPECT_FALSE(b.IrqAsserted());

    b.Write(kIntEnClr, 1u << 5);  // a source that is not enabled: nothing seen
    EXPECT_FALSE(b.IrqAsserted());
    b.Write(kIntEnClr, 1u << 6);
    EXPECT_TRUE(b.IrqAsserted());
    EXPECT_FALSE(b.IrqPending());
    EXPECT_EQ(b.Read(kIRQStatus), 0u);
    b.IrqEntered();
    EXPECT_FALSE(b.IrqAsserted());
    EXPECT_EQ(b.Read(kVectAddr), c.reads);
    EXPECT_EQ(b.GetStats().spurious_irqs, 1u);

    b.Write(kIntEnable, 1u << 6);
    b.Write(kIntEnClr, 1u << 6);
    b.IrqEntered(false);  // the core ran with IRQ masked
    EXPECT_FALSE(b.IrqAsserted());
    EXPECT_EQ(b.GetStats().spurious_irqs, 1u);
  }
}

// VICVectAddr written with no interrupt in service: counted once a source
// has been enabled (start-up over), not before (the start-up's own clears
// of a VIC it did not set up), nor at the end of an interrupt served.
TEST(BoardVicEndOfInterrupt, WriteWithNothingInServiceCountsAfterStartUp) {
  BoardConfig c;
  c.phy.present = false;
  Board b(c);
  b.Write(kIntEnClr, 0xFFFFFFFFu);
  b.Write(kVectAddr, 0);  // the start-up's clear
  EXPECT_EQ(b.GetStats().guest_errors, 0u) << b.GuestErrors().Describe();
  b.Write(VectAddr(2), 0x1002);
  b.Write(kIntEnable, 1u << 2);
  b.Write(kSoftInt, 1u << 2);
  EXPECT_EQ(b.Read(kVectAddr), 0x1002u);  // in service
  b.Write(kSoftIntClr, 1u << 2);
  b.Write(kVectAddr, 0);  // its end
  EXPECT_EQ(b.GetStats().guest_errors, 0u) << b.GuestErrors().Describe();
  b.Write(kVectAddr, 0);  // nothing in service any more
  EXPECT_EQ(b.GetStats().guest_errors, 1u);
  EXPECT_NE(b.GuestErrors().Describe().find("VICVectAddr: written with no interrupt in service"), std::string::npos);
  // A chip reset starts it over.
  b.Reset();
  b.Write(kVectAddr, 0);
  EXPECT_EQ(b.GetStats().guest_errors, 1u) << b.GuestErrors().Describe();
}

}  // namespace
