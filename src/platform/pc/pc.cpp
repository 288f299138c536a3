// The parts of the virtual PC that every machine shares: the installed machine, the I/O port
// decoder (UARTs and interrupt controller go to the serial hardware, the rest is here), video
// memory and the BIOS video service over the one cell buffer, and the DOS and BIOS services
// that only pass through to the machine.
#include "platform/pc.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/dos/dos_files.h"
#include "platform/line/line_record.h"
#include "platform/line/line_status.h"
#include "platform/machine.h"
#include "platform/pc/interrupts.h"
#include "platform/pc/serial_hw.h"
#include "platform/pc/video.h"

namespace pc {

namespace {

Machine* installed = nullptr;

constexpr uint8_t CGA_RETRACE_BITS = 0x09;  // bit 0 horizontal, bit 3 vertical retrace
constexpr uint8_t OPEN_BUS = 0xFF;

// The ports modelled here, back in their power-on state at every install.
struct PortState {
    bool retrace = false;       // what the next CGA status read reports, flipped every read
    bool divisor_high = false;  // the next channel 2 write is the divisor's high byte
    uint16_t timer2_divisor = 0;
    uint8_t speaker_gate = 0;
};
PortState ports;

void write_timer_control(uint8_t value) {
    // Channel 2 (bits 7-6 = 10) with low byte then high byte (bits 5-4 = 11).
    if ((value & 0xF0) == 0xB0) ports.divisor_high = false;
}

void write_timer_channel_2(uint8_t value) {
    if (ports.divisor_high) {
        ports.timer2_divisor = static_cast<uint16_t>((ports.timer2_divisor & 0x00FF) | value << 8);
    } else {
        ports.timer2_divisor = static_cast<uint16_t>((ports.timer2_divisor & 0xFF00) | value);
    }
    ports.divisor_high = !ports.divisor_high;
}

void write_speaker_gate(uint8_t value) {
    bool was_on = (ports.speaker_gate & SPEAKER_ON_BITS) == SPEAKER_ON_BITS;
    bool is_on = (value & SPEAKER_ON_BITS) == SPEAKER_ON_BITS;
    ports.speaker_gate = value;
    if (is_on && !was_on) machine().bell();
}

void reset_shared_parts() {
    ports = PortState{};
    video::reset();
    hw::serial_reset();
    hw::files_reset();
}

// Byte offset of a cell, or -1 when the position lies off the screen.
int cell_offset(int row, int column) {
    if (row < 0 || row >= SCREEN_ROWS || column < 0 || column >= SCREEN_COLS) return -1;
    return (row * SCREEN_COLS + column) * 2;
}

}  // namespace

// ---- The machine -------------------------------------------------------------------------------

void install_machine(Machine* machine) {
    if (machine != nullptr) {
        installed = machine;
        reset_shared_parts();
        hw::claim_main_flow(true);  // the lines are closed: no other thread is in a section
    } else {
        reset_shared_parts();  // the lines are closed while their machine is still installed
        installed = nullptr;
        hw::claim_main_flow(false);
    }
}

Machine& machine() {
    if (installed == nullptr) throw std::logic_error("no machine installed in the virtual PC");
    return *installed;
}

// ---- I/O ports ---------------------------------------------------------------------------------

uint8_t inp(uint16_t port) {
    if (hw::is_serial_port(port)) return hw::serial_in(port);
    switch (port) {
    case CGA_STATUS_PORT:
        ports.retrace = !ports.retrace;
        return ports.retrace ? CGA_RETRACE_BITS : 0x00;
    case SPEAKER_GATE_PORT:
        return ports.speaker_gate;
    default:
        return OPEN_BUS;
    }
}

size_t outp_run(uint16_t port, const uint8_t* data, size_t count) {
    if (hw::is_serial_port(port)) return hw::serial_out_run(port, data, count);
    for (size_t i = 0; i < count; ++i) outp(port, data[i]);
    return count;
}

void outp(uint16_t port, uint8_t value) {
    if (hw::is_serial_port(port)) {
        hw::serial_out(port, value);
        return;
    }
    switch (port) {
    case TIMER_CONTROL_PORT:
        write_timer_control(value);
        break;
    case TIMER_CHANNEL_2_PORT:
        write_timer_channel_2(value);
        break;
    case SPEAKER_GATE_PORT:
        write_speaker_gate(value);
        break;
    default:
        break;
    }
}

// ---- Video -------------------------------------------------------------------------------------

uint8_t* video_memory(uint16_t /*segment*/) {
    // The monochrome and the colour segment are the same buffer here.
    return video::state().cells;
}

uint16_t equipment_word() {
    constexpr uint16_t COLOUR_80X25 = 0x0020;  // bits 5-4 = 10
    constexpr uint16_t MONOCHROME = 0x0030;    // bits 5-4 = 11
    return machine().has_colour() ? COLOUR_80X25 : MONOCHROME;
}

void bios_set_cursor_type(uint8_t start_line, uint8_t end_line) {
    video::state().cursor_start = start_line;
    video::state().cursor_end = end_line;
}

void bios_set_cursor_position(uint8_t row, uint8_t column) {
    video::state().cursor_row = row;
    video::state().cursor_col = column;
}

void bios_scroll_up(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom,
                    uint8_t right) {
    int last_row = bottom < SCREEN_ROWS ? bottom : SCREEN_ROWS - 1;
    int last_col = right < SCREEN_COLS ? right : SCREEN_COLS - 1;
    if (top > last_row || left > last_col) return;
    int height = last_row - top + 1;
    int shift = (lines == 0 || lines > height) ? height : lines;  // 0 blanks the whole window
    uint8_t* cells = video::state().cells;
    int width_bytes = (last_col - left + 1) * 2;
    for (int row = top; row <= last_row - shift; ++row) {
        uint8_t* to = cells + cell_offset(row, left);
        const uint8_t* from = cells + cell_offset(row + shift, left);
        for (int i = 0; i < width_bytes; ++i) to[i] = from[i];
    }
    for (int row = last_row - shift + 1; row <= last_row; ++row) {
        uint8_t* to = cells + cell_offset(row, left);
        for (int i = 0; i < width_bytes; i += 2) {
            to[i] = ' ';
            to[i + 1] = attr;
        }
    }
}

void bios_write_char_attr(uint8_t character, uint8_t attr, uint16_t count) {
    const video::VideoState& screen = video::state();
    int offset = cell_offset(screen.cursor_row, screen.cursor_col);
    if (offset < 0) return;
    uint8_t* cells = video::state().cells;
    for (int written = 0; written < count && offset < SCREEN_BYTES; ++written, offset += 2) {
        cells[offset] = character;
        cells[offset + 1] = attr;
    }
}

void bios_set_blink(bool enabled) { video::state().blink_enabled = enabled; }

void bios_teletype(uint8_t character, uint8_t /*colour*/) {
    // In text modes the BIOS writes the character only and keeps the cell's attribute; the
    // colour applies to graphics modes.
    video::VideoState& screen = video::state();
    int row = screen.cursor_row < SCREEN_ROWS ? screen.cursor_row : SCREEN_ROWS - 1;
    int column = screen.cursor_col < SCREEN_COLS ? screen.cursor_col : SCREEN_COLS - 1;
    switch (character) {
    case 7:
        machine().bell();
        return;
    case 8:
        if (column > 0) --column;
        break;
    case 10:
        ++row;
        break;
    case 13:
        column = 0;
        break;
    default:
        screen.cells[cell_offset(row, column)] = character;
        if (++column == SCREEN_COLS) {
            column = 0;
            ++row;
        }
        break;
    }
    if (row == SCREEN_ROWS) {
        // The new bottom row takes the attribute of the cell the cursor stands on.
        row = SCREEN_ROWS - 1;
        uint8_t attr = screen.cells[cell_offset(row, column) + 1];
        bios_scroll_up(1, attr, 0, 0, SCREEN_ROWS - 1, SCREEN_COLS - 1);
    }
    screen.cursor_row = static_cast<uint8_t>(row);
    screen.cursor_col = static_cast<uint8_t>(column);
}

// ---- Keyboard, console output, time ------------------------------------------------------------

int dos_direct_input() { return machine().poll_key(); }
void key_wait(bool waiting) { machine().key_wait(waiting); }
void input_wait(bool waiting) { machine().input_wait(waiting); }
void line_wait(unsigned milliseconds) { machine().line_wait(milliseconds); }
void clock_wait(unsigned milliseconds) { machine().clock_wait(milliseconds); }
void transmitter_wait(unsigned milliseconds) { machine().transmitter_wait(milliseconds); }
uint8_t bios_shift_status() { return machine().shift_status(); }
void dos_direct_output(uint8_t character) { machine().console_output(character); }

void capture_received(const uint8_t* bytes, size_t count) { line_record::capture(bytes, count); }
uint32_t bios_tick_count() { return machine().tick_count(); }
uint32_t bios_tick_peek() {
    constexpr int64_t PIT_HZ = 1193180;
    constexpr int64_t TICK_DIVISOR = 65536;
    return static_cast<uint32_t>(machine().now_ms() * PIT_HZ / (TICK_DIVISOR * 1000));
}
TimeOfDay dos_get_time() { return machine().time_of_day(); }
void timed_pause(unsigned milliseconds) { machine().pause(milliseconds); }

void line_session(const char* text) { line_status::post_session(text); }

bool far_end_echoes(int port) { return hw::serial_far_end_echoes(port); }

void line_note(const char* text) { line_status::post_program_note(text); }
void line_protocol(const char* text) { line_status::post_protocol(text); }

// ---- Environment and programs ------------------------------------------------------------------

const char* env_get(const char* name) { return std::getenv(name); }

void env_put(const char* entry) {
    const char* equals = entry;
    while (*equals != '\0' && *equals != '=') ++equals;
    if (*equals != '=' || equals == entry) return;  // not a NAME=value entry
    if (equals[1] == '\0') {
        std::string name(entry, static_cast<size_t>(equals - entry));
        unsetenv(name.c_str());
        return;
    }
    putenv(const_cast<char*>(entry));  // referenced, not copied, as DOS keeps it
}

int spawn_wait(const char* program, char* const argv[]) {
    return machine().spawn_wait(program, argv);
}

void dos_exit(int code) {
    hw::serial_shutdown();
    machine().exit_process(code);
    std::abort();  // a machine's exit_process never returns; the call is virtual, so say so
}

}  // namespace pc
