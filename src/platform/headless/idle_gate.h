// When a headless machine may move its simulated clock on. The Linux machine guesses nothing:
// it sleeps on what each wait says it waits for (platform/linux/said_wait.h), and a clock read
// outside such a wait never sleeps there.
//
// The program polls: keys, the ring buffer, the clock. An idle point (an empty key poll, a
// clock read) may sleep only when nothing has happened since the previous idle point: no key
// taken, no line byte received or sent (pc::hw::serial_activity unchanged), and the program is
// not taking bytes from its receive buffer. The last is told by the buffer's count: it must be
// 0, or have stood still over the last STEADY_POINTS idle points, because a loop that takes
// the bytes already waiting (a drain, which reads the clock twice per byte) must run at memory
// speed, while bytes left unread at a menu must not keep the machine awake. So a transfer that
// polls the abort key once per block never sleeps, while a quiet menu or countdown does.
#pragma once

#include <cstdint>

namespace pc {

class IdleGate {
public:
    static constexpr int STEADY_POINTS = 3;

    // A key was taken (or a pause made): the next idle point does not sleep.
    void note_key() { fresh_ = true; }
    // At an idle point with the current serial activity count and receive-buffer count: true
    // when nothing happened since the previous idle point. Starts a new interval either way.
    bool quiet(uint64_t activity, uint16_t receive_count) {
        steady_ = receive_count == last_count_ ? steady_ + (steady_ < STEADY_POINTS) : 0;
        const bool taking = receive_count != 0 && steady_ < STEADY_POINTS;
        const bool nothing_new = !fresh_ && started_ && activity == last_activity_ && !taking;
        last_activity_ = activity;
        last_count_ = receive_count;
        started_ = true;
        fresh_ = false;
        return nothing_new;
    }

private:
    uint64_t last_activity_ = 0;
    uint16_t last_count_ = 0;
    int steady_ = 0;
    bool started_ = false;
    bool fresh_ = false;
};

}  // namespace pc
