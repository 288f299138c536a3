// VIRURI_XMODEM: how the transfers talk to the other side. "checksum" (the default, also when
// unset or empty) is the original protocol; "crc" adds CRC-16 and takes 1024-byte blocks; "1k"
// also sends 1024-byte blocks to a receiver that asks for CRC. Read once at start-up, before
// the terminal is taken, so that a value the program does not know stops it with one line.
#pragma once

#include "transfer/xmodem.h"

extern xmodem::Mode xmodem_mode;

// Reads VIRURI_XMODEM into xmodem_mode. Returns nullptr, or the line to print when the value is
// not one of the three (xmodem_mode then stays as it was).
const char* read_xmodem_setting();
