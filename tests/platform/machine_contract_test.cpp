// What every machine promises the program, run against both: the headless machine of the tests
// and the Linux machine on pseudo-terminals (one as its terminal, one as the serial line behind
// COM1). Keys are never late for a key poll, whatever the line does; line bytes arrive during
// pauses and clock loops; an idle key wait sleeps; signals reach the idle point. A behaviour
// that the headless machine shows and the Linux one does not fails here.
//
// The Linux rig's far end and typist are helper threads that act a few milliseconds into a
// wait; every wait of the tests is bounded (a safety key or an exit ends what would hang).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/headless/headless.h"
#include "platform/linux/linux_machine.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "serial/com.h"
#include "serial/line_io.h"

namespace {

constexpr int BOUND_MS = 3000;    // no wait of a test lasts longer
constexpr int SETTLE_MS = 5;      // a key typed this long ago is waiting on the terminal
constexpr int ACT_AFTER_MS = 15;  // when the typist or the far end acts, into a wait
constexpr int WAIT_MS = 60;       // the waits the program makes
constexpr int IDLE_STEP_MS = 10;  // an idle machine wakes at most this often ...
constexpr int MAX_WAKE_UPS = 3;   // ... and the Linux one, in an idle key wait, sleeps once
constexpr char ABORT_KEY = 3;     // Ctrl-C
constexpr int BLOCK = 128;

}  // namespace

// The rigs stand in a named namespace so that a test's name shows its machine
// (MachineContract.Name<contract::LinuxRig>).
namespace contract {

// Everything a test does to a machine from outside: the typist and the far end of the line.
class Rig {
public:
    virtual ~Rig() = default;
    virtual void type(const std::string& keys) = 0;
    virtual void type_later(int ms, const std::string& keys) = 0;
    virtual void far_sends_later(int ms, const std::string& bytes) = 0;
    // The far end sends blocks of BLOCK bytes until the rig goes: as fast as the line takes
    // them, or (answered) each once the program has answered the one before, as a file sender
    // does.
    virtual void send_blocks(bool answered) = 0;
    // True once a key typed at `typed_ms` (machine time) has reached the terminal's reader.
    virtual bool settled(int64_t typed_ms) = 0;
    // Voluntary context switches of the main flow so far; -1 where there are none to count.
    virtual long wake_ups() { return -1; }
    // Processor time of the main flow so far, in microseconds; -1 where there is none.
    virtual long cpu_us() { return -1; }
};

namespace {
void open_com1() {
    serial_port = SerialPortBlock{};
    tx_pacing = 0;
    ring_buffer.head = ring_buffer.tail = 0;
    ring_buffer.count = 0;
    com_select_port(1);
    com_set_line(0x03);
    com_set_speed(15);
}
}  // namespace

class HeadlessRig : public Rig {
public:
    HeadlessRig() {
        headless::reset();
        open_com1();
    }
    ~HeadlessRig() override { serial_port = SerialPortBlock{}; }
    void type(const std::string& keys) override { headless::type(keys); }
    void type_later(int ms, const std::string& keys) override {
        headless::type_at(headless::now_ms() + ms, keys);
    }
    void far_sends_later(int ms, const std::string& bytes) override {
        headless::remote(1).send_at(headless::now_ms() + ms, bytes);
    }
    void send_blocks(bool answered) override {
        headless::Remote& far = headless::remote(1);
        if (!answered) {
            far.send(std::string(1 << 20, 'x'));
            return;
        }
        far.on_byte = [&far](uint8_t, int64_t) { far.send(std::string(BLOCK, 'x')); };
        far.send(std::string(BLOCK, 'x'));
    }
    bool settled(int64_t) override { return true; }
};

// A pseudo-terminal pair; the test holds the master side.
struct Pty {
    Pty(int rows, int columns) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        path = ptsname(master);
        slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        resize(rows, columns);
    }
    ~Pty() {
        if (slave >= 0) close(slave);
        close_master();
    }
    void resize(int rows, int columns) const {
        struct winsize size {};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        ioctl(master, TIOCSWINSZ, &size);
    }
    void close_master() {
        if (master >= 0) close(master);
        master = -1;
    }
    bool ok() const { return master >= 0 && slave >= 0; }
    int master = -1;
    int slave = -1;
    std::string path;
};

