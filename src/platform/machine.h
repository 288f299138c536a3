// The machine behind the virtual PC, and the parts of the PC that every machine shares.
//
// pc.cpp implements the functions of pc.h. What is the same on every machine lives there and
// in its neighbours: the cell buffer and BIOS video services (video.h), the UARTs, the
// interrupt controller, the vector table and the interrupt lock (serial_hw.h), the DOS file
// services over POSIX files (dos_files.h). What differs is a Machine: the clock, the keyboard
// and terminal, the lines behind the serial ports, and running programs. Exactly one Machine
// is installed at a time: the Linux machine by the program's main operation, a headless
// machine by each test (platform/headless/headless.h).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/pc.h"

namespace pc {

class Line;  // what stands behind a UART: platform/line/line.h

class Machine {
public:
    virtual ~Machine() = default;

    // -- Clock. now_ms may be called from the line keeper; the rest from the main flow.
    virtual int64_t now_ms() = 0;         // monotonic milliseconds (simulated when headless)
    virtual TimeOfDay time_of_day() = 0;  // a read of the clock by the program: an idle point
    virtual uint32_t tick_count() = 0;    // likewise
    virtual void pause(unsigned milliseconds) = 0;

    // -- Keyboard and terminal.
    virtual int poll_key() = 0;  // dos_direct_input: byte or -1; an idle point
    virtual void key_wait(bool waiting) = 0;
    // A wait for a key or a line byte with no deadline; a machine that never sleeps ignores it.
    virtual void input_wait(bool /*waiting*/) {}
    // A wait for a line byte that ends at the latest in `milliseconds` (0: it has ended).
    virtual void line_wait(unsigned /*milliseconds*/) {}
    // A wait on the clock alone (a countdown, a delay) that ends in `milliseconds` (0: it has
    // ended); line bytes that come are left for later.
    virtual void clock_wait(unsigned /*milliseconds*/) {}
    // A wait for the transmitter to take a byte, that ends at the latest in `milliseconds`
    // (0: it has ended).
    virtual void transmitter_wait(unsigned /*milliseconds*/) {}
    virtual uint8_t shift_status() = 0;
    virtual bool has_colour() = 0;  // false: the equipment word says monochrome
    virtual void console_output(uint8_t byte) = 0;
    virtual void bell() = 0;

    // -- Serial lines. The line behind COM1 or COM2; called when a port is first used.
    virtual std::unique_ptr<Line> open_line(int port) = 0;
    // True when the lines are real descriptors that the machine polls at its idle points, with
    // the line keeper serving them while the main flow is away (Linux); false when the machine
    // moves the lines' bytes itself at every idle point, in the main flow (headless).
    virtual bool threaded_lines() = 0;

    // -- Programs and the process.
    virtual int spawn_wait(const char* program, char* const argv[]) = 0;
    [[noreturn]] virtual void exit_process(int code) = 0;
};

// Installs the machine (not owned) and resets the shared PC parts to power-on state:
// blank screen, default vectors, released UARTs, closed files, drive table from the
// environment. nullptr uninstalls.
void install_machine(Machine* machine);
Machine& machine();

}  // namespace pc
