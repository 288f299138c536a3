// When a wait spins for the far end's answer before it sleeps.
#include "platform/linux/answer_spin.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using pc::linux_pc::AnswerSpin;

TEST(AnswerSpin, SpinsOnlyAfterTheLineMoved) {
    AnswerSpin spin(true);
    EXPECT_TRUE(spin.worth(1, false));  // a byte moved since the previous wait
    spin.spun(true);
    EXPECT_FALSE(spin.worth(1, false));  // nothing since: a menu, a silent call
    EXPECT_FALSE(spin.worth(1, false));
    EXPECT_TRUE(spin.worth(2, false));
}

TEST(AnswerSpin, NeverOnOneProcessorNorWhenALineTimerEndsTheWait) {
    AnswerSpin single(false);
    for (uint64_t activity = 1; activity < 200; ++activity)
        EXPECT_FALSE(single.worth(activity, false)) << activity;
    AnswerSpin paced(true);
    for (uint64_t activity = 1; activity < 200; ++activity)
        EXPECT_FALSE(paced.worth(activity, true)) << activity;
}

// A line whose answers never come within the spin (a real modem, a slow host) pays for one
// spin in MAX_BACKOFF waits once the back-off has grown; one answer seen in time ends it.
TEST(AnswerSpin, AFruitlessSpinBacksOffUntilAnAnswerComesInTime) {
    AnswerSpin spin(true);
    uint64_t activity = 0;
    int spins = 0;
    std::vector<int> gaps;  // waits slept at once between two spins
    int since = 0;
    for (int wait = 0; wait < 1000; ++wait) {
        if (spin.worth(++activity, false)) {
            ++spins;
            gaps.push_back(since);
            since = 0;
            spin.spun(false);
        } else {
            ++since;
        }
    }
    ASSERT_GE(gaps.size(), 9u);
    const std::vector<int> growing = {0, 1, 2, 4, 8, 16, 32, 64, 64};
    EXPECT_EQ(std::vector<int>(gaps.begin(), gaps.begin() + 9), growing);
    EXPECT_LE(spins, 1000 / AnswerSpin::MAX_BACKOFF + 8);

    spin.spun(true);  // an answer came in time: every wait after a move spins again
    while (!spin.worth(++activity, false)) {
    }
    spin.spun(true);
    for (int wait = 0; wait < 10; ++wait) {
        EXPECT_TRUE(spin.worth(++activity, false)) << wait;
        spin.spun(true);
    }
}

}  // namespace
