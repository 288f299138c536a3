// The line keeper: a thread that serves the serial lines while the main flow is away.
//
// Why a hybrid. The main flow serves the lines in the one poll(2) of its idle points, so a
// byte it waits for is delivered on its own thread, with no hop between threads. But the PC's
// receive interrupt also fills the ring buffer while the program is busy elsewhere (writing a
// disk block, asking a question, running the command shell), and a real serial device loses
// bytes once the kernel's buffer overflows; so something must read the line then too. A
// thread that reads all the time would cost a wake-up of its own for every burst, and both
// threads would wake for the same byte; the keeper therefore serves only while the main flow
// is away, and sleeps otherwise.
//
// Where the main flow is. The machine reports it (serial_main_flow_*): at every idle point an
// epoch count moves; around its idle poll it is sleeping (short, or long: without a time-out
// or longer than the watch); around a program it runs it is away. The keeper:
//   - main flow away: serves at once, until it is back;
//   - main flow sleeping long (a menu): parks without a time-out; the main flow wakes it when
//     it wakes itself, so an idle program costs no wake-up;
//   - otherwise: watches, waking every WATCH_MS; an epoch that has not moved over a whole
//     watch while the main flow was busy means it is stuck outside its idle points, and the
//     keeper serves until the epoch moves again (the main flow then recalls it at once).
// Serving is the same serial_prepare_poll / serial_serve as the main flow's, with its own
// control descriptor in the poll. Bytes it delivers signal the main flow's wake descriptor, so
// a main flow that went to sleep just then sees them.
#include "platform/line/line_keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/machine.h"
#include "platform/pc/serial_hw.h"

