// A call that is up, as the virtual modem carries it: the socket, the program's bytes on their
// way to it, and on a call to a telnet host the telnet protocol (the program's bytes encoded on
// their way out, the host's decoded on their way in, its option requests answered).
//
// Every queue is bounded: the socket is read only while the program's queue has room, and on a
// telnet call only while there is room for the answers too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/modem/line_pacer.h"
#include "platform/modem/telnet.h"

namespace pc {

constexpr size_t TO_PROGRAM_LIMIT = 4096;   // bytes waiting for the program
constexpr size_t TO_NETWORK_LIMIT = 65536;  // bytes waiting for the far end
constexpr size_t PACED_OUTPUT_LIMIT = 64;   // program bytes waiting for a paced line

class Connection {
public:
    // Takes the connected socket; a telnet call queues its opening requests.
    Connection(int fd, bool telnet);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd() const { return fd_; }
    bool telnet() const { return telnet_; }
    // A telnet call whose host has agreed to echo.
    bool host_echoes() const { return telnet_ && session_.remote_echo(); }
    size_t queued_from_program() const { return from_program_.size(); }
    size_t queued_for_network() const { return to_network_.size(); }
    bool network_queue_full() const { return to_network_.size() >= TO_NETWORK_LIMIT; }

    // Whether the program must wait (see VirtualModem::output_backed_up).
    bool output_backed_up(bool paced);
    // How many more of the program's bytes the output takes before it backs up (at least 1
    // when output_backed_up() has just said no).
    size_t room_before_backed_up(bool paced) const;
    // The program's bytes: queued, or on an unpaced plain call with nothing queued ahead of
    // them, given to the socket at once (what it does not take is queued for it).
    void from_program(const uint8_t* bytes, size_t count, bool paced);
    // Moves the program's bytes on towards the socket, as many as `pacer` (nullptr: no pacing)
    // lets pass and the socket's queue has room for.
    void pass_to_network(LinePacer* pacer, int64_t now);
    // Sends what the socket takes; false when the far end has gone.
    bool flush();
    // Reads the socket, for which poll reported `events`, into `to_program`; false when the far
    // end has gone. `pacer` (nullptr: no pacing) learns when bytes begin to wait for the program.
    bool read(short events, std::deque<uint8_t>& to_program, LinePacer* pacer, int64_t now);
    // The events to poll the socket for, with `to_program` bytes queued for the program; in
    // online command mode the socket is not read, only watched for the far end hanging up.
    short poll_events(size_t to_program, bool online_command) const;

private:
    int fd_;
    bool telnet_;
    TelnetSession session_;
    std::string decoded_;  // one read's data, answers and encoded output, kept for their room
    std::string answers_;
    std::string encoded_;
    std::deque<uint8_t> from_program_;  // the program's bytes, not yet encoded
    std::deque<uint8_t> to_network_;    // bytes for the socket, encoded
    bool network_full_ = false;
};

}  // namespace pc
