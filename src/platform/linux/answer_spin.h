// Whether a wait that would sleep first looks again, for a moment, without sleeping.
//
// A far end on the same machine or on a fast link answers a block or its ACK within tens of
// microseconds. A sleep and its wake-up cost more than that, in time and in CPU, above all on
// a virtual machine, where waking a halted processor takes longer than the far end's whole
// answer. So once the line has moved a byte, the next wait first spins (looks without
// waiting) for up to SPIN_NS, and takes the answer the moment it comes.
//
// A spin that sees nothing backs off: the next 1, then 2, 4 ... MAX_BACKOFF such waits sleep at
// once, so a slow line (a real modem, a remote host that thinks) pays for one spin in
// MAX_BACKOFF waits at most. There is no spin on a single processor (the far end could not run
// meanwhile), none while the line stands still (a menu, a silent call), and none when a line's
// timer ends the wait (a paced call, whose bytes come when the timer says).
#pragma once

#include <poll.h>

#include <cstdint>

namespace pc::linux_pc {

class AnswerSpin {
public:
    static constexpr int64_t SPIN_NS = 100000;
    static constexpr int MAX_BACKOFF = 64;

    explicit AnswerSpin(bool several_processors) : enabled_(several_processors) {}

    // True when this process may run on more than one processor.
    static bool several_processors();

    // At a wait that would sleep, with the line's activity count and whether a line's timer
    // limits the wait: true when the wait should spin first.
    bool worth(uint64_t activity, bool line_timer) {
        const bool moved = activity != activity_;
        activity_ = activity;
        if (!enabled_ || !moved || line_timer) return false;
        if (skip_ > 0) {
            --skip_;
            return false;
        }
        return true;
    }

    // Looks at fds without waiting, again and again for up to SPIN_NS, until something is
    // ready (the answer to what the line just sent, most often); returns what ppoll gave.
    int spin(struct pollfd* fds, nfds_t count);

    // What a spin found: something (an answer, a key, a signal) or nothing.
    void spun(bool found) {
        if (found) {
            backoff_ = 1;
            return;
        }
        skip_ = backoff_;
        if (backoff_ < MAX_BACKOFF) backoff_ *= 2;
    }

private:
    bool enabled_;
    uint64_t activity_ = 0;
    int skip_ = 0;
    int backoff_ = 1;
};

}  // namespace pc::linux_pc
