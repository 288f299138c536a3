// What stands behind a UART: a real serial device, the virtual modem over TCP, or the
// headless machine's scripted remote end.
//
// The UART model (serial_hw.cpp) is the only user. It calls every method under its own lock,
// so an implementation needs no locking of its own. Whoever serves the line (the main flow at
// its idle points, or the line keeper while the main flow is away) asks for the descriptors
// before every poll(2), without the lock, and hands the poll's answer back to serve(): a line
// reads or accepts only on a descriptor that poll reported ready, so it never makes a system
// call that can only answer EAGAIN.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pc {

class Line {
public:
    virtual ~Line() = default;

    // Bytes from the program for the far end. Returns how many were taken; fewer than
    // `length` only while the line's output is backed up.
    virtual size_t write(const uint8_t* data, size_t length) = 0;
    // True while the line cannot take more output (the UART then shows THRE clear).
    virtual bool output_backed_up() = 0;
    // Bytes from the far end for the program, at most `maximum`; never blocks; 0 when none.
    virtual size_t read(uint8_t* buffer, size_t maximum) = 0;

    // The line as the UART's registers set it.
    virtual void set_speed(unsigned bits_per_second) = 0;
    virtual void set_dtr(bool raised) = 0;
    // Carrier detect as the far end gives it (MSR bit 7).
    virtual bool carrier() = 0;
    // True while the far end has agreed to echo what it is sent (a telnet host's WILL ECHO);
    // false on a line that cannot tell.
    virtual bool far_end_echoes() { return false; }

    // -- For whoever serves the line.
    // The descriptors whose readiness means serve() has work to do, at most `maximum`;
    // returns how many were filled in. 0 for a line without descriptors.
    virtual int poll_fds(struct pollfd* fds, int maximum) = 0;
    // Does whatever is ready or due: `ready` holds the descriptors of the last poll_fds() with
    // the poll's revents (count 0: no poll was made, only timers and queued work are due).
    // Never blocks.
    virtual void serve(const struct pollfd* ready, int count) = 0;
    // Polls the line's own descriptors without waiting and serves what they report: for the
    // tests and for callers that have no poll of their own.
    void service() {
        struct pollfd fds[MAX_FDS];
        int count = poll_fds(fds, MAX_FDS);
        if (count > 0 && ::poll(fds, static_cast<nfds_t>(count), 0) < 0) count = 0;
        serve(fds, count);
    }
    static constexpr int MAX_FDS = 8;  // the most descriptors a line watches
    // The clock time (pc::machine().now_ms() or the line's own clock) of the line's next timed
    // event, or INT64_MAX when none is scheduled.
    virtual int64_t next_event_ms() = 0;
};

// The virtual modem behind COM`port` (1 or 2): Hayes commands, dialling and answering over TCP.
std::unique_ptr<Line> make_virtual_modem_line(int port);
// A real serial device (e.g. "/dev/ttyUSB0"), or nullptr when it cannot be opened.
std::unique_ptr<Line> make_serial_device_line(const std::string& path);

}  // namespace pc
