// The virtual modem: Hayes commands over TCP.
#include "platform/virtual_modem.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/line_status.h"
#include "platform/machine.h"
#include "platform/phonebook.h"

namespace pc {
namespace {

// Result codes: verbose text and number, one row each.
struct ResultText {
    const char* verbose;
    int number;
};
constexpr ResultText RESULTS[] = {
    {"OK", 0}, {"CONNECT", 1}, {"RING", 2}, {"NO CARRIER", 3}, {"ERROR", 4},
};

// The numeric CONNECT codes of the speeds that have one.
struct ConnectCode {
    unsigned bits_per_second;
    int number;
};
constexpr ConnectCode CONNECT_CODES[] = {
    {300, 1}, {1200, 5}, {2400, 10}, {4800, 11}, {9600, 12}, {19200, 16},
};

// Commands that are accepted and change nothing (each may take a number).
constexpr char HARMLESS_COMMANDS[] = "BCLMNPTWXY";
constexpr char HARMLESS_AMPERSAND_COMMANDS[] = "ACDGJKLMQRSTVWXY";

constexpr uint8_t S_AUTO_ANSWER = 0;
constexpr uint8_t S_DIAL_WAIT = 7;  // seconds to wait for a dialled call to connect
constexpr int DEFAULT_PORT = 23;
constexpr uint8_t CR = 13, LF = 10, BS = 8, DEL = 127;
constexpr char BUSY_TEXT[] = "BUSY\r\n";  // what a caller hears while the line is taken

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

void set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void set_nodelay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Splits an address as the phonebook writes one: "host:port", "[v6]:port", or a host alone
// (port 23). False when it is malformed or the port is not a number from 1 to 65535.
bool split_address(const std::string& address, std::string& host, std::string& port) {
    int number = 0;
    if (!parse_address(address, DEFAULT_PORT, host, number)) return false;
    port = std::to_string(number);
    return true;
}

// The numeric "host:port" of a connected socket's far end; "" when it cannot be told.
std::string peer_address(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return "";
    char host[NI_MAXHOST], port[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&address), size, host, sizeof host, port,
                    sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "";
    return (address.ss_family == AF_INET6 ? "[" + std::string(host) + "]" : std::string(host)) +
           ":" + port;
}

struct AddressList {
    addrinfo* list = nullptr;
    ~AddressList() {
        if (list) freeaddrinfo(list);
    }
};

bool resolve(const std::string& address, int flags, AddressList& out) {
    std::string host, port;
    if (!split_address(address, host, port)) return false;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    return getaddrinfo(host.c_str(), port.c_str(), &hints, &out.list) == 0 && out.list;
}

}  // namespace

// A host-name lookup for a dial, run on a thread of its own so that whoever serves the line
// never waits for the name service. The thread holds its own reference: a dial
// abandoned meanwhile just lets go of the lookup, which ends by itself.
struct HostLookup {
    std::mutex mutex;
    bool done = false;
    addrinfo* list = nullptr;  // the result once done; nullptr when the name is unknown
    int ready_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    ~HostLookup() {
        if (list) freeaddrinfo(list);
        if (ready_fd >= 0) close(ready_fd);
    }
};

namespace {

std::shared_ptr<HostLookup> start_lookup(const std::string& host, const std::string& port) {
    auto lookup = std::make_shared<HostLookup>();
    std::thread([lookup, host, port] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) list = nullptr;
        std::lock_guard<std::mutex> lock(lookup->mutex);
        lookup->list = list;
        lookup->done = true;
        uint64_t one = 1;
        if (write(lookup->ready_fd, &one, sizeof one) < 0) {
            // The counter cannot overflow with one write; nothing to do.
        }
    }).detach();
    return lookup;
}

