// Runs a ZMODEM machine over a link: the bytes waiting are fed to it, what it writes goes on
// the line after each step, a quiet line is its time-out, and the abort key and a lost carrier
// end it. Every wait is a timed line wait, so the loop always ends by the machine's deadline.
//
// The link: put / take / getc_wait_hundredths (the line), abort_requested (the key), and
// optionally carrier() and a progress(tally) call at most PROGRESS_EVERY hundredths apart,
// with hundredths() as its clock.
#pragma once

#include <cstdint>

#include "transfer/link_runs.h"
#include "transfer/zmodem.h"

namespace zmodem {

constexpr int PROGRESS_EVERY = 25;  // hundredths of a second: four times a second at most
constexpr int INPUT_RUN = 4096;
constexpr int WAIT_SLICE = 25;            // hundredths of a wait between two looks at the abort key
constexpr unsigned PROGRESS_PASSES = 16;  // passes of the loop per look at the clock

template <class Link>
void flush(Link& link, Output& out) {
    if (out.count == 0) return;
    xmodem::steps::put_bytes(link, out.bytes, out.count);
    out.count = 0;
}

template <class Link>
void send_cancel(Link& link) {
    uint8_t cancel[CANCEL_SIZE];
    xmodem::steps::put_bytes(link, cancel, encode_cancel(cancel));
}

template <class Link, class Machine>
void maybe_progress(Link& link, const Machine& machine, int64_t& last) {
    if constexpr (requires { link.progress(machine.tally()); }) {
        const int64_t now = link.hundredths();
        if (now >= last && now - last < PROGRESS_EVERY) return;
        last = now;
        link.progress(machine.tally());
    }
}

// Feeds a run to the machine, step by step, each step's output put on the line.
template <class Link, class Machine>
End feed_run(Link& link, Machine& machine, Output& out, const uint8_t* bytes, int count) {
    End end = End::going_on;
    for (int at = 0; at < count && end == End::going_on;) {
        int taken = 0;
        end = machine.feed(bytes + at, count - at, taken, out);
        at += taken > 0 ? taken : count - at;
        flush(link, out);
    }
    return end;
}

// Waits for the next byte up to the machine's deadline, in slices with the abort key polled
// between them: the byte, -1 at the deadline, -2 for the abort key.
template <class Link>
int wait_byte(Link& link, int hundredths) {
    for (int left = hundredths; left > 0; left -= WAIT_SLICE) {
        const int byte = link.getc_wait_hundredths(left < WAIT_SLICE ? left : WAIT_SLICE);
        if (byte >= 0) return byte;
        if (link.abort_requested()) return -2;
    }
    return -1;
}

// Each pass takes the bytes waiting, feeds them, lets a streaming machine send its next
// subpacket, and then makes one idle point of the machine: the abort key, or every
// PROGRESS_PASSES passes the clock for the progress. It comes after the pass took its bytes,
// so that it finds the line moved and delivers the next run at once, never sleeping while a
// byte is waiting.
template <class Link, class Machine>
End run(Link& link, Machine& machine, Output& out) {
    uint8_t input[INPUT_RUN];
    int64_t shown = -PROGRESS_EVERY;
    machine.start(out);
    flush(link, out);
    for (unsigned pass = 1;; ++pass) {
        if constexpr (requires { link.carrier(); }) {
            if (!link.carrier()) return End::call_ended;
        }
        int count = xmodem::steps::take_waiting(link, input, INPUT_RUN);
        End end = End::going_on;
        if (count <= 0 && !machine.streaming()) {
            const int byte = wait_byte(link, machine.wait_hundredths());
            if (byte == -2) {
                send_cancel(link);
                return End::aborted;
            }
            if (byte < 0) {
                end = machine.timeout(out);
                flush(link, out);
            } else {
                input[0] = static_cast<uint8_t>(byte);
                count = 1 + xmodem::steps::take_waiting(link, input + 1, INPUT_RUN - 1);
            }
        }
        if (count > 0) end = feed_run(link, machine, out, input, count);
        if (end == End::going_on && machine.streaming()) {
            end = machine.produce(out);
            flush(link, out);
        }
        if (end != End::going_on) {
            if (end == End::too_many_errors || end == End::over_size || end == End::bad_offset ||
                end == End::read_failed || end == End::write_failed)
                send_cancel(link);
            maybe_progress(link, machine, shown);
            return end;
        }
        if (pass % PROGRESS_PASSES == 0) {
            maybe_progress(link, machine, shown);
        } else if (link.abort_requested()) {
            send_cancel(link);
            return End::aborted;
        }
    }
}

}  // namespace zmodem
