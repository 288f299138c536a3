// The receive path: a fast sender on a pty, a main flow that reads slowly and is busy in
// between, away from its idle points for longer than the line keeper's watch, so that the
// line is served now by the main flow and now by the keeper, and both at once when the main
// flow comes back. Built with -DVIRURI_TSAN=ON this is the race check of the line's service:
//   cmake -B build-tsan -DVIRURI_TSAN=ON && cmake --build build-tsan --target platform_tests
//   ./build-tsan/tests/platform_tests --gtest_filter='LineService*'
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_files.h"
#include "platform/line/line.h"
#include "platform/line/line_record.h"
#include "platform/modem/virtual_modem.h"
#include "serial/com.h"
#include "serial/line_io.h"
#include "shell/program.h"
#include "tcp_peer.h"
#include "temp_dir.h"
#include "threaded_machine.h"

namespace {

// The byte stream both ends compute: position-dependent, so a lost, doubled or reordered
// byte shows at once.
uint8_t stream_byte(uint64_t i) {
    uint64_t x = i * 0x9E3779B97F4A7C15ull;
    return static_cast<uint8_t>((x >> 56) ^ (i >> 8));
}

struct Pty {
    int master = -1;
    std::string slave;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave = ptsname(master);
    }
    ~Pty() {
        if (master >= 0) close(master);
    }
};

