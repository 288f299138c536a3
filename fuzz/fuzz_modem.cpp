// Any bytes from the program and from the far end, with any timing, into the virtual modem in
// command and data mode: its output to the program stays within its limit, carrier follows the
// call, and afterwards the modem always comes back to its reset state (DTR dropped and raised,
// "ATZ"), answering "AT" with "OK".
//
// The modem is a real one on loopback TCP: it listens on a port of this process's choosing,
// and the far end is a socket of ours. It never dials: while no call is up, the letter D is
// taken out of the program's bytes, so no input makes it look up a host or connect anywhere.
//
// The input: a first byte (bit 0: begin with a call already answered), then operations, each a
// byte whose low three bits choose what happens and whose high five bits are its argument n:
//   0-2  the next n+1 bytes from the program       3  the clock moves on n tenths of a second
//   4    the next n+1 bytes from the far end       5  the program reads up to 16n+1 bytes
//   6    DTR raised (n odd) or dropped             7  the far end hangs up (n odd) or calls
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/modem/virtual_modem.h"

namespace {

int64_t clock_ms = 0;

// A loopback port of this process for the modem to listen on. A socket stays bound to it
// (with SO_REUSEADDR, never listening) for the whole run, so that no other process is given
// the port while the modem is not listening, and a call made then is refused at once.
uint16_t listen_port() {
    static const uint16_t port = [] {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            __builtin_trap();
        return ntohs(address.sin_port);  // the descriptor stays open until the process ends
    }();
    return port;
}

// The far end: one caller at a time.
struct FarEnd {
    int fd = -1;
    ~FarEnd() { hang_up(); }

    void call() {
        hang_up();
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(listen_port());
        // Refused when the modem is not listening: then there is no caller.
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            hang_up();
    }
    void hang_up() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    void send_bytes(const uint8_t* data, size_t length) {
        if (fd >= 0) (void)send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    // What the modem sent on: read and dropped, so the socket buffers never fill.
    void drain() {
        uint8_t buffer[4096];
        while (fd >= 0 && recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
    }
};

bool call_up(const pc::VirtualModem& modem) {
    return modem.state() == pc::ModemState::data || modem.state() == pc::ModemState::online_command;
}

void check_carrier(pc::VirtualModem& modem) {
    if (modem.carrier() != call_up(modem)) __builtin_trap();
}

void service(pc::VirtualModem& modem) {
    modem.service();
    check_carrier(modem);
}

// Bytes from the program; without a call, D is dropped so that nothing is dialled.
void from_program(pc::VirtualModem& modem, const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const uint8_t byte = data[i];
        if (modem.state() != pc::ModemState::data && (byte == 'D' || byte == 'd')) continue;
        (void)modem.write(&byte, 1);
    }
    check_carrier(modem);
}

std::string read_output(pc::VirtualModem& modem, size_t maximum) {
    std::vector<uint8_t> buffer(maximum + 16, 0xEE);
    const size_t got = modem.read(buffer.data(), maximum);
    if (got > maximum) __builtin_trap();
    for (size_t i = maximum; i < buffer.size(); ++i)
        if (buffer[i] != 0xEE) __builtin_trap();
    return std::string(buffer.begin(), buffer.begin() + static_cast<long>(got));
}

std::string read_all_output(pc::VirtualModem& modem) {
    std::string all;
    for (;;) {
        const std::string part = read_output(modem, 512);
        if (part.empty()) break;
        all += part;
        if (all.size() > pc::VirtualModem::TO_PROGRAM_LIMIT) __builtin_trap();
    }
    return all;
}

void advance(pc::VirtualModem& modem, FarEnd& far_end, int64_t milliseconds) {
    const int64_t end = clock_ms + milliseconds;
    while (clock_ms < end) {
        clock_ms = std::min(end, clock_ms + 500);
        service(modem);
        far_end.drain();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    clock_ms = 1000000;
    pc::ModemOptions options;
    options.listen_address = "127.0.0.1:" + std::to_string(listen_port());
    options.clock = [] { return clock_ms; };
    pc::VirtualModem modem(options);
    modem.set_speed(1200);
    modem.set_dtr(true);
    FarEnd far_end;

    if (data[0] & 1) {  // a call answered at the first ring
        const std::string listen = "ATS0=1\r";
        from_program(modem, reinterpret_cast<const uint8_t*>(listen.data()), listen.size());
        far_end.call();
        service(modem);
        if (far_end.fd >= 0 && modem.state() != pc::ModemState::data) __builtin_trap();
        (void)read_all_output(modem);
    }

    size_t pos = 1;
    while (pos < size) {
        const uint8_t op = data[pos] & 7;
        const unsigned n = data[pos] >> 3;
        ++pos;
        const size_t length = std::min<size_t>(n + 1, size - pos);
        switch (op) {
        case 0:
        case 1:
        case 2:
            from_program(modem, data + pos, length);
            pos += length;
            break;
        case 3:
            advance(modem, far_end, n * int64_t{100});
            break;
        case 4:
            far_end.send_bytes(data + pos, length);
            pos += length;
            service(modem);
            break;
        case 5:
            (void)read_output(modem, n * 16 + 1);
            break;
        case 6:
            modem.set_dtr(n & 1);
            check_carrier(modem);
            break;
        case 7:
            if (n & 1)
                far_end.hang_up();
            else
                far_end.call();
            service(modem);
            break;
        }
        far_end.drain();
    }

    // Back to the reset state: a ringing call is answered or dropped, DTR hangs up a call,
    // ATZ resets the settings, and then AT answers OK with echo and verbose results.
    // A command line left open is ended first, with the line end S3 sets (it may answer a
    // ringing call). The reset below is typed with the usual line end and backspace; an
    // input that set S3 or S5 to anything else is checked for all but the reset state.
    advance(modem, far_end,
            (pc::VirtualModem::RING_LIMIT + 2) * pc::VirtualModem::RING_INTERVAL_MS);
    const char open_line_end = static_cast<char>(modem.s_register(pc::hayes::S_END_OF_LINE));
    from_program(modem, reinterpret_cast<const uint8_t*>(&open_line_end), 1);
    const bool resettable = modem.s_register(pc::hayes::S_END_OF_LINE) == '\r' &&
                            modem.s_register(pc::hayes::S_BACKSPACE) == '\b';
    modem.set_dtr(true);  // DTR may be low already: a drop is a fall from high
    modem.set_dtr(false);
    modem.set_dtr(true);
    check_carrier(modem);
    if (call_up(modem)) __builtin_trap();
    if (!resettable) return 0;
    const std::string reset = "ATZ\r";
    from_program(modem, reinterpret_cast<const uint8_t*>(reset.data()), reset.size());
    (void)read_all_output(modem);
    const std::string at = "AT\r";
    from_program(modem, reinterpret_cast<const uint8_t*>(at.data()), at.size());
    if (read_all_output(modem) != "AT\r\r\nOK\r\n") __builtin_trap();
    if (modem.state() != pc::ModemState::command || modem.listening()) __builtin_trap();
    return 0;
}
