// The transmitter time-out of com_putc, against a line that never takes a byte, on a machine
// whose clock moves 10 ms at every read.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/line/line.h"
#include "platform/machine.h"
#include "platform/pc/uart.h"
#include "serial/com.h"
#include "serial/line_io.h"
#include "shell/program.h"

namespace {

// Accepts zero bytes on each write and reports its output as backed up, so whatever the UART has
// gathered stays there and the driver can only wait.
class StuckLine : public pc::Line {
public:
    size_t write(const uint8_t*, size_t) override { return 0; }
    bool output_backed_up() override { return true; }
    size_t read(uint8_t*, size_t) override { return 0; }
    void set_speed(unsigned) override {}
    void set_dtr(bool) override {}
    bool carrier() override { return true; }
    int poll_fds(struct pollfd*, int) override { return 0; }
    void serve(const struct pollfd*, int) override {}
    int64_t next_event_ms() override { return INT64_MAX; }
};

// Time moves only when the program reads a clock or pauses, so a two-second wait runs without real
// waiting. now_ms() does not advance it.
class SteppingMachine : public pc::Machine {
public:
    SteppingMachine() { pc::install_machine(this); }
    ~SteppingMachine() override { pc::install_machine(nullptr); }
    int64_t now_ms() override { return now_; }
    pc::TimeOfDay time_of_day() override {
        now_ += 10;
        // The hour stays 12 and minutes wrap, so this agrees with tick_count() for the first hour
        // only. With now_ at 1230 the result is 12:00:01.23.
        int64_t s = now_ / 1000;
        return {12, static_cast<uint8_t>(s / 60 % 60), static_cast<uint8_t>(s % 60),
                static_cast<uint8_t>(now_ / 10 % 100)};
    }
    uint32_t tick_count() override {
        now_ += 10;
        // Scales milliseconds since midnight to 0x1800B0 ticks a day, about 55 ms each; noon gives
        // 786520. The 64-bit now_ keeps the product from overflowing.
        return static_cast<uint32_t>((12 * 3600000 + now_) * 0x1800B0 / 86400000);
    }
    void pause(unsigned ms) override { now_ += ms; }
    int poll_key() override { return -1; }
    void key_wait(bool) override {}
    uint8_t shift_status() override { return 0; }
    bool has_colour() override { return true; }
    void console_output(uint8_t) override {}
    void bell() override {}
    std::unique_ptr<pc::Line> open_line(int) override { return std::make_unique<StuckLine>(); }
    bool threaded_lines() override { return false; }
    int spawn_wait(const char*, char* const[]) override { return -1; }
    // Must not return, so it throws, which also keeps the test process alive.
    [[noreturn]] void exit_process(int) override { throw std::runtime_error("exit"); }
    int64_t now_ = 0;
};

TEST(ComPutc, TransmitterThatNeverEmptiesTimesOutAfterAboutTwoSeconds) {
    SteppingMachine machine;
    program_reset();
    com_select_port(1);
    com_set_line(0x03);
    com_set_speed(8);
    int sent = 0;
    while (sent < 10000 && com_putc('x') != -1) ++sent;
    EXPECT_EQ(sent, static_cast<int>(pc::hw::UART_GATHER_SIZE));  // what the UART could hold
    // The loop's last call has already used up one time-out, so the clock is read only now to
    // measure a single one.
    int64_t start = machine.now_;
    EXPECT_EQ(com_putc('y'), -1);
    EXPECT_GE(machine.now_ - start, 1900);
    EXPECT_LE(machine.now_ - start, 2200);
    const uint8_t text[] = "abc";
    // A run reports how many bytes were taken, so here it gives 0 where com_putc gives -1.
    EXPECT_EQ(com_write(text, 3), 0);
    serial_port = SerialPortBlock{};
}

TEST(ComWrite, RunBeyondWhatAStuckTransmitterHoldsStopsAfterTheTimeOut) {
    SteppingMachine machine;
    serial_port = SerialPortBlock{};
    tx_pacing = 0;
    com_select_port(1);
    com_set_line(0x03);
    com_set_speed(8);
    // Three times what the UART gathers, so the run must stop partway with a count of one third.
    const std::string text(3 * pc::hw::UART_GATHER_SIZE, 'r');
    int64_t start = machine.now_;
    EXPECT_EQ(
        com_write(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size())),
        static_cast<int>(pc::hw::UART_GATHER_SIZE));
    // One time-out ends the whole run; waiting again for each remaining byte would far exceed this
    // range.
    EXPECT_GE(machine.now_ - start, 1900);
    EXPECT_LE(machine.now_ - start, 2200);
    serial_port = SerialPortBlock{};
}

}  // namespace
