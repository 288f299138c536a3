// Real TCP peers on 127.0.0.1 for the line tests, every wait bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace tcp_peer {

// Gives the line tests both ends of a loopback TCP connection: a listener, a client and helpers
// that send, receive and wait for a close. Sockets are owned by Fd, which can be moved but not
// copied, while the send and read helpers borrow a plain descriptor. A failed accept or connect
// comes back as an Fd holding -1.
inline int bound_socket(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick an unused port; getsockname then reads back which one it was.
    a.sin_port = 0;
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    *port = ntohs(a.sin_port);
    return fd;
}

// A port on which nothing listens (just released).
inline int free_port() {
    int port;
    close(bound_socket(&port));
    return port;
}

// A descriptor closed on destruction.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    // The source is left at -1, so its destructor closes nothing and the descriptor keeps a single
    // owner.
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        // Without this check a self-move would close the descriptor and then lose it.
        if (this != &o) {
            reset();
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

struct Listener {
    Fd fd;
    int port = 0;
    Listener() {
        // Done in the body, after port has had its initial 0, so the number that bound_socket
        // stores is not overwritten.
        fd = Fd(bound_socket(&port));
        listen(fd.fd, 4);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
    // The poll comes first because accept4 on this blocking socket would wait without limit. A
    // timeout gives an empty Fd.
    Fd accept_within(int ms) {
        pollfd p = {fd.fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return Fd();
        return Fd(accept4(fd.fd, nullptr, nullptr, SOCK_CLOEXEC));
    }
};

inline Fd connect_to(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return Fd();
    }
    return Fd(fd);
}

inline void send_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that ends the test
        // program. A send may take only part of the text, hence the loop.
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Reads until `count` bytes came, the peer closed, or `ms` passed.
inline std::string receive(int fd, size_t count, int ms = 3000) {
    std::string got;
    // One deadline for the whole call, so bytes that trickle in do not extend the wait.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) break;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buffer[4096];
        // Asks for a full buffer, not just what is missing, so the result can be longer than
        // count: with count 5 and 8 bytes waiting, all 8 are returned.
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

// True when the peer closed the connection within `ms` (unread data is skipped).
inline bool closed_within(int fd, int ms = 3000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return false;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // An orderly close (0) and an error such as a reset (-1) both count as closed.
        if (n <= 0) return true;
    }
}

}  // namespace tcp_peer
