// Throughput of the serial line through the driver over TCP loopback, and the wake-up latency
// from a byte's arrival at the modem's socket to com_getc_wait returning it.
//
// The machine here serves the line at its idle points and sleeps at a quiet clock read as the
// Linux machine does (in one poll on the line, for at most 10 ms), so the latency is that of
// the main flow woken by the line's own descriptor.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../tests/platform/tcp_peer.h"
#include "../tests/platform/threaded_machine.h"
#include "platform/modem/virtual_modem.h"
#include "serial/com.h"
#include "serial/line_io.h"

namespace {

using Clock = std::chrono::steady_clock;

class SleepingMachine : public ThreadedMachine {
public:
    explicit SleepingMachine(std::function<std::unique_ptr<pc::Line>(int)> opener)
        : ThreadedMachine(std::move(opener)) {
        clock_sleep_ms = 10;
    }
};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    size_t total = argc > 1 ? std::stoul(argv[1]) : (8u << 20);
    int rounds = argc > 2 ? std::stoi(argv[2]) : 1000;

    tcp_peer::Listener far;
    SleepingMachine machine([](int) {
        pc::ModemOptions options;
        options.listen_address = "127.0.0.1:" + std::to_string(tcp_peer::free_port());
        return std::unique_ptr<pc::Line>(new pc::VirtualModem(options));
    });
    com_select_port(1);
    com_set_line(0x03);
    com_set_speed(15);
    std::string dial = "ATDT" + far.address() + "\r";
    com_write(reinterpret_cast<const uint8_t*>(dial.data()), static_cast<int>(dial.size()));
    pc::hw::serial_poll();
    tcp_peer::Fd peer = far.accept_within(5000);
    for (int i = 0; i < 100 && com_carrier() == 0; ++i) machine.idle(50);
    if (peer.fd < 0 || com_carrier() == 0) {
        std::fprintf(stderr, "no connection\n");
        return 1;
    }
    std::string said;
    for (int b; said.find("CONNECT 9600\r\n") == std::string::npos && (b = com_getc_wait(5)) != -1;)
        said.push_back(static_cast<char>(b));

    // Far end to program, read as the terminal does: com_read in pieces.
    std::string data(total, 'x');
    for (size_t i = 0; i < total; ++i) data[i] = static_cast<char>(i * 31 + (i >> 9));
    auto start = Clock::now();
    std::thread sender([&] { tcp_peer::send_all(peer.fd, data); });
    size_t got = 0, wrong = 0;
    uint8_t buffer[40];
    while (got < total) {
        int n = com_read(buffer, sizeof buffer);
        if (n == 0) {  // nothing waiting: wait for the next byte as the transfers do
            int b = com_getc_wait(5);
            if (b == -1) break;
            buffer[0] = static_cast<uint8_t>(b);
            n = 1;
        }
        for (int i = 0; i < n; ++i) wrong += buffer[i] != static_cast<uint8_t>(data[got + i]);
        got += static_cast<size_t>(n);
    }
    double in_seconds = seconds_since(start);
    sender.join();

    // Program to far end, written with com_write in 128-byte blocks.
    start = Clock::now();
    std::thread receiver([&] { tcp_peer::receive(peer.fd, total, 60000); });
    for (size_t sent = 0; sent < total; sent += 128)
        com_write(reinterpret_cast<const uint8_t*>(data.data() + sent),
                  static_cast<int>(std::min<size_t>(128, total - sent)));
    pc::hw::serial_poll();
    receiver.join();
    double out_seconds = seconds_since(start);

    // Wake-up latency: the far end sends one byte; the main flow waits for it in com_getc_wait
    // and answers; the far end waits for the answer, then pauses before the next round.
    std::vector<double> latencies;
    for (int r = 0; r < rounds; ++r) {
        Clock::time_point sent_at;
        std::thread ping([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(500 + (r * 7919) % 3000));
            sent_at = Clock::now();
            tcp_peer::send_all(peer.fd, "p");
        });
        int b = com_getc_wait(5);
        auto arrived = Clock::now();
        ping.join();
        if (b == -1) break;
        latencies.push_back(std::chrono::duration<double, std::micro>(arrived - sent_at).count());
    }
    // The reference: the same rounds over a plain TCP loopback connection, the main flow
    // blocked in poll(2) on its end (at most 10 ms at a time, as ours), then recv(2).
    std::vector<double> plain;
    {
        tcp_peer::Listener reference;
        tcp_peer::Fd near_end = tcp_peer::connect_to(reference.port);
        tcp_peer::Fd far_end = reference.accept_within(5000);
        int one = 1;
        setsockopt(far_end.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int pair[2] = {near_end.fd, far_end.fd};
        if (pair[0] < 0 || pair[1] < 0) return 1;
        for (int r = 0; r < rounds; ++r) {
            Clock::time_point sent_at;
            std::thread ping([&] {
                std::this_thread::sleep_for(std::chrono::microseconds(500 + (r * 7919) % 3000));
                sent_at = Clock::now();
                if (send(pair[1], "p", 1, 0) != 1) std::abort();
            });
            char c;
            for (;;) {
                pollfd p = {pair[0], POLLIN, 0};
                if (poll(&p, 1, 10) > 0 && recv(pair[0], &c, 1, 0) == 1) break;
            }
            auto arrived = Clock::now();
            ping.join();
            plain.push_back(std::chrono::duration<double, std::micro>(arrived - sent_at).count());
        }
    }
    std::sort(latencies.begin(), latencies.end());
    std::sort(plain.begin(), plain.end());
    auto pct_of = [](const std::vector<double>& v, double p) {
        return v.empty() ? 0.0 : v[std::min(v.size() - 1, size_t(p * v.size()))];
    };
    auto pct = [&](double p) { return pct_of(latencies, p); };
    std::printf("received %zu bytes in %.3f s: %.0f bytes/s (%zu wrong)\n", got, in_seconds,
                got / in_seconds, wrong);
    std::printf("sent %zu bytes in %.3f s: %.0f bytes/s\n", total, out_seconds,
                total / out_seconds);
    std::printf("wake-up latency over %zu rounds: median %.0f us, p99 %.0f us\n", latencies.size(),
                pct(0.5), pct(0.99));
    std::printf("  reference, a plain thread pair over a socket: median %.0f us, p99 %.0f us\n",
                pct_of(plain, 0.5), pct_of(plain, 0.99));
    return 0;
}
