// What the wait in progress waits for, as the program said it: a key (a menu), a key or a line
// byte (terminal mode), a line byte by a deadline, the transmitter by a deadline, or the clock
// alone until a deadline. The
// Linux machine sleeps on what this says and on nothing else.
#pragma once

#include <cstdint>

namespace pc::linux_pc {

class SaidWait {
public:
    void key(bool waiting) { key_ = waiting; }
    void input(bool waiting) { input_ = waiting; }
    // Ends: the moment from now_ms on, or none when `milliseconds` is 0.
    void line(int64_t now_ms, unsigned milliseconds) { line_end_ms_ = end(now_ms, milliseconds); }
    void clock(int64_t now_ms, unsigned milliseconds) { clock_end_ms_ = end(now_ms, milliseconds); }
    void transmitter(int64_t now_ms, unsigned milliseconds) {
        transmitter_end_ms_ = end(now_ms, milliseconds);
    }

    // A wait for input without a deadline, with none waiting that it takes: a key wait leaves
    // line bytes unread (a menu), a wait for a key or a line byte does not.
    bool for_input(uint16_t receive_count) const { return key_ || (input_ && receive_count == 0); }

    // The end of a timed wait (-1: none) that may be slept to: a wait for a line byte while none
    // is waiting, a wait for the transmitter while it is still busy, or a wait on the clock
    // alone.
    int64_t timed_end_ms(uint16_t receive_count, bool transmitter_busy) const {
        if (line_end_ms_ >= 0 && receive_count == 0) return line_end_ms_;
        if (transmitter_end_ms_ >= 0) return transmitter_busy ? transmitter_end_ms_ : -1;
        return clock_end_ms_;
    }

    // The timed wait ending at end_ms waits for a line byte: the far end's answer, perhaps soon.
    bool expects_answer(int64_t end_ms) const { return end_ms >= 0 && end_ms == line_end_ms_; }

private:
    static int64_t end(int64_t now_ms, unsigned milliseconds) {
        return milliseconds == 0 ? -1 : now_ms + milliseconds;
    }

    bool key_ = false;
    bool input_ = false;
    int64_t line_end_ms_ = -1;
    int64_t clock_end_ms_ = -1;
    int64_t transmitter_end_ms_ = -1;
};

}  // namespace pc::linux_pc