namespace pc::hw {
namespace {

constexpr int WATCH_MS = 20;  // the longest the main flow may stay away unnoticed

// An eventfd that one side raises and the other drains; closed on destruction.
class Signal {
public:
    Signal() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~Signal() {
        if (fd_ >= 0) close(fd_);
    }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    int fd() const { return fd_; }
    void raise() {
        uint64_t one = 1;
        if (fd_ >= 0 && write(fd_, &one, sizeof one) < 0) {
            // EAGAIN: the counter is already far from zero, so the reader wakes anyway.
        }
    }
    void drain() {
        uint64_t value;
        if (fd_ >= 0 && read(fd_, &value, sizeof value) < 0) {
            // EAGAIN: nothing was signalled.
        }
    }

private:
    int fd_;
};

enum MainFlow { MAIN_BUSY, MAIN_SLEEPING, MAIN_SLEEPING_LONG, MAIN_AWAY };

struct Keeper {
    std::mutex start_mutex;  // start and stop
    std::thread thread;
    Signal control;  // the main flow to the keeper: look again
    Signal wake;     // the keeper to the main flow: bytes delivered
    std::atomic<bool> wake_pending{false};
    std::atomic<int> main_flow{MAIN_BUSY};
    std::atomic<uint64_t> epoch{0};
    std::atomic<bool> parked{false};
    std::atomic<bool> serving{false};
    std::atomic<bool> recalled{false};
    std::atomic<bool> stop{false};
};

Keeper& keeper() {
    static Keeper* k = new Keeper;  // never destroyed: the main flow may report until exit
    return *k;
}
std::atomic<bool> keeper_made{false};

void wait_for_control(Keeper& k, int timeout_ms) {
    struct pollfd p = {k.control.fd(), POLLIN, 0};
    if (poll(&p, 1, timeout_ms) > 0) k.control.drain();
}

// The main flow is back when it is no longer away and its epoch has moved, or when it sleeps
// in its own poll of the lines.
bool main_flow_back(Keeper& k, uint64_t epoch_at_start) {
    const int where = k.main_flow.load();
    if (where == MAIN_SLEEPING || where == MAIN_SLEEPING_LONG) return true;
    return where != MAIN_AWAY && k.epoch.load() != epoch_at_start;
}

void serve_while_away(Keeper& k) {
    k.serving.store(true);
    const uint64_t epoch_at_start = k.epoch.load();
    while (!k.stop.load() && !main_flow_back(k, epoch_at_start)) {
        struct pollfd fds[1 + SERIAL_POLL_FDS];
        fds[0] = {k.control.fd(), POLLIN, 0};
        LinePoll lines;
        serial_prepare_poll(lines, fds + 1, SERIAL_POLL_FDS);
        int timeout = WATCH_MS;
        if (lines.next_event_ms != INT64_MAX) {
            int64_t until = lines.next_event_ms - machine().now_ms();
            timeout = static_cast<int>(std::clamp<int64_t>(until, 0, WATCH_MS));
        }
        if (poll(fds, static_cast<nfds_t>(1 + lines.total), timeout) < 0) continue;
        if (fds[0].revents & POLLIN) k.control.drain();
        if (serial_serve(lines) > 0 && !k.wake_pending.exchange(true)) k.wake.raise();
    }
    k.serving.store(false);
    k.recalled.store(false);
}

void keep(Keeper* k) {
    while (!k->stop.load()) {
        const int where = k->main_flow.load();
        if (where == MAIN_AWAY) {
            serve_while_away(*k);
            continue;
        }
        if (where == MAIN_SLEEPING_LONG) {
            k->parked.store(true);
            if (k->main_flow.load() == MAIN_SLEEPING_LONG && !k->stop.load())
                wait_for_control(*k, -1);
            k->parked.store(false);
            continue;
        }
        const uint64_t epoch = k->epoch.load();
        wait_for_control(*k, WATCH_MS);
        if (k->main_flow.load() == MAIN_BUSY && k->epoch.load() == epoch && !k->stop.load())
            serve_while_away(*k);
    }
}

}  // namespace

bool keeper_start(char* reason, size_t size) {
    Keeper& k = keeper();
    keeper_made.store(true);
    std::lock_guard<std::mutex> lock(k.start_mutex);
    if (k.thread.joinable()) return true;
    k.stop.store(false);
    try {
        k.thread = std::thread(keep, &k);
    } catch (const std::system_error& e) {
        // Without the keeper the main flow's reports cost nothing and wake nobody.
        std::snprintf(reason, size, "%s", e.what());
        return false;
    }
    return true;
}

void keeper_stop() {
    if (!keeper_made.load()) return;
    Keeper& k = keeper();
    std::lock_guard<std::mutex> lock(k.start_mutex);
    if (!k.thread.joinable()) return;
    k.stop.store(true);
    k.control.raise();
    k.thread.join();
    k.control.drain();
}

int keeper_wake_fd() { return keeper_made.load() ? keeper().wake.fd() : -1; }

void keeper_drain_wake() {
    if (!keeper_made.load(std::memory_order_relaxed)) return;
    Keeper& k = keeper();
    if (k.wake_pending.load(std::memory_order_relaxed) && k.wake_pending.exchange(false))
        k.wake.drain();
}

void serial_main_flow_at_idle_point() {
    if (!keeper_made.load(std::memory_order_relaxed)) return;
    Keeper& k = keeper();
    k.epoch.store(k.epoch.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    // The keeper served while the main flow was away: call it back once.
    if (k.serving.load(std::memory_order_relaxed) && !k.recalled.exchange(true)) k.control.raise();
}

void serial_main_flow_sleeps(bool long_sleep) {
    if (!keeper_made.load(std::memory_order_relaxed)) return;
    keeper().main_flow.store(long_sleep ? MAIN_SLEEPING_LONG : MAIN_SLEEPING);
}

void serial_main_flow_wakes() {
    if (!keeper_made.load(std::memory_order_relaxed)) return;
    Keeper& k = keeper();
    // A keeper parked for a long sleep must watch again: the main flow may now stay busy.
    if (k.main_flow.exchange(MAIN_BUSY) == MAIN_SLEEPING_LONG && k.parked.load()) k.control.raise();
}

void serial_main_flow_away(bool away) {
    if (!keeper_made.load(std::memory_order_relaxed)) return;
    Keeper& k = keeper();
    k.main_flow.store(away ? MAIN_AWAY : MAIN_BUSY);
    if (!away) k.epoch.store(k.epoch.load(std::memory_order_relaxed) + 1);
    k.control.raise();
}

}  // namespace pc::hw
