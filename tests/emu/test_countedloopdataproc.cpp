// The walk over data-processing instructions that read a counter: the
// operand order of a reversed subtract, the bound a flag-setting move
// sets, a negated counter's step, and an add with carry it does not follow.
#include <gtest/gtest.h>

#include <string>

#include "tests/emu/countedloop_fixture.h"

namespace {

using namespace countedlooptest;

const LoopCase kDataProcessingCases[] = {
    // The counter as the subtrahend, another register stepping with it:
    // rsbs r1, r3, #500; bhi loop (flags of 500 - r3, r1 steps down).
    {"reverse_subtract",
     {0xE5902000, 0xE2833001, 0xE2731F7D, 0x8AFFFFFB},
     {{kCode, 4}},
     {kReadOne},
     {{0, kDevice}, {1, 490}, {2, 1}, {3, 10}},
     {{1, -1}, {3, 1}},
     488,
     LoopRefusal::kNone,
     kC},
    // The counter tested for zero by a move: sub r3, r3, #1; movs r1, r3; bne loop.
    {"move_sets_flags",
     {0xE5902000, 0xE2433001, 0xE1B01003, 0x1AFFFFFB},
     {{kCode, 4}},
     {kReadOne},
     {{0, kDevice}, {1, 1000}, {2, 1}, {3, 1000}},
     {{1, -1}, {3, -1}},
     998,
     LoopRefusal::kNone,
     0},
    // The counter negated: mvn r1, r3 steps up as r3 steps down.
    {"negated_counter",
     {0xE5902000, 0xE1E01003, 0xE2533001, 0x1AFFFFFB},
     {{kCode, 4}},
     {kReadOne},
     {{0, kDevice}, {1, ~1001u}, {2, 1}, {3, 1000}},
     {{1, 1}, {3, -1}},
     998,
     LoopRefusal::kNone,
     kC},
    // The counter added with the carry (adc r1, r3, #0): not followed, so
    // r1 cannot be shown to step as measured.
    {"carry_of_counter",
     {0xE5902000, 0xE2533001, 0xE2A31000, 0x1AFFFFFB},
     {{kCode, 4}},
     {kReadOne},
     {{0, kDevice}, {1, 1000}, {2, 1}, {3, 1000}},
     {{1, -1}, {3, -1}},
     0,
     LoopRefusal::kEnd,
     kC},
};

INSTANTIATE_TEST_SUITE_P(DataProcessing, CountedLoopProof, ::testing::ValuesIn(kDataProcessingCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
