// The telnet codec: option negotiation, command stripping and the data escapes.
#include "platform/modem/telnet.h"

namespace pc {

namespace {

constexpr uint8_t CR = 13;
constexpr uint8_t NUL = 0;
constexpr uint8_t TTYPE_IS = 0;
constexpr uint8_t TTYPE_SEND = 1;
constexpr char TERMINAL_TYPE[] = "ANSI";
constexpr uint8_t WINDOW_COLUMNS = 80;
constexpr uint8_t WINDOW_ROWS = 25;

}  // namespace

void TelnetSession::reset() {
    local_.fill(OptionState::no);
    remote_.fill(OptionState::no);
    decode_ = Decode::data;
    verb_ = 0;
    sub_length_ = 0;
}

bool TelnetSession::we_support_local(uint8_t option) const {
    if (option == OPT_TTYPE || option == OPT_NAWS) return terminal_answers_;
    return option == OPT_BINARY || option == OPT_SGA;
}

bool TelnetSession::we_support_remote(uint8_t option) {
    return option == OPT_BINARY || option == OPT_SGA || option == OPT_ECHO;
}

void TelnetSession::send(uint8_t verb, uint8_t option, std::string& to_network) {
    to_network.push_back(static_cast<char>(IAC));
    to_network.push_back(static_cast<char>(verb));
    to_network.push_back(static_cast<char>(option));
}

// The answers a terminal gives about itself: its type when asked, its window once agreed.
void TelnetSession::send_window(std::string& to_network) {
    const uint8_t answer[] = {IAC, SB, OPT_NAWS, 0, WINDOW_COLUMNS, 0, WINDOW_ROWS, IAC, SE};
    to_network.append(reinterpret_cast<const char*>(answer), sizeof answer);
}

void TelnetSession::subnegotiation(std::string& to_network) {
    if (sub_length_ < 2 || sub_[0] != OPT_TTYPE || sub_[1] != TTYPE_SEND) return;
    if (local_[OPT_TTYPE] != OptionState::yes) return;
    const uint8_t head[] = {IAC, SB, OPT_TTYPE, TTYPE_IS};
    to_network.append(reinterpret_cast<const char*>(head), sizeof head);
    to_network.append(TERMINAL_TYPE);
    to_network.push_back(static_cast<char>(IAC));
    to_network.push_back(static_cast<char>(SE));
}

void TelnetSession::start(std::string& to_network) {
    reset();
    for (uint8_t option : {OPT_BINARY, OPT_SGA}) {
        local_[option] = OptionState::asked;
        send(WILL, option, to_network);
        remote_[option] = OptionState::asked;
        send(DO, option, to_network);
    }
    remote_[OPT_ECHO] = OptionState::asked;
    send(DO, OPT_ECHO, to_network);
}

// One option command from the host. A request for a state already in force, or the answer
// to a request of ours, is taken without a reply; a new request is agreed to when we know the
// option and refused otherwise; a side switched off is confirmed.
void TelnetSession::command(uint8_t verb, uint8_t option, std::string& to_network) {
    bool host_side = verb == WILL || verb == WONT;
    bool enable = verb == WILL || verb == DO;
    OptionState& state = host_side ? remote_[option] : local_[option];
    bool supported = host_side ? we_support_remote(option) : we_support_local(option);
    uint8_t agree = host_side ? DO : WILL;
    uint8_t refuse = host_side ? DONT : WONT;

    switch (state) {
    case OptionState::no:
        if (!enable) return;  // already off
        if (supported) {
            state = OptionState::yes;
            send(agree, option, to_network);
            if (!host_side && option == OPT_NAWS) send_window(to_network);
        } else {
            send(refuse, option, to_network);
        }
        return;
    case OptionState::yes:
        if (enable) return;  // already on
        state = OptionState::no;
        send(refuse, option, to_network);
        return;
    case OptionState::asked:  // the answer to our request, either way
        state = enable ? OptionState::yes : OptionState::no;
        return;
    }
}

size_t TelnetSession::from_network(const uint8_t* data, size_t n, std::string& to_dte,
                                   std::string& to_network) {
    size_t passed = 0;
    auto pass = [&](uint8_t byte) {
        to_dte.push_back(static_cast<char>(byte));
        ++passed;
    };
    for (size_t i = 0; i < n; ++i) {
        uint8_t byte = data[i];
        switch (decode_) {
        case Decode::after_cr:
            decode_ = Decode::data;
            if (byte == NUL) break;  // CR NUL is a bare CR
            [[fallthrough]];
        case Decode::data:
            if (byte == IAC) {
                decode_ = Decode::iac;
            } else {
                pass(byte);
                if (byte == CR && host_sends_cr_nul()) decode_ = Decode::after_cr;
            }
            break;
        case Decode::iac:
            if (byte == IAC) {
                pass(IAC);
                decode_ = Decode::data;
            } else if (byte >= WILL) {  // WILL, WONT, DO, DONT
                verb_ = byte;
                decode_ = Decode::option;
            } else if (byte == SB) {
                sub_length_ = 0;
                decode_ = Decode::sub;
            } else {
                decode_ = Decode::data;  // GA, NOP, AYT, stray SE...: nothing to do
            }
            break;
        case Decode::option:
            command(verb_, byte, to_network);
            decode_ = Decode::data;
            break;
        case Decode::sub:
            if (byte == IAC) {
                decode_ = Decode::sub_iac;
            } else if (sub_length_ < sub_.size()) {
                sub_[sub_length_++] = byte;
            }
            break;
        case Decode::sub_iac:
            if (byte == SE) {
                subnegotiation(to_network);
                decode_ = Decode::data;
            } else if (byte == IAC) {
                if (sub_length_ < sub_.size()) sub_[sub_length_++] = IAC;
                decode_ = Decode::sub;
            } else {
                // A broken subnegotiation: IAC and a command end it, and the command counts.
                // The byte is read again as the one after IAC (i is unsigned: --i then ++i
                // is well defined even at 0).
                decode_ = Decode::iac;
                --i;
            }
            break;
        }
    }
    return passed;
}

void TelnetSession::from_dte(const uint8_t* data, size_t n, std::string& to_network) {
    bool binary = binary_to_network();
    for (size_t i = 0; i < n; ++i) {
        uint8_t byte = data[i];
        to_network.push_back(static_cast<char>(byte));
        if (byte == IAC) {
            to_network.push_back(static_cast<char>(IAC));
        } else if (byte == CR && !binary) {
            to_network.push_back(static_cast<char>(NUL));
        }
    }
    if (n > 0 && to_network.back() == static_cast<char>(NUL)) {
        to_network.push_back(static_cast<char>(IAC));
        to_network.push_back(static_cast<char>(NOP));
    }
}

}  // namespace pc
