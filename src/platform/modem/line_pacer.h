// The speed of a real line for the virtual modem (VIRURI_PACE=1): one LinePacer for each
// direction lets bytes pass no faster than the line's bits per second allow, at 10 bits a
// byte (start bit, 8 data bits, stop bit).
//
// The pacer keeps the time at which the line has finished sending what it was given, in
// exact units of 1/bps milliseconds, so no rounding accumulates: a byte may pass once the
// byte before it has had its ten bit times. A line that was idle holds a little credit: one
// byte and the bytes of BURST_MS (at least two in all), so a caller woken up to BURST_MS late
// keeps the full rate, but an idle line never lets a large burst through at once. Bytes handed
// over to an idle line (waiting_since) start their bit times no earlier than then: the credit
// makes up for a late caller, never for the time the line had nothing to send, which would
// make the line faster than its speed.
//
//     size_t n = std::min(queued, pacer.allowance(now));
//     send n bytes; pacer.consumed(n, now);
//     if bytes remain: wake again at pacer.next_ready_ms()
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc {

class LinePacer {
public:
    static constexpr int BITS_PER_BYTE = 10;
    static constexpr int64_t BURST_MS = 4;            // lateness of a caller made up for
    static constexpr unsigned SPEED_LIMIT = 1000000;  // faster speeds are paced at this one

    // 0 bits per second: no pacing (every byte passes at once).
    explicit LinePacer(unsigned bits_per_second = 0) { set_speed(bits_per_second); }

    // A new speed from now on; what was sent at the old speed keeps its timing.
    void set_speed(unsigned bits_per_second);
    unsigned speed() const { return bps_; }

    // How many bytes may pass at `now_ms` (SIZE_MAX when not pacing).
    size_t allowance(int64_t now_ms) const;
    // `n` bytes passed at `now_ms`.
    void consumed(size_t n, int64_t now_ms);
    // Bytes to pass were handed over at `now_ms`, with none waiting before: the first of them
    // passes once its own bit times are over.
    void waiting_since(int64_t now_ms);
    // The earliest time at which allowance() is at least 1 (a time in the past when a byte
    // may pass now; INT64_MIN when not pacing).
    int64_t next_ready_ms() const;
    // The most bytes allowance() ever gives an idle line.
    size_t burst() const { return burst_; }

private:
    // Units of 1/bps ms: one byte takes BITS_PER_BYTE * 1000 of them.
    static constexpr int64_t BYTE_UNITS = BITS_PER_BYTE * 1000;
    int64_t earliest_start(int64_t now_units) const;

    unsigned bps_ = 0;
    size_t burst_ = 1;
    bool sent_ = false;    // false until the first byte: the line is idle with full credit
    int64_t free_at_ = 0;  // when the line has sent everything consumed, in units
    int64_t handed_at_ = INT64_MIN;  // when the bytes now waiting were handed over, in units
};

}  // namespace pc
