// The virtual modem: a Hayes-compatible modem whose telephone line is TCP.
//
// It is a state machine (ModemState) driven from two sides: the bytes the program writes to
// the line, and serve(), which whoever serves the line calls whenever one of the modem's
// descriptors is ready or one of its timers is due. It never blocks: a host name
// is looked up on a thread of its own, which the modem keeps until it has ended and joins.
//
// The modem is split by what each part knows: hayes.h reads the commands and keeps the
// settings and S-registers, call.h dials, looks up, listens and turns callers away,
// connection.h carries a call that is up, and this class holds the states and moves between
// them (virtual_modem.cpp; what each command does is in modem_commands.cpp). A new AT command
// is one row or case in hayes.cpp (how it is read) and one case in VirtualModem::execute in
// modem_commands.cpp (what it does).
//
//   command       no call. A command line is taken from "AT" (either case) to S3 (carriage
//                 return); what comes before "AT" is discarded. Echo and verbose results as set.
//   dialling      the dialled number is turned into a host (parse_dial_string, with the
//                 phonebook read afresh at each ATD), the host name is looked up (on a thread
//                 of its own) and a TCP connection is made; any byte from the program abandons
//                 it. Ends in CONNECT <speed> or NO CARRIER (at once for an unknown number),
//                 or when S7 seconds have gone.
//   ringing       a call came in on the listening socket (ATS0=n, n > 0): RING every 2 s,
//                 answered at ring n or by ATA. A caller that hangs up meanwhile is forgotten.
//   data          a call is up: bytes pass both ways; carrier is on. "+++" (S2) with the guard
//                 time of silence before and after (S12, one second; 0.9 s accepted) leads to
//                 online_command.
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
#include <vector>

#include "platform/line/line.h"
#include "platform/modem/call.h"
#include "platform/modem/connection.h"
#include "platform/modem/hayes.h"
#include "platform/modem/line_pacer.h"

namespace pc {

enum class ModemState { command, dialling, ringing, data, online_command };

struct ModemOptions {
    std::string listen_address = "127.0.0.1:2323";  // where ATS0=n listens for calls
    std::function<int64_t()> clock;                 // milliseconds; the modem's timers
    std::string phonebook_path;                     // read at each ATD; empty: no phonebook
    bool pace = false;                              // pass data at the line's speed
    int status_port = 0;  // 1 or 2: post the line's state and results (line_status.h); 0: not
};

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
    bool far_end_echoes() override { return call_ && call_->line.host_echoes(); }
    int poll_fds(struct pollfd* fds, int maximum) override;
    void serve(const struct pollfd* ready, int count) override;
    int64_t next_event_ms() override;

    ModemState state() const { return state_; }
    bool listening() const { return listener_.is_open(); }
    bool telnet() const { return call_ && call_->line.telnet(); }
    // Bytes waiting to go to the far end: the program's, not yet passed by the pacer, and
    // those for the socket (encoded). For the tests of pacing and of bad input.
    size_t queued_from_program() const { return call_ ? call_->line.queued_from_program() : 0; }
    size_t queued_for_network() const { return call_ ? call_->line.queued_for_network() : 0; }
    size_t queued_for_program() const { return to_program_.size(); }

    // Limits, for the tests of bad input.
    // An S-register as the modem keeps it, for the tests.
    uint8_t s_register(uint8_t reg) const { return settings_.get(reg); }

    static constexpr size_t COMMAND_LIMIT = hayes::COMMAND_LIMIT;  // characters after "AT"
    static constexpr size_t TO_PROGRAM_LIMIT = pc::TO_PROGRAM_LIMIT;
    static constexpr size_t TO_NETWORK_LIMIT = pc::TO_NETWORK_LIMIT;
    static constexpr size_t PACED_OUTPUT_LIMIT = pc::PACED_OUTPUT_LIMIT;
    static constexpr int ACCEPTS_PER_SERVICE = 16;  // callers taken from the listener at once
    static constexpr int64_t GUARD_MS = 900;        // guard time accepted with S12 at its default
    static constexpr int64_t RING_INTERVAL_MS = 2000;
    static constexpr int RING_LIMIT = 15;                  // an unanswered call is dropped then
    static constexpr size_t UNFINISHED_LOOKUPS_LIMIT = 4;  // abandoned dials' lookups kept

private:
    // The state's own parts: each exists only in its state.
    struct Outgoing {  // dialling
        Dialling line;
        bool telnet;
    };
    struct Ringing {  // ringing: the caller's socket, waiting for the answer
        int fd;
        std::string caller;  // the caller's address
        int rings = 0;
        int64_t next_ring = 0;
        ~Ringing() { close_fd(fd); }
    };
    struct Call {  // data and online_command
        Connection line;
        std::string reached;  // the host dialled, or "call from <address>"
        hayes::EscapeDetector escape;
    };

    int64_t now() const { return options_.clock(); }
    void command_byte(uint8_t byte);
    void execute_command_line();
    bool execute(const hayes::Command& command);  // false: stop (error, dial, answer, ATO)
    bool set_register(int reg, int value);
    void factory_settings();
    void dial(const std::string& number);
    void dial_step(Dialling::Step step);
    void end_dial();
    void serve_call(short events, int64_t t);
    void answer();
    void connected(int fd, bool telnet, const std::string& reached);
    void hang_up();
    void far_end_gone();
    void reset_settings();
    bool start_listening();
    void stop_listening();
    void accept_incoming();
    void ring_step(int64_t t);
    void data_run(const uint8_t* bytes, size_t count, int64_t at);
    void pass_and_flush(int64_t t);
    void result(hayes::Result code);
    void emit(const std::string& text);
    void emit_byte(uint8_t byte);
    void status(const std::string& text, bool problem = false);
    void post_carrier();  // carrier as the call has it, to the line status
    void dial_failed(const std::string& reason);
    void reap_lookups();

    ModemOptions options_;
    ModemState state_ = ModemState::command;
    bool far_end_left_ = false;    // hung up with bytes still on their way to the program
    int64_t carrier_ends_at_ = 0;  // ... and when the line would have carried them all
    unsigned speed_ = 0;
    bool dtr_ = false;
    hayes::Settings settings_;
    hayes::CommandScanner scanner_;

    Listener listener_;
    bool listening_shown_ = false;  // the last result posted said "listening on ..."
    std::string dialled_;           // what the last dial reaches ("host:port"), for its results
    std::unique_ptr<Outgoing> dialling_;
    std::unique_ptr<Ringing> ringing_;
    std::unique_ptr<Call> call_;
    // The lookups of dials abandoned before the name service answered, until they end.
    std::vector<std::unique_ptr<HostLookup>> unfinished_lookups_;

    // Line pacing: the program's bytes before encoding, the far end's after decoding.
    LinePacer to_network_pacer_;
    LinePacer to_program_pacer_;
    bool program_read_held_ = false;  // the last read() was held back by the pacer

    std::deque<uint8_t> to_program_;
};

}  // namespace pc
