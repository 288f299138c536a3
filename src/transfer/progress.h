// The progress of a transfer on the message line, shown at most four times a second: the
// bytes done, the total and its percent when known, the bytes per second and the time left.
// Used by the YMODEM batch and by the XMODEM CRC modes.
#pragma once

#include <cstdint>

// The data begins to move: the rate and the time left count from here.
void progress_start();
// The bytes done so far of `total` (-1 when the total is not known). A line is shown when a
// quarter second has passed since the last one, and always once the total is reached.
void progress_show(int64_t done, int64_t total);
