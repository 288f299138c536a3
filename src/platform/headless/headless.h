// The headless machine: the virtual PC of the tests. An in-memory screen, a scripted keyboard,
// a scripted remote end behind each serial port and a simulated clock.
//
// The simulated clock moves only at idle points (a clock read, an empty key poll, a pause) at
// which nothing has happened since the previous idle point (no key taken, no line byte moved):
// it then jumps to the next scripted event (key, remote byte, carrier change) or by 10 ms when
// none is nearer. A 35-second countdown or ten 10-second time-outs thus take milliseconds.
// A waiting read for a key (pc::key_wait(true)) with no key left in the script, and simulated
// time passing the time limit, throw ScriptExhausted / TimeLimitExceeded carrying a dump of
// the screen, so a test never hangs.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/pc.h"

namespace headless {

struct Options {
    pc::TimeOfDay start_time{12, 0, 0, 0};
    bool colour = true;                       // false: the equipment word reports monochrome
    int64_t time_limit_ms = 4 * 3600 * 1000;  // simulated time after which a test fails
};

// A fresh virtual PC installed as the machine (screen blank, clock at start_time, keyboard
// empty, remotes idle with carrier off, files: every drive maps to the current directory
// unless set_drive_directory says otherwise). Call at the start of every test.
void reset(const Options& options = {});

// ---- Keyboard script: raw PC bytes as the keyboard gives them (0 then a scan code for an
// extended key), available at once or from a simulated time on.
void type(std::string_view bytes);
void type_at(int64_t at_ms, std::string_view bytes);
void type_extended(uint8_t scan_code);    // 0, scan code
std::string extended(uint8_t scan_code);  // the two bytes, for building scripts
size_t keys_left();
void set_shift_status(uint8_t status, int64_t at_ms = 0);

// ---- Clock.
int64_t now_ms();

// ---- Screen.
std::string row_text(int row);  // the 80 characters of a row (CP437 bytes)
uint8_t char_at(int row, int column);
uint8_t attr_at(int row, int column);
int cursor_row();  // the hardware cursor
int cursor_col();
bool cursor_visible();
std::string screen_dump();     // 25 numbered rows, for failure messages
int beep_count();              // terminal bells rung
std::string console_output();  // bytes of dos_direct_output (display mode 2)
void clear_console_output();

// ---- Remote end of the line behind COM1 or COM2.
struct SentByte {
    int64_t at_ms;
    uint8_t byte;
};
class Remote {
public:
    virtual ~Remote() = default;
    // Bytes for the program, arriving now or at a simulated time.
    virtual void send(std::string_view bytes) = 0;
    virtual void send_at(int64_t at_ms, std::string_view bytes) = 0;
    virtual void set_carrier(bool on, int64_t at_ms = -1) = 0;  // -1: now
    // Everything the program sent, with the simulated time of each byte.
    virtual const std::vector<SentByte>& sent() const = 0;
    virtual std::string sent_bytes() const = 0;
    virtual void clear_sent() = 0;
    // Called for each byte the program sends, as it is sent (a reactive peer, e.g. XMODEM).
    std::function<void(uint8_t byte, int64_t at_ms)> on_byte;
    virtual bool dtr() const = 0;
    virtual std::vector<std::pair<int64_t, bool>> dtr_changes() const = 0;
    virtual unsigned bits_per_second() const = 0;  // from the UART's divisor; 0 before one is set
    // Whether the far end says it echoes (as a telnet host's WILL ECHO): off at reset.
    bool echoes = false;
};
Remote& remote(int port = 1);

// ---- Files. Drives map to host directories (real files); faults come from
// pc::hw::inject_file_fault (platform/dos/dos_files.h).
void set_drive_directory(char drive, const std::string& directory);

// ---- Programs: spawn_wait records the call and returns this status.
struct SpawnRecord {
    std::string program;
    std::vector<std::string> argv;
    std::string prompt;  // PROMPT as the child would have seen it ("" unset)
};
void set_spawn_result(int status, std::function<void()> during = {});
const std::vector<SpawnRecord>& spawns();

// ---- Process end: dos_exit throws ProcessExit instead of ending the test program.
struct ProcessExit {
    int code;
};

struct ScriptExhausted : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct TimeLimitExceeded : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace headless
