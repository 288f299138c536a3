// A minimal machine with threaded lines and the real clock, for the tests of the line's service
// (the main flow at its idle points, the line keeper while it is away) and of real lines
// through the driver. Its idle points serve the lines as the Linux machine's do: one poll on the
// lines and the keeper's wake-up, what is ready served at once. Every wait in it is bounded.
#pragma once

#include <poll.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>

#include "platform/headless/idle_gate.h"
#include "platform/line/line.h"
#include "platform/machine.h"
#include "platform/pc/serial_hw.h"

class ThreadedMachine : public pc::Machine {
public:
    explicit ThreadedMachine(std::function<std::unique_ptr<pc::Line>(int)> opener)
        : opener_(std::move(opener)) {
        pc::install_machine(this);
    }
    ~ThreadedMachine() override { pc::install_machine(nullptr); }

    int64_t now_ms() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // A clock read: an idle point that waits up to clock_sleep_ms when nothing happened. The
    // local time is converted once a second, as the Linux machine does.
    pc::TimeOfDay time_of_day() override {
        idle(clock_sleep_ms);
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        if (ts.tv_sec != converted_second_) {
            localtime_r(&ts.tv_sec, &local_);
            converted_second_ = ts.tv_sec;
        }
        return {static_cast<uint8_t>(local_.tm_hour), static_cast<uint8_t>(local_.tm_min),
                static_cast<uint8_t>(local_.tm_sec), static_cast<uint8_t>(ts.tv_nsec / 10000000)};
    }
    int clock_sleep_ms = 0;
    uint32_t tick_count() override {
        pc::TimeOfDay t = time_of_day();
        uint32_t ms = ((t.hour * 60u + t.minute) * 60u + t.second) * 1000u + t.hundredths * 10u;
        return static_cast<uint32_t>(uint64_t{ms} * 0x1800B0 / 86400000);
    }
    void pause(unsigned milliseconds) override {
        int64_t end = now_ms() + milliseconds;
        for (int64_t left; (left = end - now_ms()) > 0;) idle(static_cast<int>(left));
        pc::hw::serial_poll();
    }
    // An idle point: the serial hardware's poll and, when nothing has happened since the
    // previous idle point, a look at the lines that waits up to `ms`; a byte ends the wait at
    // once. A busy idle point looks without waiting at most every LOOK_INTERVAL_MS.
    void idle(int ms) {
        pc::hw::serial_main_flow_at_idle_point();
        pc::hw::serial_poll();
        if (gate_.quiet(pc::hw::serial_activity(), pc::hw::receive_buffer_count()))
            look(ms);
        else if (now_ms() - last_look_ms_ >= LOOK_INTERVAL_MS)
            look(0);
    }
    static constexpr int LOOK_INTERVAL_MS = 2;
    void look(int ms) {
        pollfd fds[1 + pc::hw::SERIAL_POLL_FDS];
        int count = 0;
        if (pc::hw::serial_wake_fd() >= 0) fds[count++] = {pc::hw::serial_wake_fd(), POLLIN, 0};
        pc::hw::LinePoll lines;
        pc::hw::serial_prepare_poll(lines, fds + count, pc::hw::SERIAL_POLL_FDS);
        if (ms != 0) pc::hw::serial_main_flow_sleeps(ms > 20);
        poll(fds, static_cast<nfds_t>(count + lines.total), ms);
        last_look_ms_ = now_ms();
        pc::hw::serial_serve(lines);
        pc::hw::serial_poll();
        if (ms != 0) pc::hw::serial_main_flow_wakes();
    }

    int poll_key() override {
        idle(0);
        return -1;
    }
    void key_wait(bool) override {}
    uint8_t shift_status() override { return 0; }
    bool has_colour() override { return true; }
    void console_output(uint8_t) override {}
    void bell() override {}
    std::unique_ptr<pc::Line> open_line(int port) override { return opener_(port); }
    bool threaded_lines() override { return true; }
    int spawn_wait(const char*, char* const[]) override { return -1; }
    [[noreturn]] void exit_process(int) override { throw std::runtime_error("exit"); }

private:
    pc::IdleGate gate_;
    int64_t last_look_ms_ = 0;
    time_t converted_second_ = -1;
    tm local_{};
    std::function<std::unique_ptr<pc::Line>(int)> opener_;
};
