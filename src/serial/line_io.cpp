// Timed line input and output over the serial driver, measured by the DOS time of day.
//
// A deadline is the packed time of day plus N seconds, with one carry into the minutes and the
// hours; the hours are not wrapped at 24. A wait that straddles midnight notices that the clock
// has gone back below the reading it started from: the day has turned, so a deadline that lies
// beyond 24 hours is taken 24 hours back, and one that does not has passed.
//
// com_drain discards input until the line has been silent for a second, but never for longer
// than DRAIN_LIMIT_SECONDS in all, so that a line that never falls silent cannot hold the
// program. A watched drain, the transfer's, has a limit of its own and ends at once when its
// watch says so.
#include "serial/line_io.h"

#include "platform/pc.h"
#include "serial/com.h"

namespace {

constexpr int DRAIN_LIMIT_SECONDS = 30;
constexpr int SCRATCH_SIZE = 40;
constexpr uint32_t ONE_DAY_HOURS = 24u << 24;

uint32_t pack(const pc::TimeOfDay& t) {
    return static_cast<uint32_t>(t.hour) << 24 | static_cast<uint32_t>(t.minute) << 16 |
           static_cast<uint32_t>(t.second) << 8 | t.hundredths;
}

// A wait on `deadline` that began at the reading `start`: has the reading `now` reached it
// (passed it, or with `or_equal` also met it)?
bool deadline_reached(uint32_t start, uint32_t deadline, uint32_t now, bool or_equal) {
    if (now < start) {  // midnight has passed since the wait began
        if (deadline < ONE_DAY_HOURS) return true;
        deadline -= ONE_DAY_HOURS;
    }
    return or_equal ? now >= deadline : now > deadline;
}

// A deadline of `seconds` with the reading it was built from.
struct Deadline {
    uint32_t start;
    uint32_t at;
};

// Whole seconds are added to the seconds field alone; hundredths carry into the seconds first.
Deadline deadline_from_now(int seconds, int hundredths = 0) {
    pc::TimeOfDay t = pc::dos_get_time();
    Deadline d;
    d.start = pack(t);
    const int cents = t.hundredths + hundredths;
    t.hundredths = static_cast<uint8_t>(cents % 100);
    seconds += cents / 100;
    t.second = static_cast<uint8_t>(t.second + seconds);
    if (t.second > 59) {
        t.second = static_cast<uint8_t>(t.second - 60);
        t.minute = static_cast<uint8_t>(t.minute + 1);
        if (t.minute > 59) {
            t.minute = static_cast<uint8_t>(t.minute - 60);
            t.hour = static_cast<uint8_t>(t.hour + 1);
        }
    }
    d.at = pack(t);
    return d;
}

}  // namespace

uint32_t pack_time_of_day() { return pack(pc::dos_get_time()); }

uint32_t make_deadline(int seconds) { return deadline_from_now(seconds).at; }

namespace {

// A byte, or -1 once the deadline has passed, or WAIT_STOPPED as soon as the watch (when
// there is one) says so: it is asked before each look at the clock, so at every idle point of
// the wait.
int wait_byte(const Deadline& d, unsigned milliseconds, const WaitWatch* watch) {
    struct LineWait {
        explicit LineWait(unsigned ms) { pc::line_wait(ms); }
        ~LineWait() { pc::line_wait(0); }
    } waiting(milliseconds);
    for (;;) {
        int byte = com_getc();
        if (byte != -1) return byte;
        if (watch != nullptr && watch->stopped(watch->context)) return WAIT_STOPPED;
        if (deadline_reached(d.start, d.at, pack_time_of_day(), false)) return -1;
    }
}

// The length of a wait, for the machine: it tells the machine no more than the deadline does.
unsigned wait_ms(int seconds, int hundredths) {
    const int ms = seconds * 1000 + hundredths * 10;
    return ms > 0 ? static_cast<unsigned>(ms) : 1u;
}

// A wait on the clock alone, said to the machine for its length: line bytes that come wake it
// only to be taken in, and the loop that reads the clock goes on to its deadline.
struct ClockWait {
    explicit ClockWait(int seconds) { pc::clock_wait(wait_ms(seconds, 0)); }
    ~ClockWait() { pc::clock_wait(0); }
    ClockWait(const ClockWait&) = delete;
    ClockWait& operator=(const ClockWait&) = delete;
};

}  // namespace

int com_getc_wait(int seconds) {
    return wait_byte(deadline_from_now(seconds), wait_ms(seconds, 0), nullptr);
}

int com_getc_wait_hundredths(int hundredths) {
    return wait_byte(deadline_from_now(0, hundredths), wait_ms(0, hundredths), nullptr);
}

int com_getc_wait_watched(int seconds, int hundredths, const WaitWatch& watch) {
    return wait_byte(deadline_from_now(seconds, hundredths), wait_ms(seconds, hundredths), &watch);
}

void wait_seconds(int seconds) {
    Deadline d = deadline_from_now(seconds);
    ClockWait waiting(seconds);  // said after the clock read the deadline is built from
    while (!deadline_reached(d.start, d.at, pack_time_of_day(), true)) {
    }
}

bool wait_seconds_for_carrier(int seconds) {
    Deadline d = deadline_from_now(seconds);
    ClockWait waiting(seconds);  // said after the clock read the deadline is built from
    uint8_t scratch[SCRATCH_SIZE];
    for (;;) {  // what came is thrown away before the clock read that may sleep
        if (com_carrier()) return true;
        while (com_read(scratch, SCRATCH_SIZE) > 0) {
        }
        if (deadline_reached(d.start, d.at, pack_time_of_day(), true)) return com_carrier() != 0;
    }
}

// The bytes go as one run while the transmitter takes them; the rest, or all of them while
// pacing, one by one with com_putc and its wait.
int com_write(const uint8_t* buffer, int length) {
    int sent = length > 0 ? com_put_run(buffer, length) : 0;
    while (sent < length && com_putc(buffer[sent]) != -1) ++sent;
    return sent;
}

// What com_getc would give byte by byte until the buffer is empty, taken in one step.
int com_read(uint8_t* buffer, int maximum) { return com_get_run(buffer, maximum); }

void com_drain() {
    Deadline limit = deadline_from_now(DRAIN_LIMIT_SECONDS);
    while (com_getc_wait(1) != -1) {
        if (deadline_reached(limit.start, limit.at, pack_time_of_day(), false)) return;
    }
}

bool com_drain_watched(int limit_seconds, const WaitWatch& watch) {
    Deadline limit = deadline_from_now(limit_seconds);
    for (;;) {
        const int byte = wait_byte(deadline_from_now(1), wait_ms(1, 0), &watch);
        if (byte == WAIT_STOPPED) return false;
        if (byte == -1) return true;
        if (deadline_reached(limit.start, limit.at, pack_time_of_day(), false)) return true;
    }
}
