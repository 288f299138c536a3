// Line pacing: a byte clock in exact units of 1/bps milliseconds.
#include "platform/modem/line_pacer.h"

#include <algorithm>
#include <cstdint>

namespace pc {

void LinePacer::set_speed(unsigned bits_per_second) {
    unsigned bps = std::min(bits_per_second, SPEED_LIMIT);
    if (sent_ && bps_ != 0 && bps != 0) {
        free_at_ = free_at_ / static_cast<int64_t>(bps_) * static_cast<int64_t>(bps);
    } else {
        sent_ = false;
    }
    bps_ = bps;
    // One byte, and the bytes of BURST_MS rounded up.
    int64_t late_bytes = (static_cast<int64_t>(bps) * BURST_MS + BYTE_UNITS - 1) / BYTE_UNITS;
    burst_ = static_cast<size_t>(std::max<int64_t>(2, 1 + late_bytes));
}

// Where the next byte's ten bit times begin: when the line is free, but no earlier than the
// credit of an idle line allows.
int64_t LinePacer::earliest_start(int64_t now_units) const {
    int64_t credit_start =
        std::max(now_units - static_cast<int64_t>(burst_) * BYTE_UNITS, handed_at_);
    return sent_ ? std::max(free_at_, credit_start) : credit_start;
}

void LinePacer::waiting_since(int64_t now_ms) {
    if (bps_ == 0) return;
    handed_at_ = now_ms * static_cast<int64_t>(bps_);
}

size_t LinePacer::allowance(int64_t now_ms) const {
    if (bps_ == 0) return SIZE_MAX;
    int64_t now_units = now_ms * static_cast<int64_t>(bps_);
    int64_t start = earliest_start(now_units);
    if (now_units <= start) return 0;
    return static_cast<size_t>((now_units - start) / BYTE_UNITS);
}

void LinePacer::consumed(size_t n, int64_t now_ms) {
    if (bps_ == 0 || n == 0) return;
    int64_t now_units = now_ms * static_cast<int64_t>(bps_);
    free_at_ = earliest_start(now_units) + static_cast<int64_t>(n) * BYTE_UNITS;
    sent_ = true;
}

int64_t LinePacer::next_ready_ms() const {
    if (bps_ == 0) return INT64_MIN;
    const int64_t start = sent_ ? std::max(free_at_, handed_at_) : handed_at_;
    if (start == INT64_MIN) return INT64_MIN;  // a fresh line with nothing handed over
    int64_t ready_units = start + BYTE_UNITS;  // the next byte's bit times are over
    int64_t bps = static_cast<int64_t>(bps_);
    // Round up: the byte may pass at the first whole millisecond at or after that time.
    return ready_units >= 0 ? (ready_units + bps - 1) / bps : ready_units / bps;
}

}  // namespace pc
