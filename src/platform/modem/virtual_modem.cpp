// The virtual modem's states and the moves between them.
#include "platform/modem/virtual_modem.h"

#include <poll.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/line/line_status.h"
#include "platform/machine.h"
#include "platform/modem/phonebook.h"

namespace pc {
namespace {

constexpr short HANG_UP_EVENTS = POLLRDHUP | POLLHUP | POLLERR;

static_assert(VirtualModem::GUARD_MS == hayes::accepted_guard_ms(hayes::DEFAULT_GUARD_TIME));

// What the last poll reported for `fd` (0 when it was not polled).
short revents_of(const struct pollfd* ready, int count, int fd) {
    for (int i = 0; i < count; ++i)
        if (ready[i].fd == fd && fd >= 0) return ready[i].revents;
    return 0;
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

}  // namespace

VirtualModem::VirtualModem(ModemOptions options) : options_(std::move(options)) {
    if (!options_.clock) options_.clock = [] { return machine().now_ms(); };
    if (options_.status_port != 0) line_status::post_line(options_.status_port, "virtual modem");
    reset_settings();
}

// The lookups of abandoned dials are joined here; each has ended or ends within the name
// service's own time limit.
VirtualModem::~VirtualModem() = default;

void VirtualModem::status(const std::string& text, bool problem) {
    listening_shown_ = text.rfind("listening on ", 0) == 0;
    if (options_.status_port != 0)
        line_status::post_result(options_.status_port, text.c_str(), problem);
}

void VirtualModem::reset_settings() {
    settings_.reset();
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

void VirtualModem::result(hayes::Result code) { emit(hayes::result_text(code, speed_, settings_)); }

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
    if (far_end_left_) far_end_gone();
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
    while (taken < length) {
        uint8_t byte = data[taken];
        if (state_ == ModemState::data) {
            // A run at a time: as many bytes as the output takes before it backs up.
            if (output_backed_up()) break;  // the UART holds the rest
            const size_t run =
                std::min(length - taken, call_->line.room_before_backed_up(options_.pace));
            data_run(data + taken, run, at);
            taken += run;
            continue;
        }
        ++taken;
        if (state_ == ModemState::dialling) {
            // Any key abandons the dial, as on a Hayes modem.
            hang_up();
            status("NO CARRIER: " + dialled_ + ": no answer before the dial was abandoned", true);
            result(hayes::Result::no_carrier);
        } else {
            command_byte(byte);
        }
    }
    if (state_ == ModemState::data) pass_and_flush(at);
    return taken;
}

bool VirtualModem::output_backed_up() {
    return call_ && call_->line.output_backed_up(options_.pace);
}

void VirtualModem::data_run(const uint8_t* bytes, size_t count, int64_t at) {
    call_->escape.data_run(bytes, count, at, settings_);
    if (options_.pace && call_->line.queued_from_program() == 0)
        to_network_pacer_.waiting_since(at);
    call_->line.from_program(bytes, count, options_.pace);
}

// Moves the program's bytes on towards the far end and sends what the socket takes.
void VirtualModem::pass_and_flush(int64_t t) {
    call_->line.pass_to_network(options_.pace ? &to_network_pacer_ : nullptr, t);
    if (!call_->line.flush()) far_end_gone();
}

// ---- Dialling ------------------------------------------------------------------------------

void VirtualModem::dial(const std::string& number) {
    if (state_ != ModemState::command) {  // a call is up or ringing
        result(hayes::Result::error);
        return;
    }
    std::string phonebook;
    if (!options_.phonebook_path.empty())
        phonebook_load(options_.phonebook_path.c_str(), phonebook);
    DialTarget target = parse_dial_string(without_modifiers_before_telnet(number), phonebook);
    if (target.kind == DialKind::unknown) {  // an unknown number or a malformed address
        dialled_ = number;
        dial_failed(options_.phonebook_path.empty()
                        ? "not an address, and no phonebook (VIRURI_PHONEBOOK)"
                        : "neither an address nor a number in the phonebook");
        return;
    }
    const std::string& host = target.host;
    std::string port = std::to_string(target.port);
    dialled_ = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
    status("dialling " + dialled_);
    state_ = ModemState::dialling;
    reap_lookups();
    dialling_.reset(new Outgoing{Dialling(host, port, now() + settings_.dial_wait_ms()),
                                 target.kind == DialKind::telnet});
    dial_step(dialling_->line.start(unfinished_lookups_.size() < UNFINISHED_LOOKUPS_LIMIT));
}

// Acts on what the dial has come to.
void VirtualModem::dial_step(Dialling::Step step) {
    switch (step) {
    case Dialling::Step::waiting:
        return;
    case Dialling::Step::connected:
        connected(dialling_->line.take_socket(), dialling_->telnet, dialled_);
        return;
    case Dialling::Step::failed:
        dial_failed(dialling_->line.reason());
        return;
    case Dialling::Step::timed_out:
        hang_up();
        dial_failed("no answer in " + std::to_string(settings_.get(hayes::S_DIAL_WAIT)) + " s");
        return;
    }
}

void VirtualModem::dial_failed(const std::string& reason) {
    std::string why = reason;  // may be the dial's own, which ends here
    end_dial();
    state_ = ModemState::command;
    status("NO CARRIER: " + dialled_ + ": " + why, true);
    result(hayes::Result::no_carrier);
}

// The dial's parts go; a lookup the name service has not answered yet is kept until it has.
void VirtualModem::end_dial() {
    if (!dialling_) return;
    if (auto lookup = dialling_->line.release_unfinished_lookup())
        unfinished_lookups_.push_back(std::move(lookup));
    dialling_.reset();
}

void VirtualModem::reap_lookups() {
    auto ended = [](const std::unique_ptr<HostLookup>& lookup) { return lookup->done(); };
    unfinished_lookups_.erase(
        std::remove_if(unfinished_lookups_.begin(), unfinished_lookups_.end(), ended),
        unfinished_lookups_.end());
}

// ---- Calls ---------------------------------------------------------------------------------

void VirtualModem::connected(int fd, bool telnet, const std::string& reached) {
    end_dial();
    ringing_.reset();
    call_.reset(new Call{Connection(fd, telnet), reached, {}});
    state_ = ModemState::data;
    post_carrier();
    call_->escape.restart(now());
    status("CONNECT " + std::to_string(speed_) + ": " + reached);
    result(hayes::Result::connect);
    if (!call_->line.flush()) far_end_gone();  // the far end may be gone already
}

void VirtualModem::answer() {
    if (state_ != ModemState::ringing) {
        result(hayes::Result::no_carrier);
        return;
    }
    int fd = ringing_->fd;
    ringing_->fd = -1;
    connected(fd, false, "call from " + ringing_->caller);  // a caller speaks raw TCP
}

void VirtualModem::hang_up() {
    if (state_ != ModemState::command) status("hung up");
    far_end_left_ = false;
    end_dial();
    ringing_.reset();
    call_.reset();
    state_ = ModemState::command;
    post_carrier();
    scanner_.restart();
}

// On a paced call, what the far end sent before it hung up was still on the line: the carrier
// drops once it has reached the program, or at the latest when the line would have carried it
// all. Meanwhile the call stays up and its socket, which has hung up, is no longer watched.
// Unpaced, the carrier drops at once and what was sent follows it.
void VirtualModem::far_end_gone() {
    if (state_ == ModemState::data && options_.pace && speed_ > 0 && !to_program_.empty()) {
        if (!far_end_left_) {
            const int64_t bits =
                static_cast<int64_t>(to_program_.size()) * LinePacer::BITS_PER_BYTE;
            far_end_left_ = true;
            carrier_ends_at_ = now() + bits * 1000 / speed_ + 1;
        }
        if (now() < carrier_ends_at_) return;
    }
    bool was_call = state_ == ModemState::data || state_ == ModemState::online_command;
    hang_up();
    if (was_call) {
        status("NO CARRIER: the far end hung up");
        result(hayes::Result::no_carrier);
    }
}

void VirtualModem::set_dtr(bool raised) {
    bool dropped = dtr_ && !raised;
    dtr_ = raised;
    if (dropped && (state_ == ModemState::data || state_ == ModemState::online_command ||
                    state_ == ModemState::dialling)) {
        hang_up();
        status("NO CARRIER: hung up (DTR dropped)");
        result(hayes::Result::no_carrier);
    }
    if (options_.status_port != 0) line_status::post_dtr(options_.status_port, raised);
}

bool VirtualModem::carrier() {
    post_carrier();
    return state_ == ModemState::data || state_ == ModemState::online_command;
}

// Carrier comes and goes with the call: the status row tells it when it changes, not only
// when the program next looks at the modem status register.
void VirtualModem::post_carrier() {
    bool present = state_ == ModemState::data || state_ == ModemState::online_command;
    if (options_.status_port != 0) line_status::post_carrier(options_.status_port, present);
}

// ---- Answering -----------------------------------------------------------------------------

bool VirtualModem::start_listening() {
    if (listener_.is_open()) return true;
    const std::string& address = options_.listen_address;
    std::string reason;
    if (!listener_.open(address, reason)) {
        status("cannot listen on " + address + ": " + reason, true);
        return false;
    }
    status("listening on " + address);
    return true;
}

void VirtualModem::stop_listening() {
    if (listener_.is_open() && listening_shown_) status("not listening");
    listener_.close();
}

// Takes the callers waiting on the listener: the first rings while the line is free, the
// others hear BUSY. A ringing caller that has already hung up frees the line first, so that
// callers who connect and drop at once never keep a real one out.
void VirtualModem::accept_incoming() {
    for (int i = 0; i < ACCEPTS_PER_SERVICE; ++i) {
        int fd = listener_.accept();
        if (fd < 0) return;
        if (state_ == ModemState::ringing && peer_hung_up(ringing_->fd)) hang_up();
        if (state_ != ModemState::command) {
            status("BUSY: turned away a caller from " + peer_address(fd));
            turn_away(fd);
            continue;
        }
        ringing_.reset(new Ringing{fd, peer_address(fd), 0, now()});
        state_ = ModemState::ringing;
    }
}

void VirtualModem::ring_step(int64_t t) {
    if (peer_hung_up(ringing_->fd)) {
        std::string caller = ringing_->caller;
        hang_up();  // the caller gave up before the answer: back to waiting
        status("the caller from " + caller + " hung up before the answer");
        return;
    }
    if (t < ringing_->next_ring) return;
    int rings = ++ringing_->rings;
    status("RING " + std::to_string(rings) + ": call from " + ringing_->caller);
    result(hayes::Result::ring);
    ringing_->next_ring = t + RING_INTERVAL_MS;
    uint8_t answer_at = settings_.get(hayes::S_AUTO_ANSWER);
    if (answer_at > 0 && rings >= answer_at) {
        answer();
    } else if (rings >= RING_LIMIT) {
        hang_up();
    }
}

// ---- Serving the line ----------------------------------------------------------------------

void VirtualModem::serve_call(short events, int64_t t) {
    if (far_end_left_) {  // the socket is gone: only its last bytes are left to deliver
        far_end_gone();
        return;
    }
    pass_and_flush(t);  // in online command mode too: what came before the escape goes out
    if (state_ == ModemState::online_command) {
        if ((events & HANG_UP_EVENTS) != 0) far_end_gone();
        return;
    }
    if (state_ != ModemState::data) return;
    if ((events & (POLLIN | HANG_UP_EVENTS)) != 0 &&
        !call_->line.read(events, to_program_, options_.pace ? &to_program_pacer_ : nullptr,
                          now())) {
        far_end_gone();
        return;
    }
    if (call_->escape.due_at(settings_) <= t) {
        call_->escape.restart(t);
        state_ = ModemState::online_command;
        scanner_.restart();
        result(hayes::Result::ok);
    }
}

void VirtualModem::serve(const struct pollfd* ready, int count) {
    int64_t t = now();
    if (!unfinished_lookups_.empty()) reap_lookups();
    short wanted = 0;
    switch (state_) {
    case ModemState::command:
        break;
    case ModemState::dialling:
        dial_step(
            dialling_->line.step(revents_of(ready, count, dialling_->line.poll_fd(wanted)), t));
        break;
    case ModemState::ringing:
        if (revents_of(ready, count, ringing_->fd) & HANG_UP_EVENTS)
            hang_up();  // the caller gave up before the answer: back to waiting
        else if (t >= ringing_->next_ring)
            ring_step(t);
        break;
    case ModemState::data:
    case ModemState::online_command:
        serve_call(revents_of(ready, count, call_->line.fd()), t);
        break;
    }
    // The call's own events first: a call that has just ended leaves the line free for a
    // caller waiting on the listener.
    if (revents_of(ready, count, listener_.fd()) & POLLIN) {
        bool was_ringing = state_ == ModemState::ringing;
        accept_incoming();
        if (!was_ringing && state_ == ModemState::ringing) ring_step(t);
    }
}

int VirtualModem::poll_fds(struct pollfd* fds, int maximum) {
    int n = 0;
    auto add = [&](int fd, short events) {
        if (fd >= 0 && events != 0 && n < maximum) fds[n++] = {fd, events, 0};
    };
    add(listener_.fd(), POLLIN);
    for (const auto& lookup : unfinished_lookups_) add(lookup->ready_fd(), POLLIN);
    short events = 0;
    switch (state_) {
    case ModemState::dialling: {
        int fd = dialling_->line.poll_fd(events);
        add(fd, events);
        break;
    }
    case ModemState::ringing:
        add(ringing_->fd, POLLRDHUP);  // only the caller hanging up matters now
        break;
    case ModemState::data:
    case ModemState::online_command:
        if (far_end_left_) break;  // a socket that hung up would wake every poll
        add(call_->line.fd(),
            call_->line.poll_events(to_program_.size(), state_ == ModemState::online_command));
        break;
    case ModemState::command:
        break;
    }
    return n;
}

int64_t VirtualModem::next_event_ms() {
    int64_t next = INT64_MAX;
    if (state_ == ModemState::dialling) next = dialling_->line.deadline();
    if (state_ == ModemState::ringing) next = ringing_->next_ring;
    if (state_ == ModemState::data)
        next = far_end_left_ ? carrier_ends_at_ : call_->escape.due_at(settings_);
    if (options_.pace) {
        // The next byte for the program, when the pacer held the last read back (a byte the
        // UART has not yet asked for wakes nobody: its read comes when RBR is free).
        if (program_read_held_ && !to_program_.empty())
            next = std::min(next, to_program_pacer_.next_ready_ms());
        // The program's next byte for the far end, unless the socket's queue is full (then
        // the socket's readiness wakes the thread).
        if (call_ && call_->line.queued_from_program() > 0 && !call_->line.network_queue_full())
            next = std::min(next, to_network_pacer_.next_ready_ms());
    }
    return next;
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
