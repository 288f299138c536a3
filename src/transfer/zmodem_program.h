// ZMODEM over the program's serial port, console and drive: what the transfer screens and
// terminal mode call.
#pragma once

// Receives a batch into the directory of the transfer disk. The first file takes
// transfer_name when `first_named` (the Receive File screen's name); every other file takes
// the sender's name made safe. Returns true when every file offered arrived complete. The
// outcome is waited for on the message line when `waits`, else left there and on the status
// row.
bool zmodem_receive(bool first_named, bool waits = true);
// Sends transfer_name from the transfer disk.
bool zmodem_send(bool waits = true);
// The outcome the last transfer told (empty before any).
const char* zmodem_outcome();
