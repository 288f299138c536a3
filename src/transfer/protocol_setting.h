// VIRURI_PROTOCOL: how the transfers talk to the other side. "checksum" (the default, also when
// unset or empty) is the original XMODEM; "crc" adds CRC-16 and takes 1024-byte blocks; "1k"
// also sends 1024-byte blocks to a receiver that asks for CRC; "ymodem" and "zmodem" are the
// batch protocols. VIRURI_XMODEM is the older name of the same setting and takes the three
// XMODEM values; both set to different values is refused. Read once at start-up, before the
// terminal is taken, so that a value the program does not know stops it with one line.
#pragma once

#include "transfer/xmodem.h"

enum class Protocol { checksum, crc, one_k, ymodem, zmodem };

extern Protocol transfer_protocol;

// Reads VIRURI_PROTOCOL and VIRURI_XMODEM into transfer_protocol. Returns nullptr, or the line
// to print when a value is not known or the two disagree (transfer_protocol then stays as it
// was).
const char* read_protocol_setting();

// The protocol as the status row and the title show it: "XMODEM", "XMODEM-CRC", "XMODEM-1K",
// "YMODEM", "ZMODEM".
const char* protocol_name(Protocol protocol);

// True when the user chose a protocol at all (either setting set and not empty): only then is
// the protocol in force shown on the status row.
bool protocol_chosen();

// The value of the setting that chooses the protocol ("ymodem").
const char* protocol_value(Protocol protocol);

// The protocol after this one in the order F3 steps through on the transfer screens:
// checksum, crc, 1k, ymodem, zmodem, and checksum again. Choosing one marks it chosen.
Protocol next_protocol(Protocol protocol);
void choose_protocol(Protocol protocol);
void reset_protocol_choice();  // checksum, nothing chosen, as the program loads

// True when the user has opted into anything beyond the original program (VIRURI_PROTOCOL,
// VIRURI_XMODEM or VIRURI_TERMINAL=ansi set): only then does F3 choose the protocol.
bool protocol_choice_offered();

// The XMODEM mode of the three XMODEM values; true and `mode` set when the protocol is one.
bool xmodem_mode_of(Protocol protocol, xmodem::Mode& mode);

// The protocol of an XMODEM mode.
constexpr Protocol protocol_of(xmodem::Mode mode) {
    return mode == xmodem::Mode::crc     ? Protocol::crc
           : mode == xmodem::Mode::one_k ? Protocol::one_k
                                         : Protocol::checksum;
}
