// The record of a call: the capture file (VIRURI_CAPTURE) and the line trace (VIRURI_TRACE).
//
// The capture file takes every byte that terminal mode receives, as received, appended to a
// regular file (created when missing). The trace takes every run of bytes that crosses a
// line in either direction (the modem's commands and results included, as they cross the
// line too) and the line's events (DTR, carrier, the modem's results with their reasons), each
// as a time-stamped entry with the bytes in hex and as printable text:
//
//   2026-12-25 13:45:01.123 COM1 sent 9
//       0000  41 54 44 31 32 37 2e 30 0d                       ATD127.0.
//   2026-12-25 13:45:01.140 COM1 CONNECT 1200
//
// Both are opened once, before the terminal is taken (the start-up check); unset, nothing is
// opened, no line is wrapped, and every operation here returns at once. A write that fails
// stops that record for the rest of the run, keeps what was already written, and keeps the
// reason: on the status row for the capture, and for standard error once the terminal is
// given back. The call itself never notices. Writes are bounded (fixed buffers).
//
// The trace's entries may come from any thread (the line keeper serves the lines too), under
// the hardware lock: they are only queued there, with the time, and a writer thread of the
// trace's own formats and writes them. The trace file grows to at most its cap
// (VIRURI_TRACE_MAX, counting what the file held before): the entry that would pass it is cut
// at a whole line, a last line says that the trace stopped there, and the trace stops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pc {
class Line;
}

namespace pc::line_record {

constexpr size_t REASON_SIZE = 160;
constexpr uint64_t DEFAULT_TRACE_MAX = 16u << 20;  // bytes

// Opens `path` for appending: only a regular file (or a new one) will do. False with the
// reason ("is a directory", "Permission denied", ...) otherwise.
bool open_capture(const char* path, std::string& reason);
bool open_trace(const char* path, std::string& reason);
// The most the trace file may hold, in bytes (VIRURI_TRACE_MAX); DEFAULT_TRACE_MAX until set.
void set_trace_max(uint64_t bytes);

// Appends received bytes to the capture file, if one is open and still working.
void capture(const uint8_t* bytes, size_t count);

// True while the trace is open and working (cheap: one atomic load).
bool tracing();
// One entry: a run of bytes sent to (sent true) or received from the line behind COM`port`.
void trace_bytes(int port, bool sent, const uint8_t* bytes, size_t count);
// One entry of text: an event of the line behind COM`port`.
void trace_note(int port, const char* text);
// Waits until every entry given so far is in the trace file (or dropped by a stopped trace).
void flush();
// The line, wrapped so that every run of bytes it carries is traced; the line itself when
// the trace is off (or the line is nullptr).
std::unique_ptr<Line> traced(std::unique_ptr<Line> line, int port);

// The first record that stopped, as "capture stopped: <path>: <reason>"; false when none. The
// trace is flushed first.
bool problem(char* out, size_t size);

// Closes both and forgets every problem (the tests; a new run).
void reset();

}  // namespace pc::line_record