// The dial string with the modifiers before a "telnet:" taken off ("ATDTtelnet:host:port",
// as a dial prefix of ATDT gives it), where the dial-string rules would keep the letters of
// a word that begins with a modifier's letter. Any other dial string is left as it is.
std::string without_modifiers_before_telnet(const std::string& number) {
    constexpr char SCHEME[] = "telnet:";
    size_t start = 0;
    while (start < number.size() && std::strchr("TPWtpw, ", number[start]) != nullptr) ++start;
    for (size_t at = 0; at <= start && at + sizeof SCHEME - 1 <= number.size(); ++at) {
        bool match = true;
        for (size_t i = 0; i + 1 < sizeof SCHEME && match; ++i)
            match = std::tolower(static_cast<unsigned char>(number[at + i])) == SCHEME[i];
        if (match) return number.substr(at);
    }
    return number;
}

// Reads a decimal number at pos (none: 0), at most three digits.
int take_number(const std::string& line, size_t& pos) {
    int value = 0;
    int digits = 0;
    while (pos < line.size() && std::isdigit(static_cast<unsigned char>(line[pos])) && digits < 3) {
        value = value * 10 + (line[pos] - '0');
        ++pos;
        ++digits;
    }
    return value;
}

}  // namespace

VirtualModem::VirtualModem(ModemOptions options) : options_(std::move(options)) {
    if (!options_.clock) options_.clock = [] { return machine().now_ms(); };
    if (options_.status_port != 0) line_status::post_line(options_.status_port, "virtual modem");
    reset_settings();
}

void VirtualModem::status(const std::string& text, bool problem) {
    listening_shown_ = text.rfind("listening on ", 0) == 0;
    if (options_.status_port != 0) line_status::post_result(options_.status_port, text.c_str(), problem);
}

void VirtualModem::dial_failed(const std::string& reason) {
    state_ = ModemState::command;
    status("NO CARRIER: " + dialled_ + ": " + reason, true);
    result(RESULT_NO_CARRIER);
}

VirtualModem::~VirtualModem() {
    close_fd(socket_fd_);
    close_fd(listen_fd_);
}

void VirtualModem::reset_settings() {
    echo_ = true;
    verbose_ = true;
    quiet_ = false;
    std::fill(std::begin(registers_), std::end(registers_), 0);
    registers_[2] = '+';
    registers_[3] = CR;
    registers_[4] = LF;
    registers_[5] = BS;
    registers_[S_DIAL_WAIT] = 50;
    registers_[12] = 50;
    stop_listening();
}

// ---- Output to the program -----------------------------------------------------------------

void VirtualModem::emit_byte(uint8_t byte) {
    if (to_program_.size() >= TO_PROGRAM_LIMIT) return;
    if (options_.pace && to_program_.empty()) to_program_pacer_.waiting_since(now());
    to_program_.push_back(byte);
}

void VirtualModem::emit(const std::string& text) {
    for (char c : text) emit_byte(static_cast<uint8_t>(c));
}

void VirtualModem::result(Result code) {
    if (quiet_) return;
    const ResultText& r = RESULTS[code];
    if (verbose_) {
        std::string text = r.verbose;
        if (code == RESULT_CONNECT && speed_ != 0) text += " " + std::to_string(speed_);
        emit("\r\n" + text + "\r\n");
        return;
    }
    int number = r.number;
    if (code == RESULT_CONNECT)
        for (const auto& c : CONNECT_CODES)
            if (c.bits_per_second == speed_) number = c.number;
    emit(std::to_string(number) + "\r");
}

size_t VirtualModem::read(uint8_t* buffer, size_t maximum) {
    size_t n = std::min(maximum, to_program_.size());
    program_read_held_ = false;
    if (options_.pace && n > 0) {
        int64_t t = now();
        size_t allowed = to_program_pacer_.allowance(t);
        program_read_held_ = allowed < n;
        n = std::min(n, allowed);
        to_program_pacer_.consumed(n, t);
    }
    std::copy(to_program_.begin(), to_program_.begin() + static_cast<long>(n), buffer);
    to_program_.erase(to_program_.begin(), to_program_.begin() + static_cast<long>(n));
    return n;
}

void VirtualModem::set_speed(unsigned bits_per_second) {
    speed_ = bits_per_second;
    if (options_.status_port != 0) line_status::post_speed(options_.status_port, bits_per_second);
    if (options_.pace) {
        to_network_pacer_.set_speed(bits_per_second);
        to_program_pacer_.set_speed(bits_per_second);
    }
}