// The far end of the pty: writes `total` bytes of the stream as fast as the pty takes them,
// on a thread of its own, until done or stopped.
class FastSender {
public:
    FastSender(int fd, uint64_t total) : thread_([this, fd, total] { run(fd, total); }) {}
    ~FastSender() {
        stop_ = true;
        thread_.join();
    }
    uint64_t sent() const { return sent_.load(); }

private:
    void run(int fd, uint64_t total) {
        std::vector<uint8_t> chunk(4096);
        while (sent_ < total && !stop_) {
            size_t n = 0;
            for (; n < chunk.size() && sent_ + n < total; ++n) chunk[n] = stream_byte(sent_ + n);
            pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            ssize_t w = write(fd, chunk.data(), n);
            if (w > 0) sent_ += static_cast<uint64_t>(w);
        }
    }
    std::atomic<uint64_t> sent_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

void apply_com1(uint8_t speed_index) {
    program_reset();
    com_select_port(1);
    com_set_line(0x03);
    com_set_speed(speed_index);
}

// COM1 of a threaded machine on a pty whose far end a fast sender floods with `total` bytes.
struct FloodedPort {
    explicit FloodedPort(uint64_t total)
        : machine([this](int) { return pc::make_serial_device_line(pty.slave); }) {
        apply_com1(15);
        sender = std::make_unique<FastSender>(pty.master, total);
    }
    Pty pty;
    ThreadedMachine machine;
    std::unique_ptr<FastSender> sender;  // stops first, before the machine and the pty
};

TEST(LineService, FastSenderSlowReaderLosesNothing) {
    constexpr uint64_t TOTAL = 3u << 20;  // 3 MiB
    FloodedPort port(TOTAL);
    ASSERT_FALSE(port.pty.slave.empty());
    ThreadedMachine& machine = port.machine;

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    uint64_t got = 0;
    bool ring_was_full = false;
    uint64_t first_wrong = UINT64_MAX;
    uint64_t rounds = 0;
    while (got < TOTAL && std::chrono::steady_clock::now() < deadline) {
        if (ring_buffer.count.load() == RING_SIZE) ring_was_full = true;
        // Slowly: a few bytes per round, and only once the buffer has filled up at first.
        if (!ring_was_full) {
            machine.idle(100);
            continue;
        }
        int taken = 0;
        for (int b; taken < 64 && (b = com_getc()) != -1; ++taken, ++got) {
            if (first_wrong == UINT64_MAX && b != stream_byte(got)) first_wrong = got;
        }
        if (++rounds % 512 == 0) {
            // Busy without an idle point (a long disk write): the keeper serves the line.
            auto busy_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
            while (std::chrono::steady_clock::now() < busy_until) {
            }
        }
        if (taken == 0)
            machine.idle(100);
        else if (rounds % 3 == 0)
            machine.idle(0);
        else
            pc::hw::serial_poll();
    }
    EXPECT_TRUE(ring_was_full);
    EXPECT_EQ(got, TOTAL);
    EXPECT_EQ(first_wrong, UINT64_MAX) << "first wrong byte at " << first_wrong;
}

TEST(LineService, FloodWhileTheMainFlowIsAwayIsKeptWhole) {
    constexpr uint64_t TOTAL = 4u << 20;  // 4 MiB
    FloodedPort port(TOTAL);
    ASSERT_FALSE(port.pty.slave.empty());
    ThreadedMachine& machine = port.machine;

    // Away, as in the command shell: the keeper fills the ring buffer, then the line waits.
    pc::hw::serial_main_flow_away(true);
    auto away_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < away_until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(ring_buffer.count.load(), RING_SIZE);  // the keeper filled it meanwhile
    EXPECT_LT(port.sender->sent(), TOTAL);           // and the rest waited in the line
    pc::hw::serial_main_flow_away(false);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    uint64_t got = 0;
    uint64_t first_wrong = UINT64_MAX;
    while (got < TOTAL && std::chrono::steady_clock::now() < deadline) {
        int taken = 0;
        for (int b; (b = com_getc()) != -1; ++taken, ++got)
            if (first_wrong == UINT64_MAX && b != stream_byte(got)) first_wrong = got;
        if (taken == 0) machine.idle(100);
    }
    EXPECT_EQ(got, TOTAL);
    EXPECT_EQ(first_wrong, UINT64_MAX) << "first wrong byte at " << first_wrong;
}

// With the trace open, the line's runs are traced by whichever side serves it: the keeper while
// the main flow is away, the main flow afterwards. Every byte is read once and traced once.
TEST(LineService, TracedFloodAcrossBothServersIsKeptWholeAndTracedOnce) {
    TempDir dir("trace");
    const std::string trace = (dir.path() / "line.trace").string();
    std::string reason;
    ASSERT_TRUE(pc::line_record::open_trace(trace.c_str(), reason)) << reason;
    constexpr uint64_t TOTAL = 256u << 10;
    uint64_t got = 0;
    {
        FloodedPort port(TOTAL);
        ASSERT_FALSE(port.pty.slave.empty());
        pc::hw::serial_main_flow_away(true);
        auto away_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < away_until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pc::hw::serial_main_flow_away(false);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (got < TOTAL && std::chrono::steady_clock::now() < deadline) {
            int taken = 0;
            for (int b; (b = com_getc()) != -1; ++taken, ++got) {
            }
            if (taken == 0) port.machine.idle(100);
        }
    }
    pc::line_record::reset();
    EXPECT_EQ(got, TOTAL);
    const std::string text = read_host(trace);
    uint64_t traced = 0;
    for (size_t at = text.find(" received "); at != std::string::npos;
         at = text.find(" received ", at + 1))
        traced += std::stoull(text.substr(at + 10));
    EXPECT_EQ(traced, TOTAL);
}

TEST(LineService, DriverDialsTheVirtualModemAndTakesAFlood) {
    tcp_peer::Listener far;
    ThreadedMachine machine([](int) {
        pc::ModemOptions options;
        options.listen_address = "127.0.0.1:" + std::to_string(tcp_peer::free_port());
        return std::unique_ptr<pc::Line>(new pc::VirtualModem(options));
    });
    apply_com1(15);
    std::string dial = "ATDT" + far.address() + "\r";
    EXPECT_EQ(
        com_write(reinterpret_cast<const uint8_t*>(dial.data()), static_cast<int>(dial.size())),
        static_cast<int>(dial.size()));
    pc::hw::serial_poll();
    tcp_peer::Fd peer = far.accept_within(5000);
    ASSERT_GE(peer.fd, 0);
    for (int i = 0; i < 50 && com_carrier() == 0; ++i) machine.idle(100);
    ASSERT_EQ(com_carrier(), 0x80);
    std::string said;  // the echo and the result, up to the end of "CONNECT 9600"
    for (int b; said.find("CONNECT 9600\r\n") == std::string::npos && (b = com_getc_wait(5)) != -1;)
        said.push_back(static_cast<char>(b));
    ASSERT_NE(said.find("CONNECT 9600\r\n"), std::string::npos) << said;

    constexpr size_t TOTAL = 1 << 20;
    std::string data(TOTAL, '\0');
    for (size_t i = 0; i < TOTAL; ++i) data[i] = static_cast<char>(stream_byte(i));
    std::thread sender([&] { tcp_peer::send_all(peer.fd, data); });
    size_t got = 0;
    size_t first_wrong = SIZE_MAX;
    for (int b; got < TOTAL && (b = com_getc_wait(5)) != -1; ++got)
        if (first_wrong == SIZE_MAX && b != static_cast<uint8_t>(data[got])) first_wrong = got;
    shutdown(peer.fd, SHUT_RD);  // a sender still blocked (after a failure) gives up now
    sender.join();
    EXPECT_EQ(got, TOTAL);
    EXPECT_EQ(first_wrong, SIZE_MAX);

    const uint8_t reply[] = "thanks";
    EXPECT_EQ(com_write(reply, 6), 6);
    pc::hw::serial_poll();
    EXPECT_EQ(tcp_peer::receive(peer.fd, 6), "thanks");
    peer.reset();
    for (int i = 0; i < 50 && com_carrier() != 0; ++i) machine.idle(100);
    EXPECT_EQ(com_carrier(), 0);
}

}  // namespace
