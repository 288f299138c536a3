// When a machine may release its time slice.
#include "platform/headless/idle_gate.h"

#include <gtest/gtest.h>

namespace {

TEST(IdleGate, SleepsOnlyWhenNothingHappenedSinceThePreviousIdlePoint) {
    pc::IdleGate gate;
    EXPECT_FALSE(gate.quiet(5, 0));  // the first idle point has nothing to compare with
    EXPECT_TRUE(gate.quiet(5, 0));
    EXPECT_FALSE(gate.quiet(6, 0));  // a line byte moved
    EXPECT_TRUE(gate.quiet(6, 0));
    gate.note_key();
    EXPECT_FALSE(gate.quiet(6, 0));  // a key was taken
    EXPECT_TRUE(gate.quiet(6, 0));
}

TEST(IdleGate, NeverSleepsWhileTheProgramTakesWaitingBytes) {
    pc::IdleGate gate;
    gate.quiet(1, 0);
    // A drain: two clock reads for every byte it takes, nothing new from the line.
    for (uint16_t count = 500; count > 0; --count) {
        EXPECT_FALSE(gate.quiet(1, count)) << count;
        EXPECT_FALSE(gate.quiet(1, count)) << count;
    }
    EXPECT_TRUE(gate.quiet(1, 0));  // all taken: waiting for the line is idle
}

TEST(IdleGate, BytesLeftUnreadDoNotKeepItAwake) {
    pc::IdleGate gate;
    gate.quiet(1, 0);
    EXPECT_FALSE(gate.quiet(2, 40));  // they arrived
    int awake = 0;
    while (!gate.quiet(2, 40) && awake < 10) ++awake;
    EXPECT_LE(awake, pc::IdleGate::STEADY_POINTS);
    EXPECT_TRUE(gate.quiet(2, 40));
}

}  // namespace
