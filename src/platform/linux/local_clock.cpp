/*
 * Reads the realtime clock as local milliseconds since midnight and derives both readings and both
 * waits from that number by integer arithmetic. Each call takes a fresh reading, so a wait may
 * start from a later moment than the reading before it. The cached second is updated without a
 * lock.
 */
#include "platform/linux/local_clock.h"

namespace pc::linux_pc {

namespace {

constexpr int64_t PIT_HZ = 1193180;
constexpr int64_t TICK_DIVISOR = 65536;
constexpr uint32_t TICKS_PER_DAY = 0x1800B0;

}  // namespace

int64_t monotonic_ns() {
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

TimeOfDay LocalClock::time_of_day() {
    const int64_t ms = ms_of_day();
    const int64_t second_of_day = ms / 1000;
    return TimeOfDay{
        static_cast<uint8_t>(second_of_day / 3600), static_cast<uint8_t>(second_of_day / 60 % 60),
        static_cast<uint8_t>(second_of_day % 60), static_cast<uint8_t>(ms % 1000 / 10)};
}

uint32_t LocalClock::tick_count() {
    const uint32_t ticks = static_cast<uint32_t>(ms_of_day() * PIT_HZ / (TICK_DIVISOR * 1000));
    // The division reaches 0x1800B0 itself in the day's last two milliseconds (86399998 and
    // 86399999), so the count is held one below.
    return ticks < TICKS_PER_DAY ? ticks : TICKS_PER_DAY - 1;
}

int LocalClock::ms_to_next_hundredth() {
    const int64_t ms = ms_of_day();
    return static_cast<int>((ms / 10 + 1) * 10 - ms);
}

int LocalClock::ms_to_next_tick() {
    const int64_t ms = ms_of_day();
    const int64_t tick = ms * PIT_HZ / (TICK_DIVISOR * 1000);
    // Rounds up, so that the tick has changed when the wait ends: from 0 ms, tick 1 begins at
    // 54.93 ms and the result is 55.
    const int64_t next_ms = ((tick + 1) * TICK_DIVISOR * 1000 + PIT_HZ - 1) / PIT_HZ;
    return next_ms > ms ? static_cast<int>(next_ms - ms) : 1;
}

int64_t LocalClock::ms_of_day() {
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec != converted_second_) {
        struct tm local {};
        localtime_r(&now.tv_sec, &local);
        const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
        second_of_day_ = (local.tm_hour * 60 + local.tm_min) * 60 + second;
        converted_second_ = now.tv_sec;
    }
    return second_of_day_ * int64_t{1000} + now.tv_nsec / 1000000;
}

}  // namespace pc::linux_pc
