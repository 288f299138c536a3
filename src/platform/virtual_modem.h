// The virtual modem: a Hayes-compatible modem whose telephone line is TCP.
//
// It is a state machine (ModemState) driven from two sides: the bytes the program writes to
// the line, and serve(), which whoever serves the line calls whenever one of the modem's
// descriptors is ready or one of its timers is due. It never blocks: a host name
// is looked up on a thread of its own.
//
//   command       no call. A command line is taken from "AT" (either case) to the carriage
//                 return; what comes before "AT" is discarded. Echo and verbose results as set.
//   dialling      the dialled number is turned into a host (parse_dial_string, with the
//                 phonebook read afresh at each ATD), the host name is looked up (on a thread
//                 of its own) and a TCP connection is made; any byte from the program abandons
//                 it. Ends in CONNECT <speed> or NO CARRIER (at once for an unknown number).
//   ringing       a call came in on the listening socket (ATS0=n, n > 0): RING every 2 s,
//                 answered at ring n or by ATA. A caller that hangs up meanwhile is forgotten.
//   data          a call is up: bytes pass both ways; carrier is on. "+++" with a second
//                 of silence before and after (0.9 s accepted) leads to online_command.
//   online_command  the call is kept while commands are taken; ATO returns to data.
//
// A call to a telnet host (port 23, or "telnet:host:port") speaks the telnet protocol through
// a TelnetSession: the program's bytes are encoded on their way out, the host's decoded on
// their way in, and the host's option requests answered; every other call is raw TCP.
//
// One call at a time: a caller that arrives while a call is up, ringing or being dialled is
// told "BUSY" and the connection closed.
//
// With pacing (VIRURI_PACE=1) a LinePacer in each direction passes the program's bytes no
// faster than the speed the divisor sets, before telnet encoding and after decoding; the
// pacers' next times join next_event_ms(), so the line is served when a byte may pass.
//
// With a status port, every result is posted with its reason (line_status.h): the state of the
// line as a modem's front panel and a status line show it.
//
// Dropping DTR, ATH and ATZ hang up; the far end closing gives NO CARRIER. Every buffer is
// bounded: the line's input is read only while there is room for it (for the program and
// for the telnet answers), an overlong command line answers ERROR.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

struct addrinfo;

#include "platform/line.h"
#include "platform/line_pacer.h"
#include "platform/telnet.h"

namespace pc {

struct HostLookup;

enum class ModemState { command, dialling, ringing, data, online_command };

struct ModemOptions {
    std::string listen_address = "127.0.0.1:2323";  // where ATS0=n listens for calls
    std::function<int64_t()> clock;                  // milliseconds; the modem's timers
    std::string phonebook_path;                      // read at each ATD; empty: no phonebook
    bool pace = false;                               // pass data at the line's speed
    int status_port = 0;  // 1 or 2: post the line's state and results (line_status.h); 0: not
};

// Whether `address` ("host:port") can be listened on as VIRURI_LISTEN gives it: a host that
// resolves and a port from 1 to 65535. False with the reason in `reason`.
bool listen_address_usable(const std::string& address, std::string& reason);

class VirtualModem : public Line {
public:
    explicit VirtualModem(ModemOptions options);
    ~VirtualModem() override;
    VirtualModem(const VirtualModem&) = delete;
    VirtualModem& operator=(const VirtualModem&) = delete;

    size_t write(const uint8_t* data, size_t length) override;
    bool output_backed_up() override;
    size_t read(uint8_t* buffer, size_t maximum) override;
    void set_speed(unsigned bits_per_second) override;
    void set_dtr(bool raised) override;
    bool carrier() override;
    int poll_fds(struct pollfd* fds, int maximum) override;
    void serve(const struct pollfd* ready, int count) override;
    int64_t next_event_ms() override;

    ModemState state() const { return state_; }
    bool listening() const { return listen_fd_ >= 0; }
    bool telnet() const { return telnet_; }
    // Bytes waiting to go to the far end: the program's, not yet passed by the pacer, and
    // those for the socket (encoded). For the tests of pacing and of bad input.
    size_t queued_from_program() const { return from_program_.size(); }
    size_t queued_for_network() const { return to_network_.size(); }
    size_t queued_for_program() const { return to_program_.size(); }

