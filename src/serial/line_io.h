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
void wait_seconds(int seconds);
// wait_seconds, ended early when carrier is detected (true then). What arrives before carrier
// (the modem's echo and results) is thrown away as it comes; nothing after it is.
bool wait_seconds_for_carrier(int seconds);
