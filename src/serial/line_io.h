// Timed line input and output over the serial driver, measured by the DOS time of day.
#pragma once

#include <cstdint>

uint32_t pack_time_of_day();  // hour<<24 | minute<<16 | second<<8 | hundredths
uint32_t make_deadline(int seconds);
int com_getc_wait(int seconds);                // byte or -1 after the deadline
int com_getc_wait_hundredths(int hundredths);  // the same, with the limit in hundredths
int com_write(const uint8_t* buffer, int length);
int com_read(uint8_t* buffer, int maximum);
void com_drain();

// A wait that also ends when something other than the line says so (the abort key, the call
// ended): `stopped` is asked at every idle point of the wait, with `context`.
struct WaitWatch {
    bool (*stopped)(void* context);
    void* context;
};
constexpr int WAIT_STOPPED = -2;
// A byte, -1 after seconds and hundredths, or WAIT_STOPPED.
int com_getc_wait_watched(int seconds, int hundredths, const WaitWatch& watch);
// Discards input until the line has been quiet for a second, or for limit_seconds of
// continuous input; false when the watch stopped it first.
bool com_drain_watched(int limit_seconds, const WaitWatch& watch);
void wait_seconds(int seconds);
// wait_seconds, ended early when carrier is detected (true then). What arrives before carrier
// (the modem's echo and results) is thrown away as it comes; nothing after it is.
bool wait_seconds_for_carrier(int seconds);
