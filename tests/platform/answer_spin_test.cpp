// When a wait spins for the far end's answer before it sleeps.
#include "platform/linux/answer_spin.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <vector>

#include "platform/linux/local_clock.h"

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

// The spin itself, on a pipe: with nothing to read it keeps looking for its whole length and
// then backs off (the next wait after a move sleeps at once); with a byte there it ends at the
// first look and the next wait after a move spins again.
TEST(AnswerSpin, ASpinLooksForItsWholeLengthAndOnlyAFruitlessOneBacksOff) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    struct pollfd fd = {ends[0], POLLIN, 0};
    AnswerSpin spin(true);
    ASSERT_TRUE(spin.worth(1, false));
    const int64_t start = pc::linux_pc::monotonic_ns();
    EXPECT_EQ(spin.spin(&fd, 1), 0);
    EXPECT_GE(pc::linux_pc::monotonic_ns() - start, AnswerSpin::SPIN_NS) << "a single look";
    EXPECT_FALSE(spin.worth(2, false)) << "no back-off after a fruitless spin";

    ASSERT_EQ(::write(ends[1], "a", 1), 1);
    EXPECT_TRUE(spin.worth(3, false));
    EXPECT_EQ(spin.spin(&fd, 1), 1);
    EXPECT_TRUE(fd.revents & POLLIN);
    EXPECT_TRUE(spin.worth(4, false));
    ::close(ends[0]);
    ::close(ends[1]);
}

}  // namespace
