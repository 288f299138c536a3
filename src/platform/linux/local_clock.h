// The PC's two readings of the wall clock, the DOS time of day and the BIOS tick count, taken
// from the local time. The program reads the clock in every waiting loop, so the conversion
// to local time (a time-zone lookup) is made once per wall-clock second and the second's start
// is kept; a leap second reads as 59. Waits and intervals use the steady clock instead.
#pragma once

#include <time.h>

#include <cstdint>

#include "platform/pc.h"

namespace pc::linux_pc {

// The steady clock, in nanoseconds: what waits and intervals are measured on.
int64_t monotonic_ns();

class LocalClock {
public:
    // h:m:s.hundredths of the local time (DOS function 2Ch).
    TimeOfDay time_of_day();
    // BIOS ticks since local midnight: 1193180 / 65536 a second, below 0x1800B0 a day.
    uint32_t tick_count();
    // Milliseconds (at least 1) until the reading changes: the next hundredth, the next tick.
    int ms_to_next_hundredth();
    int ms_to_next_tick();

private:
    int64_t ms_of_day();  // milliseconds since local midnight

    time_t converted_second_ = -1;  // the wall-clock second that second_of_day_ belongs to
    int64_t second_of_day_ = 0;
};

}  // namespace pc::linux_pc