    // Limits, for the tests of bad input.
    static constexpr size_t COMMAND_LIMIT = 255;       // characters after "AT"
    static constexpr size_t TO_PROGRAM_LIMIT = 4096;   // bytes waiting for the program
    static constexpr size_t TO_NETWORK_LIMIT = 65536;  // bytes waiting for the far end
    static constexpr size_t PACED_OUTPUT_LIMIT = 64;   // program bytes waiting for a paced line
    static constexpr int ACCEPTS_PER_SERVICE = 16;     // callers taken from the listener at once
    static constexpr int64_t GUARD_MS = 900;           // accepted guard time around "+++"
    static constexpr int64_t RING_INTERVAL_MS = 2000;
    static constexpr int RING_LIMIT = 15;              // an unanswered call is dropped then

private:
    enum Result { RESULT_OK, RESULT_CONNECT, RESULT_RING, RESULT_NO_CARRIER, RESULT_ERROR };
    enum class Scan { looking_for_a, found_a, collecting };

    int64_t now() const { return options_.clock(); }
    void command_byte(uint8_t byte);
    void execute_command_line();
    bool execute_one(const std::string& line, size_t& pos);  // false: stop (error or dial)
    void dial(const std::string& number);
    void connect_to(const addrinfo* list);
    void answer();
    void connected(int fd, bool telnet);
    void hang_up();
    void far_end_gone();
    void reset_settings();
    bool start_listening();
    void stop_listening();
    void accept_incoming();
    void turn_away(int fd);
    void ring_step(int64_t t);
    void pass_to_network(int64_t t);
    void data_byte(uint8_t byte, int64_t at);
    void flush_to_network();
    void read_from_network();
    bool peer_hung_up(int fd);
    void result(Result code);
    void emit(const std::string& text);
    void emit_byte(uint8_t byte);
    void status(const std::string& text, bool problem = false);
    void dial_failed(const std::string& reason);

    ModemOptions options_;
    ModemState state_ = ModemState::command;
    unsigned speed_ = 0;
    bool dtr_ = false;

    // Settings.
    bool echo_ = true;
    bool verbose_ = true;
    bool quiet_ = false;
    uint8_t registers_[100] = {};

    // Command line.
    Scan scan_ = Scan::looking_for_a;
    std::string command_;
    bool command_overflow_ = false;

    // The call.
    int socket_fd_ = -1;
    int listen_fd_ = -1;
    int64_t dial_deadline_ = 0;
    std::string dialled_;  // what the dial reaches ("host:port"), for the results' reasons
    std::string caller_;   // the address of a caller that rang
    bool listening_shown_ = false;  // the last result posted said "listening on ..."
    std::shared_ptr<HostLookup> lookup_;     // while a dialled host name is looked up
    std::shared_ptr<HostLookup> addresses_;  // the host's addresses while they are tried
    const addrinfo* next_address_ = nullptr;
    int rings_ = 0;
    int64_t next_ring_ = 0;

    // The escape: "+" count and the times around it.
    int pluses_ = 0;
    int64_t last_data_at_ = 0;
    int64_t last_plus_at_ = 0;

    // The telnet protocol of a call to a telnet host.
    bool telnet_ = false;
    TelnetSession session_;
    std::string decoded_;  // one read's data, answers and encoded output, kept for their room
    std::string answers_;
    std::string encoded_;

    // Line pacing: the program's bytes before encoding, the far end's after decoding.
    LinePacer to_network_pacer_;
    LinePacer to_program_pacer_;
    bool program_read_held_ = false;  // the last read() was held back by the pacer

    std::deque<uint8_t> to_program_;
    std::deque<uint8_t> from_program_;  // the program's bytes, not yet encoded
    std::deque<uint8_t> to_network_;    // bytes for the socket, encoded
    bool network_full_ = false;
};

}  // namespace pc
