// ZMODEM started by the host in terminal mode: the host's sz sends ZRQINIT, its rz ZRINIT,
// each as a hex header. With ZMODEM chosen, the terminal hands every run it received to
// zmodem_autostart; a whole hex header of either kind with a good CRC (never text that merely
// looks like one) starts a receive into the transfer disk, or opens the Send File screen. The
// terminal's screen is kept and put back afterwards, and the outcome stays on the message line
// and the status row.
#pragma once

#include <cstdint>

// True when a transfer ran (the caller's screen was put back as it was).
bool zmodem_autostart(const uint8_t* bytes, int count);
void reset_zmodem_autostart();
