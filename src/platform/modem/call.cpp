// The virtual modem's telephone line: TCP sockets, the host lookup, the listener.
#include "platform/modem/call.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <system_error>

#include "platform/modem/phonebook.h"

namespace pc {
namespace {

constexpr int DEFAULT_PORT = 23;
constexpr char BUSY_TEXT[] = "BUSY\r\n";  // what a caller hears while the line is taken
// Callers beyond the one call are taken from the queue to be told BUSY, so the queue is as
// long as the system allows: a caller that finds it full may be left connected on its side
// (the kernel drops its handshake's last step) while the modem never hears of it.
constexpr int LISTEN_BACKLOG = SOMAXCONN;

// The addresses of `host` and `port` for a TCP connection, nullptr when there are none.
addrinfo* addresses_of(const std::string& host, const std::string& port, int flags) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return nullptr;
    return list;
}

struct AddressList {
    addrinfo* list = nullptr;
    ~AddressList() {
        if (list) freeaddrinfo(list);
    }
};

}  // namespace

void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

bool split_address(const std::string& address, std::string& host, std::string& port) {
    int number = 0;
    if (!parse_address(address, DEFAULT_PORT, host, number)) return false;
    port = std::to_string(number);
    return true;
}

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

bool peer_hung_up(int fd) {
    struct pollfd p = {fd, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// What the caller sent is read before the close, so that the close is an orderly one and the
// caller gets to read the BUSY.
void turn_away(int fd) {
    if (send(fd, BUSY_TEXT, sizeof BUSY_TEXT - 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
        // The caller has gone already; there is nobody to tell.
    }
    shutdown(fd, SHUT_WR);
    uint8_t discarded[512];
    for (int i = 0; i < 8 && recv(fd, discarded, sizeof discarded, MSG_DONTWAIT) > 0; ++i) {
    }
    close(fd);
}

void prepare_call_socket(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// ---- The host lookup ------------------------------------------------------------------------

HostLookup::HostLookup(const std::string& host, const std::string& port)
    : ready_fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (ready_fd_ < 0) {
        failure_ = std::string("no descriptor for the name lookup: ") + std::strerror(errno);
        return;
    }
    try {
        thread_ = std::thread([this, host, port] {
            list_ = addresses_of(host, port, 0);
            done_.store(true, std::memory_order_release);
            uint64_t one = 1;
            if (write(ready_fd_, &one, sizeof one) < 0) {
                // The counter cannot overflow with one write; nothing to do.
            }
        });
    } catch (const std::system_error& e) {
        failure_ = std::string("no thread for the name lookup: ") + e.what();
    }
}

HostLookup::~HostLookup() {
    if (thread_.joinable()) thread_.join();
    if (list_) freeaddrinfo(list_);
    if (ready_fd_ >= 0) close(ready_fd_);
}

// ---- Dialling -------------------------------------------------------------------------------

Dialling::Dialling(std::string host, std::string port, int64_t deadline)
    : host_(std::move(host)), port_(std::move(port)), deadline_(deadline) {}

Dialling::~Dialling() {
    close_fd(fd_);
    if (numeric_) freeaddrinfo(numeric_);
}

Dialling::Step Dialling::start(bool may_look_up) {
    numeric_ = addresses_of(host_, port_, AI_NUMERICHOST | AI_NUMERICSERV);
    if (numeric_ != nullptr) return connect_from(numeric_);
    if (!may_look_up) {
        reason_ = "the name service has not yet answered for earlier dials";
        return Step::failed;
    }
    lookup_ = std::make_unique<HostLookup>(host_, port_);  // a host name: looked up meanwhile
    if (!lookup_->failure().empty()) {
        reason_ = lookup_->failure();
        lookup_.reset();
        return Step::failed;
    }
    return Step::waiting;
}

// Tries the addresses from `address` on until one connects or is on its way.
Dialling::Step Dialling::connect_from(const addrinfo* address) {
    int error = EHOSTUNREACH;  // no address to try
    for (const addrinfo* a = address; a != nullptr; a = a->ai_next) {
        int fd =
            socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            fd_ = fd;
            return Step::connected;
        }
        if (errno == EINPROGRESS) {
            fd_ = fd;  // completes in step()
            next_address_ = a->ai_next;
            return Step::waiting;
        }
        error = errno;
        close(fd);
    }
    return fail(error);
}

Dialling::Step Dialling::fail(int error) {
    next_address_ = nullptr;
    reason_ = std::strerror(error);
    return Step::failed;
}

Dialling::Step Dialling::step(short revents, int64_t now) {
    if (fd_ < 0 && lookup_) {
        if (!lookup_->done()) return now >= deadline_ ? Step::timed_out : Step::waiting;
        if (lookup_->addresses() == nullptr) {
            reason_ = "host not found";
            return Step::failed;
        }
        return connect_from(lookup_->addresses());
    }
    if (fd_ >= 0 && (revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
        int error = 0;
        socklen_t size = sizeof error;
        getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size);
        if (error == 0) return Step::connected;
        close_fd(fd_);
        if (next_address_ != nullptr) return connect_from(next_address_);  // IPv4 after IPv6...
        return fail(error);
    }
    return now >= deadline_ ? Step::timed_out : Step::waiting;
}

int Dialling::poll_fd(short& events) const {
    events = POLLOUT;
    if (fd_ >= 0) return fd_;
    events = POLLIN;
    return lookup_ ? lookup_->ready_fd() : -1;
}

int Dialling::take_socket() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

std::unique_ptr<HostLookup> Dialling::release_unfinished_lookup() {
    if (lookup_ && !lookup_->done()) return std::move(lookup_);
    return nullptr;
}

// ---- The listener ---------------------------------------------------------------------------

bool Listener::open(const std::string& address, std::string& reason) {
    if (fd_ >= 0) return true;
    std::string host, port;
    AddressList addresses;
    if (split_address(address, host, port)) addresses.list = addresses_of(host, port, AI_PASSIVE);
    if (addresses.list == nullptr) {
        reason = "not a usable host:port";
        return false;
    }
    int error = 0;
    for (addrinfo* a = addresses.list; a != nullptr; a = a->ai_next) {
        int fd =
            socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, LISTEN_BACKLOG) == 0) {
            fd_ = fd;
            return true;
        }
        error = errno;
        ::close(fd);
    }
    reason = std::strerror(error != 0 ? error : errno);
    return false;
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

void Listener::close() { close_fd(fd_); }

int Listener::accept() {
    if (fd_ < 0) return -1;
    return accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
}

}  // namespace pc