namespace {
// Writes all of `bytes` to fd within the bound; false when it could not.
bool write_within(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        struct pollfd out = {fd, POLLOUT, 0};
        if (poll(&out, 1, BOUND_MS) <= 0) return false;
        ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EAGAIN) continue;
        if (wrote <= 0) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}
}  // namespace

class LinuxRig : public Rig {
public:
    explicit LinuxRig(int rows = 25, int columns = 80) : terminal_(rows, columns), line_(25, 80) {
        EXPECT_TRUE(terminal_.ok() && line_.ok());
        setenv("VIRURI_COM1", line_.path.c_str(), 1);
        std::setlocale(LC_ALL, "C.UTF-8");
        machine_ = pc::linux_pc::make_machine(terminal_.slave, terminal_.slave, "xterm-256color");
        EXPECT_NE(machine_, nullptr);
        if (!machine_) return;
        pc::install_machine(machine_.get());
        open_com1();
        // What the machine draws is read away, so that its writes never wait on the pty.
        helpers_.emplace_back([this] { drain_terminal(); });
    }
    ~LinuxRig() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        woken_.notify_all();
        for (std::thread& helper : helpers_) helper.join();
        if (machine_) pc::install_machine(nullptr);
        serial_port = SerialPortBlock{};
        machine_.reset();
        unsetenv("VIRURI_COM1");
        std::setlocale(LC_ALL, "C");
    }

    void type(const std::string& keys) override {
        EXPECT_TRUE(write_within(terminal_.master, keys));
    }
    void type_later(int ms, const std::string& keys) override {
        later(ms, [this, keys] { type(keys); });
    }
    void far_sends_later(int ms, const std::string& bytes) override {
        later(ms, [this, bytes] { EXPECT_TRUE(write_within(line_.master, bytes)); });
    }
    void send_blocks(bool answered) override {
        helpers_.emplace_back([this, answered] {
            const std::string block(BLOCK, 'x');
            char answer[4096];
            size_t sent = 0;  // of the block being sent
            while (!stopped()) {
                struct pollfd fd = {line_.master, static_cast<short>(POLLIN | POLLOUT), 0};
                if (poll(&fd, 1, 10) <= 0) continue;
                if (fd.revents & POLLIN) {
                    if (read(line_.master, answer, sizeof answer) == 0) return;
                    if (answered && sent == block.size()) sent = 0;  // answered: the next one
                }
                if (!answered && sent == block.size()) sent = 0;
                if ((fd.revents & POLLOUT) && sent < block.size()) {
                    ssize_t wrote = write(line_.master, block.data() + sent, block.size() - sent);
                    if (wrote > 0) sent += static_cast<size_t>(wrote);
                }
            }
        });
    }
    bool settled(int64_t typed_ms) override {
        return pc::machine().now_ms() - typed_ms >= SETTLE_MS;
    }
    long wake_ups() override {
        struct rusage usage {};
        getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_nvcsw;
    }
    long cpu_us() override {
        struct rusage usage {};
        getrusage(RUSAGE_THREAD, &usage);
        return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L + usage.ru_utime.tv_usec +
               usage.ru_stime.tv_usec;
    }

    // Runs `action` on a helper thread `ms` from now, unless the rig goes first.
    void later(int ms, std::function<void()> action) {
        helpers_.emplace_back([this, ms, action = std::move(action)] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (woken_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; }))
                return;
            lock.unlock();
            action();
        });
    }
    Pty& terminal() { return terminal_; }
    Pty& line() { return line_; }
    bool has_shown(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        return shown_.find(text) != std::string::npos;
    }

    // The terminal's window closes: its master side goes (on the thread that reads it).
    void hang_up_terminal() {
        std::lock_guard<std::mutex> lock(mutex_);
        hang_up_ = true;
    }