// ---- Input from the program ----------------------------------------------------------------

size_t VirtualModem::write(const uint8_t* data, size_t length) {
    int64_t at = now();
    size_t taken = 0;
    for (; taken < length; ++taken) {
        uint8_t byte = data[taken];
        if (state_ == ModemState::data) {
            if (output_backed_up()) break;  // the UART holds the rest
            data_byte(byte, at);
        } else if (state_ == ModemState::dialling) {
            // Any key abandons the dial, as on a Hayes modem.
            hang_up();
            status("NO CARRIER: " + dialled_ + ": no answer before the dial was abandoned", true);
            result(RESULT_NO_CARRIER);
        } else {
            command_byte(byte);
        }
    }
    if (state_ == ModemState::data) {
        pass_to_network(at);
        flush_to_network();
    }
    return taken;
}

// Once full, the output stays backed up until half of it has gone, so that it is refilled in
// large pieces rather than a few bytes at a time as the socket drains. A paced line holds
// only a few dozen of the program's bytes, as a modem's buffer does, so that the program
// itself feels the line's speed.
bool VirtualModem::output_backed_up() {
    size_t queued = from_program_.size() + (options_.pace ? 0 : to_network_.size());
    size_t limit = options_.pace ? PACED_OUTPUT_LIMIT : TO_NETWORK_LIMIT;
    if (queued >= limit) network_full_ = true;
    if (queued <= limit / 2) network_full_ = false;
    return network_full_;
}

// Moves the program's bytes on towards the socket, as many as the pacer lets pass and the
// socket's queue has room for, telnet-encoded on a telnet call.
void VirtualModem::pass_to_network(int64_t t) {
    size_t n = from_program_.size();
    if (options_.pace) n = std::min(n, to_network_pacer_.allowance(t));
    if (to_network_.size() >= TO_NETWORK_LIMIT) n = 0;  // the far end must take some first
    while (n > 0) {
        uint8_t chunk[4096];
        size_t k = std::min(n, sizeof chunk);
        std::copy(from_program_.begin(), from_program_.begin() + static_cast<long>(k), chunk);
        from_program_.erase(from_program_.begin(), from_program_.begin() + static_cast<long>(k));
        if (telnet_) {
            encoded_.clear();
            session_.from_dte(chunk, k, encoded_);
            to_network_.insert(to_network_.end(), encoded_.begin(), encoded_.end());
        } else {
            to_network_.insert(to_network_.end(), chunk, chunk + k);
        }
        if (options_.pace) to_network_pacer_.consumed(k, t);
        n -= k;
    }
}

void VirtualModem::data_byte(uint8_t byte, int64_t at) {
    if (byte == registers_[2]) {
        bool guard_before = pluses_ == 0 ? at - last_data_at_ >= GUARD_MS
                                         : pluses_ < 3 && at - last_plus_at_ < GUARD_MS;
        pluses_ = guard_before ? pluses_ + 1 : 0;
        last_plus_at_ = at;
    } else {
        pluses_ = 0;
    }
    last_data_at_ = at;
    if (options_.pace && from_program_.empty()) to_network_pacer_.waiting_since(at);
    from_program_.push_back(byte);
}

void VirtualModem::command_byte(uint8_t byte) {
    if (echo_) emit_byte(byte);
    switch (scan_) {
    case Scan::looking_for_a:
        if (byte == 'A' || byte == 'a') scan_ = Scan::found_a;
        return;
    case Scan::found_a:
        if (byte == 'T' || byte == 't') {
            scan_ = Scan::collecting;
            command_.clear();
            command_overflow_ = false;
        } else if (byte != 'A' && byte != 'a') {
            scan_ = Scan::looking_for_a;
        }
        return;
    case Scan::collecting:
        if (byte == CR) {
            scan_ = Scan::looking_for_a;
            execute_command_line();
        } else if (byte == BS || byte == DEL) {
            if (!command_.empty()) command_.pop_back();
        } else if (byte >= 32) {
            if (command_.size() < COMMAND_LIMIT)
                command_.push_back(static_cast<char>(byte));
            else
                command_overflow_ = true;
        }
        return;
    }
}

