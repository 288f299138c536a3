// ZMODEM over the program's serial port, console and drive: what the transfer screens and
// terminal mode call.
#pragma once

// Receives a batch into the directory of the transfer disk. The first file takes
// transfer_name when `first_named` (the Receive File screen's name); every other file takes
// the sender's name made safe. Returns true when every file offered arrived complete.
bool zmodem_receive(bool first_named);
// Sends transfer_name from the transfer disk.
bool zmodem_send();
