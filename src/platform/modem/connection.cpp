// A call that is up: the socket's two directions and the telnet protocol.
#include "platform/modem/connection.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/modem/call.h"

namespace pc {

Connection::Connection(int fd, bool telnet) : fd_(fd), telnet_(telnet) {
    prepare_call_socket(fd_);
    // The far end's ANSI screen has a type and a size to tell a telnet host.
    const char* terminal = std::getenv("VIRURI_TERMINAL");
    session_.set_terminal_answers(terminal != nullptr && std::strcmp(terminal, "ansi") == 0);
    if (telnet_) {  // our opening requests go first
        session_.start(encoded_);
        to_network_.insert(to_network_.end(), encoded_.begin(), encoded_.end());
    }
}

Connection::~Connection() { close_fd(fd_); }

// Once full, the output stays backed up until half of it has gone, so that it is refilled in
// large pieces rather than a few bytes at a time as the socket drains. A paced line holds
// only a few dozen of the program's bytes, as a modem's buffer does, so that the program
// itself feels the line's speed.
bool Connection::output_backed_up(bool paced) {
    size_t queued = from_program_.size() + (paced ? 0 : to_network_.size());
    size_t limit = paced ? PACED_OUTPUT_LIMIT : TO_NETWORK_LIMIT;
    if (queued >= limit) network_full_ = true;
    if (queued <= limit / 2) network_full_ = false;
    return network_full_;
}

size_t Connection::room_before_backed_up(bool paced) const {
    size_t queued = from_program_.size() + (paced ? 0 : to_network_.size());
    size_t limit = paced ? PACED_OUTPUT_LIMIT : TO_NETWORK_LIMIT;
    return queued < limit ? limit - queued : 1;
}

void Connection::from_program(const uint8_t* bytes, size_t count, bool paced) {
    if (!paced && !telnet_ && from_program_.empty() && to_network_.empty()) {
        ssize_t sent = send(fd_, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        // A failure is found again by the next flush, which reports the far end gone.
        size_t done = sent > 0 ? static_cast<size_t>(sent) : 0;
        to_network_.insert(to_network_.end(), bytes + done, bytes + count);
        return;
    }
    from_program_.insert(from_program_.end(), bytes, bytes + count);
}

void Connection::pass_to_network(LinePacer* pacer, int64_t now) {
    size_t n = from_program_.size();
    if (pacer) n = std::min(n, pacer->allowance(now));
    if (network_queue_full()) n = 0;  // the far end must take some first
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
        if (pacer) pacer->consumed(k, now);
        n -= k;
    }
}

bool Connection::flush() {
    while (!to_network_.empty()) {
        uint8_t chunk[4096];
        size_t n = std::min(to_network_.size(), sizeof chunk);
        std::copy(to_network_.begin(), to_network_.begin() + static_cast<long>(n), chunk);
        ssize_t sent = send(fd_, chunk, n, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            to_network_.erase(to_network_.begin(), to_network_.begin() + sent);
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return true;
        } else {
            return false;
        }
    }
    return true;
}

// What the socket holds fills the room there is. A read that filled its whole room may have
// left more behind and is followed by another; one that came back short has emptied the
// socket, so the rest waits for the next poll.
//
// The socket is read again only once half the program's room is free, so that the line is
// read in large pieces and not a byte at a time as the program takes them. A far end that
// hangs up meanwhile ends the call at once: what the modem holds stays for the program to
// read, the rest of what the caller sent goes with the call, and the line is free for the next
// caller. On a telnet call the decoder's answers need room too: the host's bytes wait while
// its own side of the call is not read (a peer flooding requests it never reads the answers).
bool Connection::read(short events, std::deque<uint8_t>& to_program, LinePacer* pacer,
                      int64_t now) {
    auto blocked = [&] { return telnet_ && network_queue_full(); };
    // Not read now: the poll that asked for the hang-up alone has answered it.
    if (to_program.size() > TO_PROGRAM_LIMIT / 2 || blocked())
        return (events & (POLLRDHUP | POLLHUP | POLLERR)) == 0;
    bool answered = false;
    bool more = true;
    while (more && to_program.size() < TO_PROGRAM_LIMIT && !blocked()) {
        uint8_t chunk[4096];
        size_t room = std::min(TO_PROGRAM_LIMIT - to_program.size(), sizeof chunk);
        ssize_t got = recv(fd_, chunk, room, MSG_DONTWAIT);
        more = got == static_cast<ssize_t>(room);
        if (got > 0 && pacer && to_program.empty()) pacer->waiting_since(now);
        if (got > 0) {
            if (telnet_) {  // never more data and answers than bytes read
                decoded_.clear();
                answers_.clear();
                session_.from_network(chunk, static_cast<size_t>(got), decoded_, answers_);
                to_program.insert(to_program.end(), decoded_.begin(), decoded_.end());
                to_network_.insert(to_network_.end(), answers_.begin(), answers_.end());
                answered = answered || !answers_.empty();
            } else {
                to_program.insert(to_program.end(), chunk, chunk + got);
            }
        } else if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            // Another reader took it first; nothing is lost.
        } else {
            return false;
        }
    }
    return answered ? flush() : true;
}

short Connection::poll_events(size_t to_program, bool online_command) const {
    short events = to_network_.empty() ? 0 : POLLOUT;
    if (!online_command && to_program <= TO_PROGRAM_LIMIT / 2 && !(telnet_ && network_queue_full()))
        events |= POLLIN;
    else
        events |= POLLRDHUP;  // not read meanwhile, but a hang-up still ends the call
    return events;
}

}  // namespace pc
