// When the Linux machine may release its time slice.
//
// The program polls: keys, the ring buffer, the clock. An idle point (an empty key poll, a
// clock read) may sleep only when nothing has happened since the previous idle point: no key
// taken, no line byte received or sent (pc::hw::serial_activity unchanged) and the program's
// receive buffer count unchanged (a drain that takes the bytes already waiting runs at memory
// speed). So a transfer that polls the abort key once per block never sleeps, while a quiet
// menu or countdown does, even with bytes left unread in the buffer.
#pragma once

#include <cstdint>

namespace pc::linux_pc {

class IdleGate {
public:
    // A key was taken: the next idle point does not sleep.
    void note_key() { fresh_ = true; }
    // At an idle point with `activity` the current serial activity count: true when nothing
    // happened since the previous idle point. Starts a new interval either way.
    bool quiet(uint64_t activity, uint16_t receive_count) {
        const bool nothing_new =
            !fresh_ && started_ && activity == last_activity_ && receive_count == last_count_;
        last_activity_ = activity;
        last_count_ = receive_count;
        started_ = true;
        fresh_ = false;
        return nothing_new;
    }

private:
    uint64_t last_activity_ = 0;
    uint16_t last_count_ = 0;
    bool started_ = false;
    bool fresh_ = false;
};

}  // namespace pc::linux_pc
