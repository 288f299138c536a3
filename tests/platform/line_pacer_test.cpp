// Line pacing on a manual clock: the rate of a line, the bound after idle, the wake-up time.
#include "platform/modem/line_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

namespace {

using pc::LinePacer;

// Sends as much as the pacer allows from a queue that never runs dry, waking every `step` ms
// (0: at next_ready_ms, as the modem does) for `duration` ms; returns how many bytes passed.
int64_t busy_line(LinePacer& pacer, int64_t start, int64_t duration, int64_t step) {
    int64_t sent = 0;
    for (int64_t now = start; now < start + duration;) {
        size_t n = pacer.allowance(now);
        pacer.consumed(n, now);
        sent += static_cast<int64_t>(n);
        now = step > 0 ? now + step : std::max(now + 1, pacer.next_ready_ms());
    }
    return sent;
}

TEST(LinePacer, PassesTheBytesOfTheLineSpeed) {
    for (unsigned bps : {300u, 1200u, 2400u, 9600u, 19200u, 57600u, 115200u}) {
        for (int64_t step : {0, 1, 4}) {
            LinePacer pacer(bps);
            int64_t sent = busy_line(pacer, 1000, 10000, step);
            int64_t expected = bps;  // ten seconds at bps / 10 bytes a second
            int64_t slack = static_cast<int64_t>(pacer.burst()) + 1;
            EXPECT_GE(sent, expected - slack) << bps << " bit/s, woken every " << step << " ms";
            EXPECT_LE(sent, expected + slack) << bps << " bit/s, woken every " << step << " ms";
        }
    }
}

TEST(LinePacer, NineThousandSixHundredIsNineHundredSixtyBytesASecond) {
    LinePacer pacer(9600);
    EXPECT_EQ(pacer.burst(), 5u);  // one byte and 4 ms
    int64_t sent = busy_line(pacer, 0, 1000, 0) - static_cast<int64_t>(pacer.burst());
    EXPECT_NEAR(sent, 960, 1);
}

TEST(LinePacer, IdleLineHoldsOnlyASmallCredit) {
    LinePacer pacer(9600);
    EXPECT_EQ(pacer.allowance(0), pacer.burst());  // never used
    pacer.consumed(100, 0);
    EXPECT_EQ(pacer.allowance(0), 0u);
    for (int64_t idle : {200, 1000, 60000, 3600000}) {
        EXPECT_EQ(pacer.allowance(idle), pacer.burst()) << idle << " ms idle";
    }
    // After a long idle the burst goes at once and then the line runs at its rate again.
    int64_t now = 3600000;
    pacer.consumed(pacer.allowance(now), now);
    EXPECT_EQ(pacer.allowance(now), 0u);
    EXPECT_LE(pacer.allowance(now + 2), 2u);
}

TEST(LinePacer, IdleTimeEarnsNoCreditForBytesHandedOverLater) {
    LinePacer pacer(9600);
    pacer.consumed(10, 0);
    pacer.waiting_since(5000);             // after a long idle, 132 bytes are handed over
    EXPECT_EQ(pacer.allowance(5000), 0u);  // the first needs its own 1.04 ms
    EXPECT_EQ(pacer.allowance(5001), 0u);
    EXPECT_EQ(pacer.next_ready_ms(), 5002);  // and the line is served no sooner
    EXPECT_EQ(pacer.allowance(5002), 1u);
    EXPECT_EQ(pacer.allowance(5006), 5u);  // a caller woken late still gets the rate
    pacer.consumed(5, 5006);
    // 132 bytes take 137.5 ms: never less, however the caller is woken.
    int64_t now = 5006;
    size_t passed = 5;
    while (passed < 132) {
        now = std::max(now + 1, pacer.next_ready_ms());
        size_t n = std::min<size_t>(pacer.allowance(now), 132 - passed);
        pacer.consumed(n, now);
        passed += n;
    }
    EXPECT_GE(now, 5000 + 137);
}

TEST(LinePacer, FreshLineHandedBytesIsReadyOnlyOnceTheFirstHasPassed) {
    LinePacer pacer(9600);
    pacer.waiting_since(100);
    EXPECT_EQ(pacer.allowance(100), 0u);
    EXPECT_EQ(pacer.next_ready_ms(), 102);
    EXPECT_EQ(pacer.allowance(102), 1u);
}

TEST(LinePacer, NextReadyIsTheFirstMillisecondWithAllowance) {
    for (unsigned bps : {300u, 1200u, 9600u, 115200u}) {
        LinePacer pacer(bps);
        EXPECT_LE(pacer.next_ready_ms(), 500);  // a fresh line is ready now
        int64_t now = 500;
        for (int round = 0; round < 50; ++round) {
            pacer.consumed(pacer.allowance(now) + 7, now);  // more than allowed: a backlog
            int64_t ready = pacer.next_ready_ms();
            ASSERT_GT(ready, now) << bps;
            EXPECT_EQ(pacer.allowance(ready - 1), 0u) << bps;
            EXPECT_GE(pacer.allowance(ready), 1u) << bps;
            now = ready;
        }
    }
}

TEST(LinePacer, BacklogOfOneSecondAtNineThousandSixHundred) {
    LinePacer pacer(9600);
    pacer.consumed(pacer.burst(), 0);  // the credit of the idle line
    pacer.consumed(960, 0);            // one second of line time handed over at once
    EXPECT_EQ(pacer.allowance(1001), 0u);
    EXPECT_EQ(pacer.next_ready_ms(), 1002);  // 961 byte times of 1.0417 ms
    EXPECT_EQ(pacer.allowance(1002), 1u);
}

TEST(LinePacer, NoSpeedMeansNoPacing) {
    LinePacer pacer(0);
    EXPECT_EQ(pacer.allowance(0), SIZE_MAX);
    pacer.consumed(1000000, 0);
    EXPECT_EQ(pacer.allowance(0), SIZE_MAX);
    EXPECT_EQ(pacer.next_ready_ms(), INT64_MIN);
}

TEST(LinePacer, ChangingSpeedKeepsWhatWasSent) {
    LinePacer pacer(1200);
    pacer.consumed(pacer.burst(), 0);
    pacer.consumed(120, 0);  // one second at 1200 bit/s
    pacer.set_speed(9600);
    EXPECT_EQ(pacer.allowance(900), 0u);
    int64_t ready = pacer.next_ready_ms();
    EXPECT_GE(ready, 1000);
    EXPECT_LE(ready, 1002);
    EXPECT_NEAR(busy_line(pacer, ready, 1000, 0), 960, 1);  // the next second at 9600
}

}  // namespace
