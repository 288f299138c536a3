// A real serial device through the driver: one end of a socat pty pair behind COM1, the test
// at the other end. Every wait is bounded.
#include "platform/line/serial_device.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "serial/com.h"
#include "serial/line_io.h"
#include "shell/program.h"
#include "temp_dir.h"
#include "threaded_machine.h"

// Handed to posix_spawnp, so that socat runs with the environment of the test.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Owns a socat process and the directory holding its two links. The destructor body ends and reaps
// socat before the members, and with them dir_, are destroyed.
class SocatPair {
public:
    SocatPair() {
        program_end_ = dir_name_ + "/program";
        far_end_ = dir_name_ + "/far";
        std::string a = "pty,raw,echo=0,link=" + program_end_;
        std::string b = "pty,raw,echo=0,link=" + far_end_;
        // The spawn call wants non-const pointers. They point into a and b, which must therefore
        // live until it has returned.
        char* argv[] = {const_cast<char*>("socat"), const_cast<char*>(a.c_str()),
                        const_cast<char*>(b.c_str()), nullptr};
        // A failed spawn is reported by the return value. Setting pid_ back to -1 keeps the
        // destructor from signalling anything, and ready_ stays false.
        if (posix_spawnp(&pid_, "socat", nullptr, nullptr, argv, environ) != 0) {
            pid_ = -1;
            return;
        }
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            // Both links must exist, since the tests open either end by path. If they don't appear
            // within 5 s, ready_ stays false and the test is skipped.
            if (fs::exists(program_end_) && fs::exists(far_end_)) {
                ready_ = true;
                return;
            }
            pollfd none{};
            poll(&none, 0, 10);  // bounded wait for socat to make its links
        }
    }
    ~SocatPair() {
        // The guard matters: kill with a pid of -1 would signal every process the test is
        // permitted to signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }
    const std::string& program_end() const { return program_end_; }
    const std::string& far_end() const { return far_end_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
    // Members are initialised in declaration order, so dir_ has to stand before dir_name_, which
    // is read from it.
    TempDir dir_{"viruri-pty"};
    std::string dir_name_ = dir_.str(), program_end_, far_end_;
};

// Raw mode keeps the terminal layer from echoing or translating bytes and from turning 0x03 into a
// signal. O_NOCTTY keeps the device from becoming the controlling terminal. Returns -1 if the open
// fails; otherwise the caller closes the descriptor.
int open_raw(const std::string& path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    termios t;
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// Polls in slices of 50 ms so that the deadline is looked at even when nothing comes. The result
// is shorter than `count` after a timeout, an error or an end of file, and may be longer, as one
// read takes up to 512 bytes.
std::string read_within(int fd, size_t count, int ms) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < count && std::chrono::steady_clock::now() < end) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[512];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

TEST(SerialDevice, BytesBothWaysAtTheSetSpeedWithCarrier) {
    SocatPair pair;
    if (!pair.ready()) GTEST_SKIP() << "socat is not available";
    // The opener refers to `pair`, so the pair is declared first and outlives the machine.
    ThreadedMachine machine([&](int) { return pc::make_serial_device_line(pair.program_end()); });
    program_reset();
    com_select_port(1);
    com_set_line(0x03);
    ASSERT_EQ(com_set_speed(15), 15);

    // The device as the driver set it: 9600 bit/s, 8N1 raw, HUPCL clear.
    int check = open(pair.program_end().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(check, 0);
    termios t;
    // Terminal settings belong to the device and not to a descriptor, so this second open sees
    // what the driver has set.
    ASSERT_EQ(tcgetattr(check, &t), 0);
    close(check);
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | HUPCL), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);

    EXPECT_EQ(com_carrier(), 0x80);  // a pty has no modem lines: carrier present

    int far = open_raw(pair.far_end());
    ASSERT_GE(far, 0);
    std::string all;
    // All 256 values, so that the ones a terminal normally acts on, such as 0x03, 0x0D, 0x11 and
    // 0x13, have to pass unchanged.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    ASSERT_EQ(write(far, all.data(), all.size()), static_cast<ssize_t>(all.size()));
    std::string got;
    // The size is tested first, so no wait follows the last byte; a wait that gives -1 ends the
    // loop early.
    for (int b; got.size() < all.size() && (b = com_getc_wait(3)) != -1;)
        got.push_back(static_cast<char>(b));
    EXPECT_EQ(got, all);

    std::string reply = "reply\r\n\x00\xff";
    reply.resize(9);
    EXPECT_EQ(
        com_write(reinterpret_cast<const uint8_t*>(reply.data()), static_cast<int>(reply.size())),
        static_cast<int>(reply.size()));
    pc::hw::serial_poll();
    EXPECT_EQ(read_within(far, reply.size(), 3000), reply);
    close(far);
}

// Uses the line directly, without a machine. A hung-up descriptor makes poll return at once, so a
// line that kept offering it would turn every idle wait into a busy loop; the count must drop from
// 1 to 0.
TEST(SerialDevice, HungUpDeviceIsNoLongerWatched) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    auto line = pc::make_serial_device_line(ptsname(master));
    ASSERT_NE(line, nullptr);
    pollfd fds[4];
    EXPECT_EQ(line->poll_fds(fds, 4), 1);
    EXPECT_TRUE(line->carrier());
    close(master);  // the far end hangs up
    line->service();
    uint8_t byte;
    EXPECT_EQ(line->read(&byte, 1), 0u);
    EXPECT_EQ(line->poll_fds(fds, 4), 0);
    EXPECT_FALSE(line->carrier());
}

TEST(SerialDevice, MissingDeviceOpensNoLine) {
    EXPECT_EQ(pc::make_serial_device_line("/nonexistent/tty"), nullptr);
    EXPECT_EQ(pc::make_serial_device_line("/dev/null"), nullptr);  // not a terminal
}

TEST(SerialDevice, SpeedsMapToTheNearestStandardRate) {
    struct Case {
        unsigned bps;
        unsigned long code;
    };
    // Exact rates map to themselves. 2000 lies 200 above 1800 and 400 below 2400, so B1800 is
    // expected.
    const Case cases[] = {{300, B300},     {1200, B1200}, {2400, B2400}, {9600, B9600},
                          {19200, B19200}, {2000, B1800}, {134, B134},   {110, B110}};
    for (const Case& c : cases) EXPECT_EQ(pc::serial_device_speed(c.bps), c.code) << c.bps;
}

}  // namespace
