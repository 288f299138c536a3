// The state of the lines behind the serial ports, as a modem's front panel shows it.
//
// The lines post what they are (the virtual modem, a device path), the speed and DTR the UART
// sets, carrier detect, and each result with its reason ("NO CARRIER: 127.0.0.1:2400:
// Connection refused", "listening on 127.0.0.1:2323"). A result may be a problem (a failed
// dial, a listener that cannot listen, a device gone): the last problem of the run is kept so
// that it can be told once the terminal is given back. A machine with a row to spare below
// the 80x25 screen draws the status of the port used last, and only when generation() has
// changed since it last drew it, so an unchanged line costs one atomic read per render.
//
// Posting may come from any thread (the receive thread serves the lines); every text is
// copied into a fixed buffer, cut to fit and with control characters shown as "?".
#pragma once

#include <cstddef>
#include <cstdint>

namespace pc::line_status {

constexpr size_t TEXT_SIZE = 128;  // a posted text is cut to TEXT_SIZE - 1 characters

// What stands behind `port` (1 or 2): "virtual modem", "device /dev/ttyUSB0".
void post_line(int port, const char* behind);
void post_speed(int port, unsigned bits_per_second);
void post_dtr(int port, bool raised);
void post_carrier(int port, bool present);
// A result with its reason; `problem` marks it as the run's latest problem too.
void post_result(int port, const char* text, bool problem);
// A short note on how the line is served ("no receive thread"), shown after its state until
// the line is posted again, and `problem`, the note told in full, as the run's latest problem.
void post_note(int port, const char* note, const char* problem);

// The state of the call's capture file ("capture on", "capture stopped: <reason>"; empty:
// none), shown at the end of the row whatever port is shown.
void post_record(const char* text);

// The program's session on the line ("ANSI since 13:45  Alt-B scrollback"; empty: none), shown
// at the end of the row before the capture's state, and before the result in the title.
void post_session(const char* text);
// The file transfer protocol the user chose ("ZMODEM"; empty: none chosen), shown after the
// line's format on the row and after the port in the title.
void post_protocol(const char* text);

// Changes whenever something posted changes what the row shows.
uint64_t generation();
// The row for the port posted to last, at most size - 1 characters (NUL-terminated): the
// line's state told more briefly when the result would not fit, the result cut last. Empty
// when no line has been opened.
void format_row(char* out, size_t size);
// The terminal title for the port posted to last: "VIRURI COM1: <result>", or what stands
// behind the port while it has no result yet. Empty when no line has been opened.
void format_title(char* out, size_t size);
// A note about the line from the program itself (what the far end seems to speak), posted
// as a result and a problem of the port posted to last (COM1 before any).
void post_program_note(const char* text);
// The run's last problem as "COM1: <result>"; false (and out empty) when there was none.
bool last_problem(char* out, size_t size);

// No lines, no results (a new run; the tests).
void reset();

}  // namespace pc::line_status