void VirtualModem::execute_command_line() {
    if (command_overflow_) {
        result(RESULT_ERROR);
        return;
    }
    size_t pos = 0;
    while (pos < command_.size()) {
        if (!execute_one(command_, pos)) return;  // the command gave its own result
    }
    result(RESULT_OK);
}

bool VirtualModem::execute_one(const std::string& line, size_t& pos) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line[pos++])));
    if (c == ' ') return true;
    switch (c) {
    case 'D':
        dial(line.substr(pos));
        pos = line.size();
        return false;
    case 'A':
        answer();
        return false;
    case 'H':
        take_number(line, pos);
        hang_up();
        return true;
    case 'Z':
        take_number(line, pos);
        hang_up();
        reset_settings();
        return true;
    case 'E':
        echo_ = take_number(line, pos) != 0;
        return true;
    case 'V':
        verbose_ = take_number(line, pos) != 0;
        return true;
    case 'Q':
        quiet_ = take_number(line, pos) != 0;
        return true;
    case 'O':
        take_number(line, pos);
        if (state_ != ModemState::online_command) {
            result(RESULT_ERROR);
            return false;
        }
        state_ = ModemState::data;
        pluses_ = 0;
        last_data_at_ = now();
        result(RESULT_CONNECT);
        return false;
    case 'I':
        take_number(line, pos);
        emit("\r\nVIRURI virtual modem");
        return true;
    case 'S': {
        int reg = take_number(line, pos);
        if (reg >= static_cast<int>(sizeof registers_)) break;
        if (pos < line.size() && line[pos] == '?') {
            ++pos;
            char text[8];
            std::snprintf(text, sizeof text, "%03d", registers_[reg]);
            emit(std::string("\r\n") + text);
            return true;
        }
        if (pos >= line.size() || line[pos] != '=') break;
        ++pos;
        int value = take_number(line, pos);
        if (value > 255) break;
        registers_[reg] = static_cast<uint8_t>(value);
        if (reg == S_AUTO_ANSWER) {
            if (value > 0 && !start_listening()) break;
            if (value == 0) stop_listening();
        }
        return true;
    }
    case '&':
        if (pos < line.size() &&
            std::strchr(HARMLESS_AMPERSAND_COMMANDS,
                        std::toupper(static_cast<unsigned char>(line[pos]))) != nullptr) {
            ++pos;
            take_number(line, pos);
            return true;
        }
        if (pos < line.size() && std::toupper(static_cast<unsigned char>(line[pos])) == 'F') {
            ++pos;
            take_number(line, pos);
            bool keep_listening = listening();
            uint8_t rings = registers_[S_AUTO_ANSWER];
            reset_settings();
            if (keep_listening) {  // &F resets the settings, not the call handling
                registers_[S_AUTO_ANSWER] = rings;
                start_listening();
            }
            return true;
        }
        break;
    default:
        if (std::strchr(HARMLESS_COMMANDS, c) != nullptr && c != '\0') {
            take_number(line, pos);
            return true;
        }
        break;
    }
    result(RESULT_ERROR);
    return false;
}

// ---- Calls -----------------------------------------------------------------------------------

void VirtualModem::dial(const std::string& number) {
    if (state_ != ModemState::command) {  // a call is up or ringing
        result(RESULT_ERROR);
        return;
    }
    std::string phonebook;
    if (!options_.phonebook_path.empty()) phonebook_load(options_.phonebook_path.c_str(), phonebook);
    DialTarget target = parse_dial_string(without_modifiers_before_telnet(number), phonebook);
    if (target.kind == DialKind::unknown) {  // an unknown number or a malformed address
        dialled_ = number;
        dial_failed(options_.phonebook_path.empty()
                        ? "not an address, and no phonebook (VIRURI_PHONEBOOK)"
                        : "neither an address nor a number in the phonebook");
        return;
    }
    std::string host = target.host;
    std::string port = std::to_string(target.port);
    dialled_ = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
    status("dialling " + dialled_);
    telnet_ = target.kind == DialKind::telnet;
    state_ = ModemState::dialling;
    dial_deadline_ = now() + registers_[S_DIAL_WAIT] * int64_t{1000};
    AddressList numeric;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &numeric.list) == 0 && numeric.list) {
        connect_to(numeric.list);
        return;
    }
    lookup_ = start_lookup(host, port);  // a host name: looked up meanwhile
}