private:
    bool stopped() {
        std::lock_guard<std::mutex> lock(mutex_);
        return stopping_;
    }
    // False once the rig goes or the terminal is hung up (its master closed here).
    bool terminal_open() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (hang_up_) terminal_.close_master();
        return !stopping_ && !hang_up_;
    }
    void drain_terminal() {
        char buffer[4096];
        while (terminal_open()) {
            struct pollfd in = {terminal_.master, POLLIN, 0};
            if (poll(&in, 1, 10) <= 0) continue;
            ssize_t got = read(terminal_.master, buffer, sizeof buffer);
            if (got < 0 && errno == EAGAIN) continue;
            if (got <= 0) return;
            std::lock_guard<std::mutex> lock(mutex_);
            shown_.append(buffer, static_cast<size_t>(got));
        }
    }

    Pty terminal_;
    Pty line_;
    std::unique_ptr<pc::Machine> machine_;
    std::mutex mutex_;
    std::condition_variable woken_;
    bool stopping_ = false;
    bool hang_up_ = false;
    std::string shown_;
    std::vector<std::thread> helpers_;
};

}  // namespace contract

namespace {

using contract::HeadlessRig;
using contract::LinuxRig;
using contract::Rig;

template <typename R>
class MachineContract : public ::testing::Test {
protected:
    R rig_;
    static int64_t now() { return pc::machine().now_ms(); }
};

using Machines = ::testing::Types<HeadlessRig, LinuxRig>;
TYPED_TEST_SUITE(MachineContract, Machines);

// The waits a program makes that are not for a key, each WAIT_MS long: a receiver's wait for a
// byte on a silent line, a countdown's clock loop, a pause.
struct Wait {
    const char* name;
    void (*run)();
};
void wait_on_silent_line() { EXPECT_EQ(com_getc_wait_hundredths(WAIT_MS / 10), -1); }
void clock_loop() {
    const int64_t end = pc::machine().now_ms() + WAIT_MS;
    pc::clock_wait(WAIT_MS);
    while (pc::machine().now_ms() < end) pc::dos_get_time();
    pc::clock_wait(0);
}
void timed_pause_wait() { pc::timed_pause(WAIT_MS); }
constexpr Wait LINE_WAIT = {"line wait", wait_on_silent_line};
constexpr Wait CLOCK_LOOP = {"clock loop", clock_loop};
constexpr Wait PAUSE = {"pause", timed_pause_wait};

// The abort check of a transfer: one key poll per block of line bytes, each block answered;
// in display mode 2 (the program writing to the terminal itself) as in the others.
void key_seen_while_blocks_flow(Rig& rig, bool answered, bool raw_output = false) {
    if (raw_output) pc::dos_direct_output('\r');
    rig.send_blocks(answered);
    int64_t typed_ms = -1;
    int polls_since_settled = 0;
    bool seen = false;
    const int64_t start = pc::machine().now_ms();
    for (int block = 0; !seen && pc::machine().now_ms() - start < BOUND_MS; ++block) {
        for (int i = 0; i < BLOCK; ++i) ASSERT_NE(com_getc_wait(1), -1) << "block " << block;
        if (block == 20) {
            rig.type(std::string(1, ABORT_KEY));
            typed_ms = pc::machine().now_ms();
        }
        com_putc(0x06);  // the answer goes first, then the abort key is checked
        const bool due = typed_ms >= 0 && rig.settled(typed_ms);
        seen = pc::dos_direct_input() == ABORT_KEY;
        if (due) ++polls_since_settled;
    }
    ASSERT_TRUE(seen) << "the key never came while the blocks flowed";
    EXPECT_LE(polls_since_settled, 2) << "key polls that missed a waiting key";
}

TYPED_TEST(MachineContract, KeyTypedDuringALineFloodIsSeenByTheNextKeyPoll) {
    key_seen_while_blocks_flow(this->rig_, false);
}

TYPED_TEST(MachineContract, KeyTypedWhileAnsweredBlocksFlowIsSeenByTheNextKeyPoll) {
    key_seen_while_blocks_flow(this->rig_, true);
}

TYPED_TEST(MachineContract, KeyTypedWhileBlocksFlowInDisplayModeTwoIsSeenByTheNextKeyPoll) {
    key_seen_while_blocks_flow(this->rig_, true, true);
}

// A receiver's wait for a block start on a silent line, a countdown's clock loop, a pause: a
// key typed during the wait is there for the first key poll after it.
TYPED_TEST(MachineContract, KeyTypedDuringAWaitIsSeenByTheFirstKeyPollAfterIt) {
    const Wait waits[] = {LINE_WAIT, CLOCK_LOOP, PAUSE};
    EXPECT_EQ(pc::dos_direct_input(), -1);  // the program has looked: nothing typed yet
    for (const Wait& wait : waits) {
        SCOPED_TRACE(wait.name);
        this->rig_.type_later(ACT_AFTER_MS, "k");
        wait.run();
        EXPECT_EQ(pc::dos_direct_input(), 'k');
        while (pc::dos_direct_input() != -1) {
        }
    }
}

TYPED_TEST(MachineContract, LineByteArrivesDuringAPauseAndAClockLoop) {
    const Wait waits[] = {PAUSE, CLOCK_LOOP};
    for (const Wait& wait : waits) {
        SCOPED_TRACE(wait.name);
        this->rig_.far_sends_later(ACT_AFTER_MS, "z");
        const int64_t start = this->now();
        wait.run();
        EXPECT_GE(this->now() - start, WAIT_MS) << "the byte cut the wait short";
        EXPECT_EQ(ring_buffer.count.load(), 1) << "not in the receive buffer when the wait ended";
        EXPECT_EQ(com_getc(), 'z');
    }
}

// A menu waits for a key: the machine sleeps until it comes.
TYPED_TEST(MachineContract, IdleKeyWaitMakesNoWakeUps) {
    constexpr int KEY_AFTER_MS = 100;
    this->rig_.type_later(KEY_AFTER_MS, "k");
    pc::key_wait(true);
    const long switches_before = this->rig_.wake_ups();
    int empty_polls = 0;
    int key = -1;
    for (const int64_t start = this->now(); key == -1 && this->now() - start < BOUND_MS;)
        if ((key = pc::dos_direct_input()) == -1) ++empty_polls;
    const long switches = this->rig_.wake_ups() - switches_before;
    pc::key_wait(false);
    EXPECT_EQ(key, 'k');
    EXPECT_LE(empty_polls, KEY_AFTER_MS / IDLE_STEP_MS + 2);
    if (switches_before >= 0) {
        EXPECT_LE(switches, MAX_WAKE_UPS);
    }
}

// A key that comes during a wait that is not for a key (a pause, a clock loop) wakes it once at
// most: the wait goes on asleep, the key left for the next key poll.
TYPED_TEST(MachineContract, KeyWaitingDoesNotKeepAWaitAwake) {
    constexpr long MAX_CPU_US = WAIT_MS * 1000 / 4;
    const Wait waits[] = {PAUSE, CLOCK_LOOP};
    EXPECT_EQ(pc::dos_direct_input(), -1);
    for (const Wait& wait : waits) {
        SCOPED_TRACE(wait.name);
        this->rig_.type_later(ACT_AFTER_MS, "k");
        const long cpu_before = this->rig_.cpu_us();
        wait.run();
        if (cpu_before >= 0) {
            EXPECT_LE(this->rig_.cpu_us() - cpu_before, MAX_CPU_US);
        }
        EXPECT_EQ(pc::dos_direct_input(), 'k');
        while (pc::dos_direct_input() != -1) {
        }
    }
}

// A wait just after the program sent a byte may look for the answer without sleeping, but
// only for a moment: with the far end silent, the wait sleeps out its time and a menu's key
// wait after it still sleeps through.
TYPED_TEST(MachineContract, AWaitAfterTheLineMovedSleepsWhenNoAnswerComes) {
    constexpr long MAX_CPU_US = WAIT_MS * 1000 / 4;
    const Wait waits[] = {LINE_WAIT, CLOCK_LOOP, PAUSE};
    for (const Wait& wait : waits) {
        SCOPED_TRACE(wait.name);
        ASSERT_EQ(com_putc('a'), 'a');
        const long cpu_before = this->rig_.cpu_us();
        wait.run();
        if (cpu_before >= 0) {
            EXPECT_LE(this->rig_.cpu_us() - cpu_before, MAX_CPU_US);
        }
    }
    ASSERT_EQ(com_putc('a'), 'a');
    this->rig_.type_later(WAIT_MS, "k");
    pc::key_wait(true);
    const long switches_before = this->rig_.wake_ups();
    const long cpu_before = this->rig_.cpu_us();
    int key = -1;
    for (const int64_t start = this->now(); key == -1 && this->now() - start < BOUND_MS;)
        key = pc::dos_direct_input();
    pc::key_wait(false);
    EXPECT_EQ(key, 'k');
    if (switches_before >= 0) {
        EXPECT_LE(this->rig_.wake_ups() - switches_before, MAX_WAKE_UPS);
        EXPECT_LE(this->rig_.cpu_us() - cpu_before, MAX_CPU_US);
    }
}

// Terminal mode waits for a key or a line byte and says so: the machine sleeps until one of
// them comes.
TYPED_TEST(MachineContract, WaitForAKeyOrALineByteSleepsUntilOneComes) {
    constexpr int BYTE_AFTER_MS = 100;
    constexpr int SAFETY_KEY_MS = 1000;
    constexpr long MAX_CPU_US = BYTE_AFTER_MS * 1000 / 4;
    this->rig_.far_sends_later(BYTE_AFTER_MS, "z");
    pc::input_wait(true);
    const long switches_before = this->rig_.wake_ups();
    const long cpu_before = this->rig_.cpu_us();
    int byte = -1;
    int empty_polls = 0;
    for (const int64_t start = this->now(); byte == -1 && this->now() - start < BOUND_MS;) {
        if (pc::dos_direct_input() == -1) ++empty_polls;
        byte = com_getc();
    }
    EXPECT_EQ(byte, 'z');
    EXPECT_LE(empty_polls, BYTE_AFTER_MS / IDLE_STEP_MS + 2);
    if (switches_before >= 0) {
        EXPECT_LE(this->rig_.wake_ups() - switches_before, MAX_WAKE_UPS);
        EXPECT_LE(this->rig_.cpu_us() - cpu_before, MAX_CPU_US);
    }

    // A byte left in the receive buffer while the loop was busy elsewhere (a bell's clock
    // loop): the wait's next poll does not sleep on it.
    this->rig_.far_sends_later(0, "y");
    this->rig_.type_later(SAFETY_KEY_MS, "s");  // ends a poll that would sleep
    clock_loop();
    ASSERT_EQ(ring_buffer.count.load(), 1);
    const int64_t start = this->now();
    EXPECT_EQ(pc::dos_direct_input(), -1);
    EXPECT_LT(this->now() - start, WAIT_MS) << "the poll slept on a waiting byte";
    pc::input_wait(false);
    EXPECT_EQ(com_getc(), 'y');
    for (const int64_t begin = this->now(); this->now() - begin < BOUND_MS;)
        if (pc::dos_direct_input() == 's') break;
}

// A wait for a line byte tells the machine its end: on a silent line it sleeps to its
// deadline in a few wake-ups, and a byte that comes ends it at once.
TYPED_TEST(MachineContract, LineWaitSleepsToItsDeadlineAndEndsOnAByte) {
    constexpr int SILENT_MS = 500;
    constexpr int BYTE_AFTER_MS = 100;
    constexpr int LATE_MS = 40;  // the clock's hundredths and a wake-up's delay
    const long switches_before = this->rig_.wake_ups();
    int64_t start = this->now();
    EXPECT_EQ(com_getc_wait_hundredths(SILENT_MS / 10), -1);
    EXPECT_GE(this->now() - start, SILENT_MS);
    EXPECT_LE(this->now() - start, SILENT_MS + LATE_MS);
    if (switches_before >= 0) {
        EXPECT_LE(this->rig_.wake_ups() - switches_before, MAX_WAKE_UPS + 2);
    }
    this->rig_.far_sends_later(BYTE_AFTER_MS, "z");
    start = this->now();
    EXPECT_EQ(com_getc_wait(5), 'z');
    EXPECT_LE(this->now() - start, BYTE_AFTER_MS + LATE_MS);
}

// A poll of the abort key outside a wait for input (between two reads of the line that found
// their byte waiting) never sleeps: the loop around it waits on its own deadline. Polls in a
// row with no clock read between them each come back at once.
TYPED_TEST(MachineContract, KeyPollOutsideAWaitForInputNeverSleeps) {
    constexpr int POLLS = 4;
    constexpr int SAFETY_KEY_MS = 1000;  // a key for each poll that would sleep until one
    const std::string safety(POLLS, 's');
    this->rig_.type_later(SAFETY_KEY_MS, safety);
    const int64_t start = this->now();
    size_t keys = 0;
    for (int poll = 0; poll < POLLS; ++poll) {
        const int key = pc::dos_direct_input();
        EXPECT_EQ(key, -1) << poll;
        if (key != -1) ++keys;
    }
    EXPECT_LT(this->now() - start, WAIT_MS) << "a key poll slept";
    for (const int64_t begin = this->now(); keys < safety.size() && this->now() - begin < BOUND_MS;)
        if (pc::dos_direct_input() == -1) {
            pc::dos_get_time();
        } else {
            ++keys;
        }
}

// A second of a dial's or an answer's countdown waits on the clock and says so: it sleeps
// through in a few wake-ups, and a line byte that comes meanwhile is there when it ends.
TYPED_TEST(MachineContract, CountdownSecondSleepsThrough) {
    constexpr long MAX_CPU_US = 1000 * 1000 / 4;
    this->rig_.far_sends_later(ACT_AFTER_MS, "z");
    const long switches_before = this->rig_.wake_ups();
    const long cpu_before = this->rig_.cpu_us();
    const int64_t start = this->now();
    wait_seconds(1);
    EXPECT_GE(this->now() - start, 900);  // the clock's second may have begun before the wait
    if (switches_before >= 0) {
        EXPECT_LE(this->rig_.wake_ups() - switches_before, MAX_WAKE_UPS + 2);
        EXPECT_LE(this->rig_.cpu_us() - cpu_before, MAX_CPU_US);
    }
    EXPECT_EQ(com_getc(), 'z');
}

// A clock read outside a wait that said what it waits for (a progress line's, a busy loop's)
// never sleeps: the Linux machine does not guess a wait from reads in a row that found nothing.
TEST(LinuxMachineContract, ClockReadsOutsideASaidWaitNeverSleep) {
    LinuxRig rig;
    constexpr int READS = 100;
    const long switches_before = rig.wake_ups();
    const int64_t start = pc::machine().now_ms();
    for (int read = 0; read < READS; ++read) {
        pc::dos_get_time();
        pc::bios_tick_count();
    }
    EXPECT_LT(pc::machine().now_ms() - start, WAIT_MS) << "clock reads slept";
    EXPECT_LE(rig.wake_ups() - switches_before, MAX_WAKE_UPS);
}

// A device that stops taking bytes (its buffer full, a slow far end) holds the transmitter: the
// wait ends as soon as the device takes bytes again, long before its time-out, and every byte
// sent arrives.
TEST(LinuxMachineContract, TransmitterWaitEndsWhenTheDeviceTakesBytesAgain) {
    constexpr size_t TOTAL = 256 * 1024;  // far more than a pseudo-terminal holds
    constexpr int READ_AFTER_MS = 100;
    constexpr int TIME_OUT_MS = 2000;  // the transmitter's own limit
    std::atomic<size_t> got{0};        // outlives the rig, whose helper counts into it
    LinuxRig rig;
    const int far = rig.line().master;
    rig.later(READ_AFTER_MS, [&got, far] {
        char buffer[4096];
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(BOUND_MS);
        while (got.load() < TOTAL && std::chrono::steady_clock::now() < end) {
            struct pollfd in = {far, POLLIN, 0};
            if (poll(&in, 1, 10) <= 0) continue;
            const ssize_t n = read(far, buffer, sizeof buffer);
            if (n > 0) got += static_cast<size_t>(n);
        }
    });
    const std::string data(TOTAL, 'q');
    const int64_t start = pc::machine().now_ms();
    EXPECT_EQ(com_write(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int>(TOTAL)),
              static_cast<int>(TOTAL));
    EXPECT_LT(pc::machine().now_ms() - start, TIME_OUT_MS) << "a wait ran to its time-out";
    for (const int64_t begin = pc::machine().now_ms();
         got.load() < TOTAL && pc::machine().now_ms() - begin < BOUND_MS;)
        pc::timed_pause(10);
    EXPECT_EQ(got.load(), TOTAL);
}

// A loop on the tick count reads it until two reads agree (the bell's delay): past the end of
// its clock wait, a read that slept to the count's next step is followed by one that does not.
TEST(LinuxMachineContract, TwoTickReadsInARowAgreePastAClockWaitsEnd) {
    LinuxRig rig;
    constexpr int READS = 3;
    const int64_t end = pc::machine().now_ms() + ACT_AFTER_MS;
    pc::clock_wait(ACT_AFTER_MS);
    while (pc::machine().now_ms() < end) pc::bios_tick_count();
    int agreeing = 0;
    for (int read = 0; read < READS; ++read) {
        const uint32_t first = pc::bios_tick_count();
        if (pc::bios_tick_count() == first) ++agreeing;
    }
    pc::clock_wait(0);
    EXPECT_GE(agreeing, READS - 1);
}

// Signals are the Linux machine's alone: the headless one has none.
TEST(LinuxMachineContract, ResizeEndsTheIdleKeyWait) {
    LinuxRig rig;
    std::atomic<int64_t> signalled_ms{-1};
    rig.later(ACT_AFTER_MS, [&] {
        rig.terminal().resize(30, 80);
        signalled_ms = pc::machine().now_ms();
        kill(getpid(), SIGWINCH);
    });
    rig.type_later(BOUND_MS, "k");  // ends the wait should the resize not
    pc::key_wait(true);
    int key = -1;
    while (key == -1 && signalled_ms < 0) key = pc::dos_direct_input();
    pc::key_wait(false);
    EXPECT_EQ(key, -1) << "the wait ended only with the safety key";
    EXPECT_LT(pc::machine().now_ms() - signalled_ms, BOUND_MS / 2);
}

// SIGTERM, and the terminal going away with SIGHUP blocked while the size hint is up, end the
// idle key wait in order within a second: the machine unwinds to the recovery point. In a
// child process, because an end, once asked for, stays asked for.
TEST(LinuxMachineContract, EndReachesTheIdleKeyWait) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        int rows, columns;
        void (*end)(LinuxRig&);
    };
    const Case cases[] = {
        {"SIGTERM", 25, 80, [](LinuxRig&) { kill(getpid(), SIGTERM); }},
        {"terminal gone under the hint", 20, 70, [](LinuxRig& rig) { rig.hang_up_terminal(); }},
    };
    constexpr int UNWOUND = 7;
    constexpr int STILL_WAITING = 9;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                sigset_t hangup;
                sigemptyset(&hangup);
                sigaddset(&hangup, SIGHUP);
                pthread_sigmask(SIG_BLOCK, &hangup, nullptr);
                std::thread([] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
                    _exit(STILL_WAITING);
                }).detach();
                int code = STILL_WAITING;
                {
                    LinuxRig rig(c.rows, c.columns);
                    rig.type("x");  // under the hint: held, unread
                    rig.later(ACT_AFTER_MS, [&] { c.end(rig); });
                    pc::key_wait(true);
                    try {
                        while (true) pc::dos_direct_input();
                    } catch (const pc::RecoveryUnwind&) {
                        code = UNWOUND;
                    }
                }
                _exit(code);
            },
            ::testing::ExitedWithCode(UNWOUND), "");
    }
}

}  // namespace
