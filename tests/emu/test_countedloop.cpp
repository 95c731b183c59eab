// The walk over one pass of a loop on hand-assembled passes: which passes
// it accepts, how far its compares let it skip, and that the passes it
// lets skip all take the recorded branches while the loop's exit stays in
// front.
#include "sim/emu/skip/countedloop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/emu/countedloop_fixture.h"

namespace {

using namespace countedlooptest;

// r0 = kDevice (a peripheral), r5 = kRam. The shape of a busy poll with a
// timeout: ldr r1, [r0]; tst r1, #1; beq out | subs r2, r2, #1; bne loop.
const std::vector<uint32_t> kBusyPoll = {0xE5901000, 0xE3110001, 0x0A000001, 0xE2522001, 0x1AFFFFFA};
const std::vector<LoopBlock> kBusyPollPass = {{kCode + 12, 2}, {kCode, 3}};

const LoopCase kCases[] = {
    // Skipped while r2 stays above 2: the last passes and the exit run.
    {"busy_poll_down",
     kBusyPoll,
     kBusyPollPass,
     {kReadOne},
     {{0, kDevice}, {1, 1}, {2, 1000}},
     {{2, -1}},
     998,
     LoopRefusal::kNone,
     kC},
    // loop: ldr r2, [r0]; add r3, r3, #1; cmp r3, r4; blo loop (r4 = 500)
    {"count_up_compare",
     {0xE5902000, 0xE2833001, 0xE1530004, 0x3AFFFFFB},
     {{kCode, 4}},
     {kReadOne},
     {{0, kDevice}, {2, 1}, {3, 10}, {4, 500}},
     {{3, 1}},
     488,
     LoopRefusal::kNone,
     kN},
    // A step of 4 towards the compared value 4000.
    {"step_four",
     {0xE5902000, 0xE2833004, 0xE1530004, 0x3AFFFFFB},
     {{kCode, 4}},
     {kReadOne},
     {{0, kDevice}, {2, 1}, {3, 100}, {4, 4000}},
     {{3, 4}},
     974,
     LoopRefusal::kNone,
     kN},
    // The counter compared with what the peripheral gave (the same in
    // every pass): cmp r3, r2.
    {"compare_with_read",
     {0xE5902000, 0xE2833001, 0xE1530002, 0x3AFFFFFB},
     {{kCode, 4}},
     {kRead500},
     {{0, kDevice}, {2, 500}, {3, 10}},
     {{3, 1}},
     488,
     LoopRefusal::kNone,
     kN},
    // A pass that only waits: nothing steps, the caller's limit bounds it.
    {"no_counter",
     {0xE5902000, 0xE3120002, 0x0AFFFFFC},
     {{kCode, 3}},
     {kReadOne},
     {{0, kDevice}, {2, 1}},
     {},
     UINT64_MAX,
     LoopRefusal::kNone,
     kZ},
    // The counter word stored on every pass: str r3, [r5] before the count.
    {"counter_stored",
     {0xE5902000, 0xE5853000, 0xE2533001, 0x1AFFFFFB},
     {{kCode, 4}},
     {kReadOne},
     {{0, kDevice}, {2, 1}, {3, 1000}, {5, kRam}},
     {{3, -1}},
     998,
     LoopRefusal::kNone,
     kC},
    // A counter kept in memory: ldr r3, [r5]; subs r3, r3, #1; str r3, [r5].
    {"counter_in_memory",
     {0xE5902000, 0xE5953000, 0xE2533001, 0xE5853000, 0x1AFFFFFA},
     {{kCode, 5}},
     {kReadOne},
     {{0, kDevice}, {2, 1}, {3, kRamWord}, {5, kRam}},
     {{3, -1}},
     5,
     LoopRefusal::kNone,
     kC},
    // A register that steps by the pass stored as a byte: strb r3, [r5].
    {"counter_byte_stored",
     {0xE5902000, 0xE5C53000, 0xE2533001, 0x1AFFFFFB},
     {{kCode, 4}},
     {kReadOne},
     {{0, kDevice}, {2, 1}, {3, 1000}, {5, kRam}},
     {{3, -1}},
     0,
     LoopRefusal::kMemory,
     kC},
    // The counter in a store's address: str r2, [r5, r3, lsl #2].
    {"counter_store_address",
     {0xE5902000, 0xE7852103, 0xE2533001, 0x1AFFFFFB},
     {{kCode, 4}},
     {kReadOne},
     {{0, kDevice}, {2, 1}, {3, 1000}, {5, kRam}},
     {{3, -1}},
     0,
     LoopRefusal::kMemory,
     kC},
    // The counter indexes memory: ldr r1, [r5, r3, lsl #2].
    {"counter_indexes",
     {0xE5902000, 0xE7951103, 0xE2533001, 0x1AFFFFFB},
     {{kCode, 4}},
     {kReadOne},
     {{0, kDevice}, {2, 1}, {3, 1000}, {5, kRam}},
     {{3, -1}},
     0,
     LoopRefusal::kMemory,
     kC},
    // A peripheral write of what was read (str r2, [r0, #4]), as recorded.
    {"device_write",
     {0xE5902000, 0xE5802004, 0xE2533001, 0x1AFFFFFB},
     {{kCode, 4}},
     {kReadOne, {kDevice + 4, 1, 4, true}},
     {{0, kDevice}, {2, 1}, {3, 1000}},
     {{3, -1}},
     998,
     LoopRefusal::kNone,
     kC},
    // The same write with another value recorded.
    {"device_write_differs",
     {0xE5902000, 0xE5802004, 0xE2533001, 0x1AFFFFFB},
     {{kCode, 4}},
     {kReadOne, {kDevice + 4, 2, 4, true}},
     {{0, kDevice}, {2, 1}, {3, 1000}},
     {{3, -1}},
     0,
     LoopRefusal::kAccess,
     kC},
    // The counter written to a peripheral: str r3, [r0, #4].
    {"device_write_counter",
     {0xE5902000, 0xE5803004, 0xE2533001, 0x1AFFFFFB},
     {{kCode, 4}},
     {kReadOne, {kDevice + 4, 1000, 4, true}},
     {{0, kDevice}, {2, 1}, {3, 1000}},
     {{3, -1}},
     0,
     LoopRefusal::kAccess,
     kC},
    // A read the record does not hold.
    {"access_missing",
     kBusyPoll,
     kBusyPollPass,
     {},
     {{0, kDevice}, {1, 1}, {2, 1000}},
     {{2, -1}},
     0,
     LoopRefusal::kAccess,
     kC},
    // Bits of the counter tested: tst r3, #8.
    {"counter_tested",
     {0xE5902000, 0xE2833001, 0xE3130008, 0x0AFFFFFB},
     {{kCode, 4}},
     {kReadOne},
     {{0, kDevice}, {2, 1}, {3, 16}},
     {{3, 1}},
     0,
     LoopRefusal::kInstruction,
     0},
    // The recorded pass went on at another block than the branch goes to.
    {"other_path",
     kBusyPoll,
     {{kCode + 12, 2}, {kCode + 4, 2}},
     {kReadOne},
     {{0, kDevice}, {1, 1}, {2, 1000}},
     {{2, -1}},
     0,
     LoopRefusal::kPath,
     kC},
    // The value read would have left the loop.
    {"read_exits",
     kBusyPoll,
     kBusyPollPass,
     {{kDevice, 0, 4, false}},
     {{0, kDevice}, {1, 0}, {2, 1000}},
     {{2, -1}},
     0,
     LoopRefusal::kPath,
     kC},
    // The measured step is not what the pass does.
    {"wrong_step",
     kBusyPoll,
     kBusyPollPass,
     {kReadOne},
     {{0, kDevice}, {1, 1}, {2, 1000}},
     {{2, -2}},
     0,
     LoopRefusal::kEnd,
     kC},
    // A register that steps but that the pass does not touch.
    {"stray_step",
     kBusyPoll,
     kBusyPollPass,
     {kReadOne},
     {{0, kDevice}, {1, 1}, {2, 1000}},
     {{2, -1}, {7, 1}},
     0,
     LoopRefusal::kEnd,
     kC},
    // Already at the exit's neighbourhood: nothing to skip.
    {"at_the_end",
     kBusyPoll,
     kBusyPollPass,
     {kReadOne},
     {{0, kDevice}, {1, 1}, {2, 2}},
     {{2, -1}},
     0,
     LoopRefusal::kBound,
     kC},
    // A multiply in the pass: mul r1, r3, r3.
    {"multiply",
     {0xE5902000, 0xE0010393, 0xE2533001, 0x1AFFFFFB},
     {{kCode, 4}},
     {kReadOne},
     {{0, kDevice}, {2, 1}, {3, 1000}},
     {{3, -1}},
     0,
     LoopRefusal::kInstruction,
     kC},
};

TEST_P(CountedLoopProof, AcceptsOnlyPassesItCanBound) {
  const LoopCase& c = GetParam();
  Memory memory;
  const LoopPlan plan = sim::emu::PlanCountedLoop(PassOf(c, &memory), UINT64_MAX);
  EXPECT_EQ(plan.passes, c.passes);
  EXPECT_EQ(plan.refusal, c.refusal) << "refusal " << static_cast<int>(plan.refusal);
  if (c.passes == 0) return;
  uint64_t per_pass = 0;
  for (const LoopBlock& b : c.blocks) per_pass += b.instructions;
  EXPECT_EQ(plan.instructions, per_pass);
}

INSTANTIATE_TEST_SUITE_P(Passes, CountedLoopProof, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CountedLoopProof, LimitCapsThePasses) {
  Memory memory;
  EXPECT_EQ(sim::emu::PlanCountedLoop(PassOf(kCases[0], &memory), 37).passes, 37u);
}

TEST(CountedLoopProof, ThumbCodeIsRefused) {
  Memory memory;
  EXPECT_EQ(sim::emu::PlanCountedLoop(PassOf(kCases[0], &memory, 0x30), UINT64_MAX).passes, 0u);
}

TEST(CountedLoopProof, StoredWordsAreReportedWithWhatEachPassLeaves) {
  Memory memory;
  // str r3, [r5]: pass j leaves 1000 - j; the counter kept in memory: pass
  // j leaves 6 - j (what it read, 7 - j, less one).
  const LoopPlan stored = sim::emu::PlanCountedLoop(PassOf(kCases[5], &memory), UINT64_MAX);
  ASSERT_EQ(stored.cell_count, 1u);
  EXPECT_EQ(stored.cells[0].address, kRam);
  EXPECT_EQ(stored.cells[0].value, 1000u);
  EXPECT_EQ(stored.cells[0].step, 0xFFFFFFFFu);
  const LoopPlan kept = sim::emu::PlanCountedLoop(PassOf(kCases[6], &memory), UINT64_MAX);
  ASSERT_EQ(kept.cell_count, 1u);
  EXPECT_EQ(kept.cells[0].value, kRamWord - 1);
  EXPECT_EQ(kept.cells[0].step, 0xFFFFFFFFu);
}

TEST(CountedLoopProof, SkippedPassesNeverReachTheExit) {
  // Every start value near the exit compares of a count-up and a count-down
  // loop: after the passes skipped, the loop still has at least one pass
  // left, and not many more than the exit needs.
  for (uint32_t start = 0; start < 40; ++start) {
    for (int32_t step : {1, -1, 3}) {
      SCOPED_TRACE("start " + std::to_string(start) + " step " + std::to_string(step));
      // loop: ldr r2, [r0]; add r3, r3, r6; cmp r3, r4; bne loop (r4 = 20)
      const LoopCase c{"",
                       {0xE5902000, 0xE0833006, 0xE1530004, 0x1AFFFFFB},
                       {{kCode, 4}},
                       {kReadOne},
                       {{0, kDevice}, {2, 1}, {3, start}, {4, 20}, {6, static_cast<uint32_t>(step)}},
                       {{3, step}},
                       0,
                       LoopRefusal::kNone,
                       CmpFlags(start + static_cast<uint32_t>(step), 20)};
      Memory memory;
      const LoopPlan plan = sim::emu::PlanCountedLoop(PassOf(c, &memory), UINT64_MAX);
      // Passes before the one whose add makes r3 == 20 (the exit), modulo
      // 2^32: the odd step's inverse solves start + step * n == 20.
      const uint32_t inverse = step == 1 ? 1u : step == -1 ? 0xFFFFFFFFu : 0xAAAAAAABu;
      const uint64_t left = static_cast<uint32_t>((20u - start) * inverse) - 1;
      EXPECT_LE(plan.passes, left);
      const bool towards = (step == 1 && start >= 2 && start < 19) || (step == -1 && start > 21);
      if (towards && left >= 4) {
        EXPECT_GE(plan.passes + 4, left);
      }
    }
  }
}

}  // namespace
