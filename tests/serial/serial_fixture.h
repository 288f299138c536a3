// A headless PC with the driver in its power-on state and COM1 applied as the settings do it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fresh_program.h"
#include "platform/headless/headless.h"
#include "platform/pc.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/serial_hw.h"
#include "platform/pc/uart.h"
#include "serial/com.h"

class SerialTest : public ::testing::Test {
protected:
    void SetUp() override { start(); }
    void TearDown() override { serial_port = SerialPortBlock{}; }

    static void start(const headless::Options& options = {}) { fresh_program(options); }
    // What applying the settings does: port, line control, speed.
    static void apply(uint8_t port, uint8_t speed_index = 8) {
        com_select_port(port);
        com_set_line(0x03);
        com_set_speed(speed_index);
    }
    // An idle point of the main flow: the machine moves the remote's due bytes.
    static void idle() { pc::dos_get_time(); }
    static int64_t now() { return headless::now_ms(); }
    static std::string take_all() {
        std::string got;
        for (int b; (b = com_getc()) != -1;) got.push_back(static_cast<char>(b));
        return got;
    }
};
