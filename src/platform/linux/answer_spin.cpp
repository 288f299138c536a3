// The spin of a wait that may be answered at once; see answer_spin.h.
#include "platform/linux/answer_spin.h"

#include <sched.h>
#include <time.h>

#include "platform/linux/local_clock.h"

namespace pc::linux_pc {

bool AnswerSpin::several_processors() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    return sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 1;
}

int AnswerSpin::spin(struct pollfd* fds, nfds_t count) {
    static constexpr struct timespec NO_WAIT = {0, 0};
    const int64_t end = monotonic_ns() + SPIN_NS;
    int ready = 0;
    do {
        ready = ::ppoll(fds, count, &NO_WAIT, nullptr);
    } while (ready == 0 && monotonic_ns() < end);
    spun(ready != 0);
    return ready;
}

}  // namespace pc::linux_pc
