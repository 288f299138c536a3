// The telnet protocol of a call to a telnet host: a codec between the modem's data stream
// and the network, with no sockets of its own.
//
// At connect start() offers binary transmission and suppress-go-ahead in both directions and
// asks the remote to echo. from_network() takes the host's bytes apart: data goes to the
// program, commands are answered or dropped, option requests are agreed to (the options we
// know) or refused politely (DONT for WILL, WONT for DO). A request that only confirms what
// is already in force is never answered, so two parties cannot loop. Each option keeps its
// state on both sides (no, yes, or a request of ours waiting for its answer), so a refusal
// of something we asked for is taken quietly. Subnegotiations are read to their end and
// discarded. With the terminal answers on (VIRURI_TERMINAL=ansi), TERMINAL-TYPE and NAWS are
// agreed to as well: a request for the terminal type is answered "ANSI", and the window size
// 80x25 follows our WILL NAWS; off, both are refused as any unknown option. from_dte() doubles the
// 255 byte (IAC) and, while our side is not in binary mode, sends CR as CR NUL.
//
// When the bytes of one from_dte() call end with NUL, IAC NOP follows them: small telnet
// daemons drop a NUL that ends what they read from the network (taking it for the tail of a
// CR NUL), and the no-op keeps the NUL from being last. Any telnet host ignores IAC NOP.
//
// A host that refused binary mode (WONT BINARY) sends a bare CR as CR NUL, and the NUL is
// dropped. A host that never answers our DO BINARY is not taken to follow that rule: such
// hosts (small telnet daemons) send their program's output unchanged, so a CR NUL from them is
// real data and passes as it came.
//
// The decoder keeps its state between calls, so a command split over two reads works. Memory
// stays bounded whatever the peer sends: the only buffer is the fixed subnegotiation buffer,
// and what one call puts out (data and answers together) is never longer than its input (with
// the terminal answers on, never more than four times it: a 3-byte DO NAWS brings 12 bytes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace pc {

class TelnetSession {
public:
    // Telnet command bytes (after IAC).
    static constexpr uint8_t IAC = 255;
    static constexpr uint8_t DONT = 254;
    static constexpr uint8_t DO = 253;
    static constexpr uint8_t WONT = 252;
    static constexpr uint8_t WILL = 251;
    static constexpr uint8_t SB = 250;
    static constexpr uint8_t GA = 249;
    static constexpr uint8_t NOP = 241;
    static constexpr uint8_t SE = 240;

    // The options this side knows.
    static constexpr uint8_t OPT_BINARY = 0;
    static constexpr uint8_t OPT_ECHO = 1;
    static constexpr uint8_t OPT_SGA = 3;
    static constexpr uint8_t OPT_TTYPE = 24;  // TERMINAL-TYPE
    static constexpr uint8_t OPT_NAWS = 31;   // window size

    // Bytes of a subnegotiation kept (the rest is counted and dropped).
    static constexpr size_t SUBNEGOTIATION_LIMIT = 64;

    // Where one side of one option stands.
    enum class OptionState : uint8_t { no, yes, asked };  // asked: our request awaits its answer

    TelnetSession() { reset(); }

    // Whether we tell the host our terminal type and window size (off at construction).
    void set_terminal_answers(bool on) { terminal_answers_ = on; }

    // Starts a new session: every option off, the decoder at data. Appends our opening
    // requests to `to_network`: WILL/DO BINARY, WILL/DO SUPPRESS-GO-AHEAD, DO ECHO.
    void start(std::string& to_network);

    // Decodes `n` bytes from the host. Data for the program is appended to `to_dte`, answers
    // to the host to `to_network`. Returns the number of bytes appended to `to_dte` (never
    // more than `n`).
    size_t from_network(const uint8_t* data, size_t n, std::string& to_dte,
                        std::string& to_network);

    // Encodes `n` bytes from the program for the host, appended to `to_network`: IAC doubled,
    // CR as CR NUL while our side is not in binary mode, IAC NOP after a final NUL. At most
    // 2 * n + 2 bytes.
    void from_dte(const uint8_t* data, size_t n, std::string& to_network);

    // The option states: `local` is what we do (WILL/WONT), `remote` what the host does (DO/DONT).
    OptionState local(uint8_t option) const { return local_[option]; }
    OptionState remote(uint8_t option) const { return remote_[option]; }
    // Binary mode of each direction: what we send, what the host sends.
    bool binary_to_network() const { return local_[OPT_BINARY] == OptionState::yes; }
    bool binary_from_network() const { return remote_[OPT_BINARY] == OptionState::yes; }
    // True when the host has refused binary mode, so its CR NUL stands for a bare CR.
    bool host_sends_cr_nul() const { return remote_[OPT_BINARY] == OptionState::no; }
    // True while the host echoes what we send.
    bool remote_echo() const { return remote_[OPT_ECHO] == OptionState::yes; }

    // The last subnegotiation received (its option byte first), at most SUBNEGOTIATION_LIMIT
    // bytes of it.
    std::string last_subnegotiation() const {
        return std::string(reinterpret_cast<const char*>(sub_.data()), sub_length_);
    }

private:
    // Where the decoder stands between two bytes.
    enum class Decode : uint8_t {
        data,      // ordinary bytes
        after_cr,  // a CR was passed on; a NUL after it is dropped (host refused binary)
        iac,       // IAC seen
        option,    // IAC WILL/WONT/DO/DONT seen; the option byte comes next
        sub,       // inside IAC SB ... ; the bytes are discarded
        sub_iac,   // IAC inside a subnegotiation
    };

    void reset();
    void command(uint8_t verb, uint8_t option, std::string& to_network);
    void send(uint8_t verb, uint8_t option, std::string& to_network);
    bool we_support_local(uint8_t option) const;
    void send_window(std::string& to_network);
    void subnegotiation(std::string& to_network);
    static bool we_support_remote(uint8_t option);

    std::array<OptionState, 256> local_{};
    std::array<OptionState, 256> remote_{};
    Decode decode_ = Decode::data;
    uint8_t verb_ = 0;
    std::array<uint8_t, SUBNEGOTIATION_LIMIT> sub_{};
    size_t sub_length_ = 0;
    bool terminal_answers_ = false;
};

}  // namespace pc
