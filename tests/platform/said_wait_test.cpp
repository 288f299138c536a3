// What the Linux machine is told a wait waits for, and what it may sleep on because of it.
#include "platform/linux/said_wait.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using pc::linux_pc::SaidWait;

// With a fixed NOW every expected end is exact: a line wait of 500 ms ends at 1500, a countdown of
// 1000 ms at 2000.
constexpr int64_t NOW = 1000;

// One wait as the program states it, the state at the idle point, and the answers expected. `say`
// is a plain function pointer, so its lambdas may capture nothing. A timed_end_ms of -1 means no
// timed end.
struct Case {
    const char* name;
    void (*say)(SaidWait&);
    uint16_t waiting_bytes;  // in the receive buffer
    bool transmitter_busy;
    bool for_input;
    int64_t timed_end_ms;
    bool spins_for_answer;  // the end it sleeps to is a line byte's
};

// A waiting byte cancels the terminal's input wait and the line wait, but neither a key wait nor a
// countdown. A duration of 0 ends a wait stated earlier. The transmitter's end, 3000, counts only
// if it is still busy when asked; otherwise the answer is -1.
const Case CASES[] = {
    {"nothing said", [](SaidWait&) {}, 0, false, false, -1, false},
    {"a menu's key wait", [](SaidWait& w) { w.key(true); }, 0, false, true, -1, false},
    {"a menu with line bytes unread", [](SaidWait& w) { w.key(true); }, 5, false, true, -1, false},
    {"terminal mode", [](SaidWait& w) { w.input(true); }, 0, false, true, -1, false},
    {"terminal mode with a byte waiting", [](SaidWait& w) { w.input(true); }, 1, false, false, -1,
     false},
    {"a line wait", [](SaidWait& w) { w.line(NOW, 500); }, 0, false, false, NOW + 500, true},
    {"a line wait with a byte waiting", [](SaidWait& w) { w.line(NOW, 500); }, 1, false, false, -1,
     false},
    {"a countdown", [](SaidWait& w) { w.clock(NOW, 1000); }, 0, false, false, NOW + 1000, false},
    {"a countdown with bytes coming", [](SaidWait& w) { w.clock(NOW, 1000); }, 3, false, false,
     NOW + 1000, false},
    {"a line wait ended", [](SaidWait& w) { w.line(NOW, 500), w.line(NOW, 0); }, 0, false, false,
     -1, false},
    {"a countdown ended", [](SaidWait& w) { w.clock(NOW, 1000), w.clock(NOW, 0); }, 0, false, false,
     -1, false},
    {"the transmitter busy", [](SaidWait& w) { w.transmitter(NOW, 2000); }, 0, true, false,
     NOW + 2000, false},
    {"the transmitter freed at the idle point", [](SaidWait& w) { w.transmitter(NOW, 2000); }, 0,
     false, false, -1, false},
    {"a key wait ended", [](SaidWait& w) { w.key(true), w.key(false); }, 0, false, false, -1,
     false},
};

TEST(SaidWait, SleepsOnlyOnWhatTheWaitSaid) {
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        SaidWait said;
        c.say(said);
        EXPECT_EQ(said.for_input(c.waiting_bytes), c.for_input);
        const int64_t end = said.timed_end_ms(c.waiting_bytes, c.transmitter_busy);
        EXPECT_EQ(end, c.timed_end_ms);
        // The end just computed is passed back in, so the answer depends on which wait set it:
        // true for the line wait's 1500, false for the countdown's 2000 and for -1.
        EXPECT_EQ(said.expects_answer(end), c.spins_for_answer);
    }
}

}  // namespace
