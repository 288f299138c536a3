// The spin of a wait that may be answered at once; see answer_spin.h.
#include "platform/linux/answer_spin.h"

#include <sched.h>

namespace pc::linux_pc {

namespace {
int64_t now_ns() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
}  // namespace

bool AnswerSpin::several_processors() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
}

int AnswerSpin::spin(struct pollfd* fds, nfds_t count) {
    const int64_t end = now_ns() + SPIN_NS;
    int ready = 0;
    do {
        ready = ::ppoll(fds, count, &NO_WAIT, nullptr);
    } while (ready == 0 && now_ns() < end);
    spun(ready != 0);
    return ready;
}

}  // namespace pc::linux_pc
