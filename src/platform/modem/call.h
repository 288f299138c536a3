// The telephone line of the virtual modem, which is TCP: dialling out (the host name looked
// up, the host's addresses tried in turn), listening for callers, and turning callers away
// with "BUSY". Nothing here blocks; the modem (virtual_modem.h) decides what happens when.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct addrinfo;

namespace pc {

// A host-name lookup on a thread of its own, so that whoever serves the line never waits for
// the name service. The thread is joined when the lookup is destroyed; a lookup that may not
// have ended yet (done() false) is therefore kept by its owner until it has.
class HostLookup {
public:
    HostLookup(const std::string& host, const std::string& port);
    ~HostLookup();
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    // Why the lookup could not start (no descriptor or no thread for it), "" when it runs;
    // one that did not start never ends.
    const std::string& failure() const { return failure_; }
    // Readable once the lookup has ended.
    int ready_fd() const { return ready_fd_; }
    bool done() const { return done_.load(std::memory_order_acquire); }
    // The addresses found, once done(); nullptr when the name is unknown. The lookup keeps them.
    const addrinfo* addresses() const { return done() ? list_ : nullptr; }

private:
    int ready_fd_ = -1;
    std::atomic<bool> done_{false};
    addrinfo* list_ = nullptr;  // written by the thread before done_
    std::string failure_;
    std::thread thread_;
};

// A dial in progress: the lookup of the host's name, then the connection to each of its
// addresses in turn until one answers. It owns both, and the socket once connected, until the
// modem takes it.
class Dialling {
public:
    enum class Step { waiting, connected, failed, timed_out };

    Dialling(std::string host, std::string port, int64_t deadline);
    ~Dialling();
    Dialling(const Dialling&) = delete;
    Dialling& operator=(const Dialling&) = delete;

    // Connects at once to a numeric address, or starts the lookup of a host name (should
    // `may_look_up` allow another lookup; failed otherwise).
    Step start(bool may_look_up);
    // Goes on with the dial: `revents` is what the last poll reported for poll_fd().
    Step step(short revents, int64_t now);
    // The descriptor to watch and what for: the lookup's until it ends, then the socket's.
    int poll_fd(short& events) const;
    int64_t deadline() const { return deadline_; }
    // Why the dial failed (Step::failed).
    const std::string& reason() const { return reason_; }
    // The connected socket (Step::connected), which the caller now owns.
    int take_socket();
    // The lookup, should it not have ended yet, for the caller to keep until it has.
    std::unique_ptr<HostLookup> release_unfinished_lookup();

private:
    Step connect_from(const addrinfo* address);
    Step fail(int error);

    std::string host_, port_;
    int64_t deadline_;
    addrinfo* numeric_ = nullptr;  // a numeric address's own list
    std::unique_ptr<HostLookup> lookup_;
    const addrinfo* next_address_ = nullptr;  // within numeric_ or lookup_'s addresses
    int fd_ = -1;                             // connecting, or connected
    std::string reason_;
};

// The socket that ATS0=n listens on for callers.
class Listener {
public:
    ~Listener() { close(); }
    // Listens on `address` ("host:port" as the phonebook writes one). False with the reason.
    bool open(const std::string& address, std::string& reason);
    void close();
    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // A caller waiting to be taken, or -1.
    int accept();

private:
    int fd_ = -1;
};

// Whether `address` ("host:port") can be listened on as VIRURI_LISTEN gives it: a host that
// resolves and a port from 1 to 65535. False with the reason in `reason`.
bool listen_address_usable(const std::string& address, std::string& reason);
// Splits an address as the phonebook writes one: "host:port", "[v6]:port", or a host alone
// (port 23). False when it is malformed or the port is not a number from 1 to 65535.
bool split_address(const std::string& address, std::string& host, std::string& port);
// The numeric "host:port" of a connected socket's far end; "" when it cannot be told.
std::string peer_address(int fd);
// Whether the far end of `fd` has hung up (or the socket failed), without waiting.
bool peer_hung_up(int fd);
// A caller while the line is taken: told "BUSY" and let go.
void turn_away(int fd);
// A connected call's socket: non-blocking, no delay for small writes.
void prepare_call_socket(int fd);
void close_fd(int& fd);

}  // namespace pc
