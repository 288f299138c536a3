// A minimal machine with threaded lines and the real clock, for the tests of the receive thread
// and of real lines through the driver. Every wait in it is bounded.
#pragma once

#include <poll.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <stdexcept>

#include "platform/line.h"
#include "platform/machine.h"
#include "platform/serial_hw.h"

class ThreadedMachine : public pc::Machine {
public:
    explicit ThreadedMachine(std::function<std::unique_ptr<pc::Line>(int)> opener)
        : opener_(std::move(opener)) {
        pc::install_machine(this);
    }
    ~ThreadedMachine() override { pc::install_machine(nullptr); }

    int64_t now_ms() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    pc::TimeOfDay time_of_day() override {
        pc::hw::serial_poll();
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        tm local;
        localtime_r(&ts.tv_sec, &local);
        return {static_cast<uint8_t>(local.tm_hour), static_cast<uint8_t>(local.tm_min),
                static_cast<uint8_t>(local.tm_sec), static_cast<uint8_t>(ts.tv_nsec / 10000000)};
    }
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
    // An idle point: the serial hardware's poll and, when no byte has moved since the previous
    // idle point, a short sleep that a line byte ends at once.
    void idle(int ms) {
        pc::hw::serial_poll();
        uint64_t activity = pc::hw::serial_activity();
        if (activity == last_activity_) {
            pollfd p = {pc::hw::serial_wake_fd(), POLLIN, 0};
            poll(&p, 1, ms);
            pc::hw::serial_poll();
        }
        last_activity_ = pc::hw::serial_activity();
    }

    int poll_key() override {
        pc::hw::serial_poll();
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
    uint64_t last_activity_ = 0;
    std::function<std::unique_ptr<pc::Line>(int)> opener_;
};