void VirtualModem::connect_to(const addrinfo* list) {
    int error = EHOSTUNREACH;  // no address to try
    for (const addrinfo* a = list; a != nullptr; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            connected(fd, telnet_);
            return;
        }
        if (errno == EINPROGRESS) {
            socket_fd_ = fd;  // completes in service()
            next_address_ = addresses_ ? a->ai_next : nullptr;
            return;
        }
        error = errno;
        close(fd);
    }
    addresses_.reset();
    next_address_ = nullptr;
    dial_failed(std::strerror(error));
}

void VirtualModem::connected(int fd, bool telnet) {
    addresses_.reset();
    next_address_ = nullptr;
    socket_fd_ = fd;
    set_nonblocking(fd);
    set_nodelay(fd);
    state_ = ModemState::data;
    pluses_ = 0;
    last_data_at_ = now();
    to_network_.clear();
    from_program_.clear();
    telnet_ = telnet;
    status("CONNECT " + std::to_string(speed_) + ": " +
           (caller_.empty() ? dialled_ : "call from " + caller_));
    if (telnet_) {  // our opening requests go first
        encoded_.clear();
        session_.start(encoded_);
        to_network_.insert(to_network_.end(), encoded_.begin(), encoded_.end());
    }
    result(RESULT_CONNECT);
    flush_to_network();  // may find the far end gone already: NO CARRIER follows
}

void VirtualModem::answer() {
    if (state_ != ModemState::ringing) {
        result(RESULT_NO_CARRIER);
        return;
    }
    int fd = socket_fd_;
    socket_fd_ = -1;
    connected(fd, false);  // a caller speaks raw TCP
}

void VirtualModem::hang_up() {
    if (state_ != ModemState::command) status("hung up");
    caller_.clear();
    lookup_.reset();
    addresses_.reset();
    next_address_ = nullptr;
    close_fd(socket_fd_);
    state_ = ModemState::command;
    scan_ = Scan::looking_for_a;
    pluses_ = 0;
    to_network_.clear();
    from_program_.clear();
    network_full_ = false;
    telnet_ = false;
}

void VirtualModem::far_end_gone() {
    bool was_call = state_ == ModemState::data || state_ == ModemState::online_command;
    hang_up();
    if (was_call) {
        status("NO CARRIER: the far end hung up");
        result(RESULT_NO_CARRIER);
    }
}

void VirtualModem::set_dtr(bool raised) {
    bool dropped = dtr_ && !raised;
    dtr_ = raised;
    if (dropped && (state_ == ModemState::data || state_ == ModemState::online_command ||
                    state_ == ModemState::dialling)) {
        hang_up();
        status("NO CARRIER: hung up (DTR dropped)");
        result(RESULT_NO_CARRIER);
    }
    if (options_.status_port != 0) line_status::post_dtr(options_.status_port, raised);
}

bool VirtualModem::carrier() {
    bool present = state_ == ModemState::data || state_ == ModemState::online_command;
    if (options_.status_port != 0) line_status::post_carrier(options_.status_port, present);
    return present;
}

bool VirtualModem::start_listening() {
    if (listen_fd_ >= 0) return true;
    AddressList addresses;
    const std::string& address = options_.listen_address;
    if (!resolve(address, AI_PASSIVE, addresses)) {
        status("cannot listen on " + address + ": not a usable host:port", true);
        return false;
    }
    int error = 0;
    for (addrinfo* a = addresses.list; a != nullptr; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, 4) == 0) {
            listen_fd_ = fd;
            status("listening on " + address);
            return true;
        }
        error = errno;
        close(fd);
    }
    status("cannot listen on " + address + ": " + std::strerror(error != 0 ? error : errno), true);
    return false;
}

