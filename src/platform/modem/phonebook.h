// What a dialled number reaches: the phonebook of telephone numbers and the dial string of
// ATD turned into a host, a port and the way to speak to it.
//
// The phonebook is a text file (VIRURI_PHONEBOOK names it) of lines
//
//     NUMBER HOST:PORT            # e.g. "555-1234 bbs.example.org:23"
//
// NUMBER is compared by its digits alone: blanks, "-", "(", ")" and the dial modifiers T, P, W
// and "," are ignored, so "(555) 123-4567" in the file answers "5551234567" dialled. The
// target is the last field of the line, written "HOST:PORT" or "telnet:HOST:PORT"; "[::1]:23"
// for an IPv6 address. Blank lines and lines starting with "#" are allowed; a line that does
// not have this form is skipped. The first line for a number counts.
//
// A dial string (what follows ATD) reaches:
//   telnet:HOST[:PORT]   a telnet host (port 23 if none)
//   HOST:PORT            raw TCP, except port 23, which is telnet
//   a telephone number   (digits and the ignored characters only) its phonebook entry, or
//                        nothing: an unknown number
//   HOST                 a telnet host on port 23
// Leading dial modifiers (T, P, W, ",") are taken off a host when a blank, a digit or "["
// follows them ("ATDT bbs.example.org", "ATDT10.0.0.5:23"), and an upper-case T, P or W
// directly before a lower-case name is one too ("ATDTbbs.example.org"); otherwise a name keeps
// its first letter ("ATDtelehack.example"). Blanks and "," inside a host are dropped, and so
// is a trailing ";".
#pragma once

#include <cstddef>
#include <string>

namespace pc {

// The largest phonebook read; a larger file is refused whole rather than cut mid-line.
constexpr size_t PHONEBOOK_LIMIT = 1024 * 1024;

// Reads the phonebook file at `path` into `text`. False (and `text` empty) when there is no
// path, the file cannot be read, is not a regular file or is larger than PHONEBOOK_LIMIT.
bool phonebook_load(const char* path, std::string& text);

// Looks `dialled` up in the phonebook text by its digits. True with the entry's target
// ("host:port" or "telnet:host:port", as written) in `host_port`; false when the number has
// no digits, holds other characters, or has no valid line.
bool phonebook_lookup(const std::string& file_text, const std::string& dialled,
                      std::string& host_port);

// An address as a phonebook target writes it: "HOST", "HOST:PORT", "[V6]" or "[V6]:PORT",
// into the host (without brackets) and the port (`default_port` when none). False for an
// empty or malformed host or a port outside 1..65535. VIRURI_LISTEN is read with it too.
bool parse_address(const std::string& address, int default_port, std::string& host, int& port);

enum class DialKind { tcp, telnet, unknown };

struct DialTarget {
    DialKind kind = DialKind::unknown;
    std::string host;  // without brackets for an IPv6 address
    int port = 0;
};

// What the ATD text `number` reaches, with `phonebook_text` for telephone numbers. An
// unknown number, an empty or malformed address and a port outside 1..65535 all give
// DialKind::unknown (the modem answers NO CARRIER at once).
DialTarget parse_dial_string(const std::string& number, const std::string& phonebook_text);

}  // namespace pc