void VirtualModem::stop_listening() {
    if (listen_fd_ >= 0 && listening_shown_) status("not listening");
    close_fd(listen_fd_);
}

// Takes the callers waiting on the listener: the first rings while the line is free, the
// others hear BUSY. A ringing caller that has already hung up frees the line first, so that
// callers who connect and drop at once never keep a real one out.
void VirtualModem::accept_incoming() {
    for (int i = 0; i < ACCEPTS_PER_SERVICE; ++i) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (state_ == ModemState::ringing && peer_hung_up(socket_fd_)) hang_up();
        if (state_ != ModemState::command) {
            turn_away(fd);
            continue;
        }
        socket_fd_ = fd;
        state_ = ModemState::ringing;
        caller_ = peer_address(fd);
        rings_ = 0;
        next_ring_ = now();
    }
}

// A caller while the line is taken: told BUSY and let go. What the caller sent is read first,
// so that the close is an orderly one and the caller gets to read the BUSY.
void VirtualModem::turn_away(int fd) {
    status("BUSY: turned away a caller from " + peer_address(fd));
    if (send(fd, BUSY_TEXT, sizeof BUSY_TEXT - 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
        // The caller has gone already; there is nobody to tell.
    }
    shutdown(fd, SHUT_WR);
    uint8_t discarded[512];
    for (int i = 0; i < 8 && recv(fd, discarded, sizeof discarded, MSG_DONTWAIT) > 0; ++i) {
    }
    close(fd);
}

void VirtualModem::ring_step(int64_t t) {
    if (peer_hung_up(socket_fd_)) {
        std::string caller = caller_;
        hang_up();  // the caller gave up before the answer: back to waiting
        status("the caller from " + caller + " hung up before the answer");
        return;
    }
    if (t < next_ring_) return;
    ++rings_;
    status("RING " + std::to_string(rings_) + ": call from " + caller_);
    result(RESULT_RING);
    next_ring_ = t + RING_INTERVAL_MS;
    if (registers_[S_AUTO_ANSWER] > 0 && rings_ >= registers_[S_AUTO_ANSWER]) {
        answer();
    } else if (rings_ >= RING_LIMIT) {
        hang_up();
    }
}

bool VirtualModem::peer_hung_up(int fd) {
    struct pollfd p = {fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// ---- Network ---------------------------------------------------------------------------------

void VirtualModem::flush_to_network() {
    while (!to_network_.empty() && socket_fd_ >= 0) {
        uint8_t chunk[4096];
        size_t n = std::min(to_network_.size(), sizeof chunk);
        std::copy(to_network_.begin(), to_network_.begin() + static_cast<long>(n), chunk);
        ssize_t sent = send(socket_fd_, chunk, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            to_network_.erase(to_network_.begin(), to_network_.begin() + sent);
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return;
        } else {
            far_end_gone();
            return;
        }
    }
}

// Reads the socket once poll has reported it readable: what it holds fills the room there is.
// A read that filled its whole room may have left more behind and is followed by another; one
// that came back short has emptied the socket, so the rest waits for the next poll.
void VirtualModem::read_from_network() {
    // Read again only once half the room is free, so that the line is read in large pieces and
    // not a byte at a time as the program takes them. A far end that hangs up meanwhile ends
    // the call at once: what the modem holds stays for the program to read, the rest of what
    // the caller sent goes with the call, and the line is free for the next caller.
    // On a telnet call the decoder's answers need room too: the host's bytes wait while its
    // own side of the call is not read (a peer flooding requests it never reads the answers to).
    if (to_program_.size() > TO_PROGRAM_LIMIT / 2 ||
        (telnet_ && to_network_.size() >= TO_NETWORK_LIMIT)) {
        if (peer_hung_up(socket_fd_)) far_end_gone();
        return;
    }
    bool answered = false;
    bool more = true;
    while (more && socket_fd_ >= 0 && to_program_.size() < TO_PROGRAM_LIMIT &&
           !(telnet_ && to_network_.size() >= TO_NETWORK_LIMIT)) {
        uint8_t chunk[4096];
        size_t room = std::min(TO_PROGRAM_LIMIT - to_program_.size(), sizeof chunk);
        ssize_t got = recv(socket_fd_, chunk, room, MSG_DONTWAIT);
        more = got == static_cast<ssize_t>(room);
        if (got > 0 && options_.pace && to_program_.empty()) to_program_pacer_.waiting_since(now());
        if (got > 0) {
            if (telnet_) {  // never more data and answers than bytes read
                decoded_.clear();
                answers_.clear();
                session_.from_network(chunk, static_cast<size_t>(got), decoded_, answers_);
                to_program_.insert(to_program_.end(), decoded_.begin(), decoded_.end());
                to_network_.insert(to_network_.end(), answers_.begin(), answers_.end());
                answered = answered || !answers_.empty();
            } else {
                to_program_.insert(to_program_.end(), chunk, chunk + got);
            }
        } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            // Another reader took it first; nothing is lost.
        } else {
            far_end_gone();
            return;
        }
    }
    if (answered) flush_to_network();
}

namespace {

// What the last poll reported for `fd` (0 when it was not polled).
short revents_of(const struct pollfd* ready, int count, int fd) {
    for (int i = 0; i < count; ++i)
        if (ready[i].fd == fd && fd >= 0) return ready[i].revents;
    return 0;
}

constexpr short HANG_UP_EVENTS = POLLRDHUP | POLLHUP | POLLERR;

}  // namespace

void VirtualModem::serve(const struct pollfd* ready, int count) {
    int64_t t = now();
    const short socket_events = revents_of(ready, count, socket_fd_);
    switch (state_) {
    case ModemState::command:
        break;
    case ModemState::dialling: {
        if (lookup_) {
            std::unique_lock<std::mutex> lock(lookup_->mutex);
            if (lookup_->done) {
                std::shared_ptr<HostLookup> found = std::move(lookup_);
                lock.unlock();
                if (found->list != nullptr) {
                    addresses_ = found;  // kept for the next address should this one fail
                    connect_to(found->list);
                } else {
                    dial_failed("host not found");
                }
            } else if (t >= dial_deadline_) {
                lock.unlock();
                hang_up();
                dial_failed("no answer in " + std::to_string(registers_[S_DIAL_WAIT]) + " s");
            }
            break;
        }
        if (socket_fd_ >= 0 && (socket_events & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            int error = 0;
            socklen_t size = sizeof error;
            getsockopt(socket_fd_, SOL_SOCKET, SO_ERROR, &error, &size);
            int fd = socket_fd_;
            socket_fd_ = -1;
            if (error == 0) {
                connected(fd, telnet_);
            } else if (next_address_ != nullptr) {
                close(fd);
                connect_to(next_address_);  // the host's next address (IPv4 after IPv6...)
            } else {
                close(fd);
                addresses_.reset();
                dial_failed(std::strerror(error));
            }
        } else if (t >= dial_deadline_) {
            hang_up();
            dial_failed("no answer in " + std::to_string(registers_[S_DIAL_WAIT]) + " s");
        }
        break;
    }
    case ModemState::ringing:
        if (socket_events & HANG_UP_EVENTS) {
            hang_up();  // the caller gave up before the answer: back to waiting
            break;
        }
        if (t >= next_ring_) ring_step(t);
        break;
    case ModemState::data:
        pass_to_network(t);
        flush_to_network();
        if (state_ == ModemState::data && (socket_events & (POLLIN | HANG_UP_EVENTS)) != 0)
            read_from_network();
        if (state_ == ModemState::data && pluses_ == 3 && t - last_plus_at_ >= GUARD_MS) {
            pluses_ = 0;
            state_ = ModemState::online_command;
            scan_ = Scan::looking_for_a;
            result(RESULT_OK);
        }
        break;
    case ModemState::online_command:
        // What the program sent before the escape still goes out.
        pass_to_network(t);
        flush_to_network();
        if (state_ == ModemState::online_command && (socket_events & HANG_UP_EVENTS) != 0)
            far_end_gone();
        break;
    }
    // The call's own events first: a call that has just ended leaves the line free for a
    // caller waiting on the listener.
    if (listen_fd_ >= 0) {
        if (revents_of(ready, count, listen_fd_) & POLLIN) {
            bool was_ringing = state_ == ModemState::ringing;
            accept_incoming();
            if (!was_ringing && state_ == ModemState::ringing) ring_step(t);
        }
    }
}

int VirtualModem::poll_fds(struct pollfd* fds, int maximum) {
    int n = 0;
    if (listen_fd_ >= 0 && n < maximum) fds[n++] = {listen_fd_, POLLIN, 0};
    if (lookup_ && n < maximum) fds[n++] = {lookup_->ready_fd, POLLIN, 0};
    if (socket_fd_ < 0 || n >= maximum) return n;
    short events = 0;
    switch (state_) {
    case ModemState::dialling:
        events = POLLOUT;
        break;
    case ModemState::data:
        if (to_program_.size() <= TO_PROGRAM_LIMIT / 2 &&
            !(telnet_ && to_network_.size() >= TO_NETWORK_LIMIT))
            events |= POLLIN;
        else
            events |= POLLRDHUP;  // not read meanwhile, but a hang-up still ends the call
        if (!to_network_.empty()) events |= POLLOUT;
        break;
    case ModemState::online_command:
        if (!to_network_.empty()) events |= POLLOUT;
        events |= POLLRDHUP;  // otherwise only the far end hanging up matters now
        break;
    case ModemState::ringing:
        events = POLLRDHUP;  // only the caller hanging up matters now
        break;
    case ModemState::command:
        break;
    }
    if (events != 0) fds[n++] = {socket_fd_, events, 0};
    return n;
}

int64_t VirtualModem::next_event_ms() {
    int64_t next = INT64_MAX;
    switch (state_) {
    case ModemState::dialling:
        next = dial_deadline_;
        break;
    case ModemState::ringing:
        next = next_ring_;
        break;
    case ModemState::data:
        if (pluses_ == 3) next = last_plus_at_ + GUARD_MS;
        break;
    default:
        break;
    }
    if (options_.pace) {
        // The next byte for the program, when the pacer held the last read back (a byte the
        // UART has not yet asked for wakes nobody: its read comes when RBR is free).
        if (program_read_held_ && !to_program_.empty())
            next = std::min(next, to_program_pacer_.next_ready_ms());
        // The program's next byte for the far end, unless the socket's queue is full (then
        // the socket's readiness wakes the thread).
        bool call_up = state_ == ModemState::data || state_ == ModemState::online_command;
        if (call_up && !from_program_.empty() && to_network_.size() < TO_NETWORK_LIMIT)
            next = std::min(next, to_network_pacer_.next_ready_ms());
    }
    return next;
}

bool listen_address_usable(const std::string& address, std::string& reason) {
    std::string host, port;
    if (address.find(':') == std::string::npos || !split_address(address, host, port)) {
        reason = "not host:port with a port from 1 to 65535";
        return false;
    }
    AddressList addresses;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    int error = getaddrinfo(host.c_str(), port.c_str(), &hints, &addresses.list);
    if (error != 0) {
        reason = std::string("host ") + host + ": " + gai_strerror(error);
        return false;
    }
    return true;
}

std::unique_ptr<Line> make_virtual_modem_line(int port) {
    ModemOptions options;
    options.status_port = port;
    if (const char* listen = std::getenv("VIRURI_LISTEN"); listen != nullptr && *listen != '\0')
        options.listen_address = listen;
    if (const char* book = std::getenv("VIRURI_PHONEBOOK"); book != nullptr)
        options.phonebook_path = book;
    if (const char* pace = std::getenv("VIRURI_PACE"); pace != nullptr)
        options.pace = std::strcmp(pace, "1") == 0;
    return std::make_unique<VirtualModem>(std::move(options));
}

}  // namespace pc
