// The headless machine: the virtual PC of the tests.
//
// The clock is simulated: it stands still while the program is busy. A pause moves it by its
// length. An idle point (a key poll that finds nothing, a clock read) at which nothing has
// happened since the previous one (no key taken, no line byte moved, no pause made) moves it
// to the next thing that will happen: a scripted key, a shift-state change or a remote event,
// or 10 ms on when nothing is nearer. A program that waits for something that never comes
// therefore runs into the time limit, and one that waits for a key with the script used up
// fails at once; both carry a dump of the screen.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos_files.h"
#include "platform/headless/headless.h"
#include "platform/headless/idle_gate.h"
#include "platform/headless/remote_line.h"
#include "platform/line/line.h"
#include "platform/machine.h"
#include "platform/pc/cp437.h"
#include "platform/pc/serial_hw.h"
#include "platform/pc/video.h"

namespace headless {

namespace {

constexpr int64_t DAY_MS = 24 * 3600 * 1000;
constexpr int64_t TICKS_PER_DAY = 0x1800B0;
constexpr int64_t IDLE_STEP_MS = 10;

struct ScriptedKey {
    int64_t at_ms;
    uint8_t byte;
};

struct ShiftChange {
    int64_t at_ms;
    uint8_t status;
};

class HeadlessMachine final : public pc::Machine {
public:
    explicit HeadlessMachine(const Options& options) : options_(options) {}

    // -- Clock.
    int64_t now_ms() override { return now_; }

    pc::TimeOfDay time_of_day() override {
        idle_point();
        int64_t ms = milliseconds_since_midnight();
        pc::TimeOfDay time{};
        time.hour = static_cast<uint8_t>(ms / 3600000);
        time.minute = static_cast<uint8_t>(ms / 60000 % 60);
        time.second = static_cast<uint8_t>(ms / 1000 % 60);
        time.hundredths = static_cast<uint8_t>(ms / 10 % 100);
        return time;
    }

    uint32_t tick_count() override {
        idle_point();
        return static_cast<uint32_t>(milliseconds_since_midnight() * TICKS_PER_DAY / DAY_MS);
    }

    // The time passes in steps to each remote event within it, so that the line delivers its
    // bytes when they are due, as the receive interrupt would during a busy loop.
    void pause(unsigned milliseconds) override {
        busy_ = true;
        pc::hw::serial_poll();
        int64_t end = now_ + milliseconds;
        while (now_ < end) {
            int64_t next = pc::hw::serial_next_event_ms();
            set_now(next > now_ && next < end ? next : end);
            pc::hw::serial_poll();
        }
    }

    // -- Keyboard and terminal.
    int poll_key() override {
        pc::hw::serial_poll();
        if (!keys_.empty() && keys_.front().at_ms <= now_) {
            uint8_t byte = keys_.front().byte;
            keys_.pop_front();
            busy_ = true;
            return byte;
        }
        settle();
        return -1;
    }

    void key_wait(bool waiting) override {
        if (waiting && keys_.empty()) {
            throw ScriptExhausted(
                "the program waits for a key and the keyboard script is used up\n" + screen_dump());
        }
    }

    uint8_t shift_status() override {
        uint8_t status = 0;
        for (const ShiftChange& change : shifts_) {
            if (change.at_ms > now_) break;
            status = change.status;
        }
        return status;
    }

    bool has_colour() override { return options_.colour; }
    void console_output(uint8_t byte) override { console_.push_back(static_cast<char>(byte)); }
    void bell() override { ++beeps_; }

    // -- Serial lines.
    std::unique_ptr<pc::Line> open_line(int port) override { return make_remote_line(port); }
    bool threaded_lines() override { return false; }

    // -- Programs and the process.
    int spawn_wait(const char* program, char* const argv[]) override {
        SpawnRecord record;
        record.program = program != nullptr ? program : "";
        for (int i = 0; argv != nullptr && argv[i] != nullptr; ++i) {
            record.argv.emplace_back(argv[i]);
        }
        const char* prompt = pc::env_get("PROMPT");
        record.prompt = prompt != nullptr ? prompt : "";
        spawns_.push_back(std::move(record));
        if (during_) during_();
        return spawn_status_;
    }

    [[noreturn]] void exit_process(int code) override { throw ProcessExit{code}; }

    // -- The script, as the test API sets it.
    void add_keys(int64_t at_ms, std::string_view bytes) {
        at_ms = std::max(at_ms, now_);  // a time already past means now, after the keys due
        auto later = [](int64_t at, const ScriptedKey& key) { return at < key.at_ms; };
        for (char byte : bytes) {
            auto position = std::upper_bound(keys_.begin(), keys_.end(), at_ms, later);
            keys_.insert(position, ScriptedKey{at_ms, static_cast<uint8_t>(byte)});
        }
    }

    void add_shift_change(int64_t at_ms, uint8_t status) {
        at_ms = std::max(at_ms, now_);
        auto later = [](int64_t at, const ShiftChange& change) { return at < change.at_ms; };
        shifts_.insert(std::upper_bound(shifts_.begin(), shifts_.end(), at_ms, later),
                       ShiftChange{at_ms, status});
    }

    size_t keys_left() const { return keys_.size(); }
    int beeps() const { return beeps_; }
    const std::string& console() const { return console_; }
    void clear_console() { console_.clear(); }
    const std::vector<SpawnRecord>& spawns() const { return spawns_; }
    void set_spawn_result(int status, std::function<void()> during) {
        spawn_status_ = status;
        during_ = std::move(during);
    }

private:
    int64_t milliseconds_since_midnight() const {
        const pc::TimeOfDay& start = options_.start_time;
        int64_t start_ms =
            ((start.hour * 60 + start.minute) * 60 + start.second) * 1000 + start.hundredths * 10;
        return (start_ms + now_) % DAY_MS;
    }

    void idle_point() {
        pc::hw::serial_poll();
        settle();
    }

    // An idle point at which nothing happened since the previous one moves the clock on. A
    // program that takes bytes from its receive buffer (a drain) is busy, not waiting.
    void settle() {
        if (busy_) gate_.note_key();
        busy_ = false;
        if (gate_.quiet(pc::hw::serial_activity(), pc::hw::receive_buffer_count()))
            set_now(next_wake_ms());
    }

    // The earliest future event: a key, a shift change, a remote event, or one idle step.
    int64_t next_wake_ms() const {
        int64_t wake = now_ + IDLE_STEP_MS;
        auto consider = [&](int64_t at) {
            if (at > now_ && at < wake) wake = at;
        };
        if (!keys_.empty()) consider(keys_.front().at_ms);
        for (const ShiftChange& change : shifts_) {
            if (change.at_ms > now_) {
                consider(change.at_ms);
                break;
            }
        }
        consider(pc::hw::serial_next_event_ms());
        return wake;
    }

    void set_now(int64_t ms) {
        now_ = ms;
        if (now_ > options_.time_limit_ms) {
            throw TimeLimitExceeded("simulated time passed the limit of " +
                                    std::to_string(options_.time_limit_ms) + " ms\n" +
                                    screen_dump());
        }
    }

    Options options_;
    int64_t now_ = 0;
    bool busy_ = true;  // key taken, pause made or machine just started since the last idle point
    pc::IdleGate gate_;
    std::deque<ScriptedKey> keys_;
    std::vector<ShiftChange> shifts_;
    int beeps_ = 0;
    std::string console_;
    std::vector<SpawnRecord> spawns_;
    int spawn_status_ = 0;
    std::function<void()> during_;
};

std::unique_ptr<HeadlessMachine> current;

HeadlessMachine& the_machine() {
    if (!current) reset();
    return *current;
}

void append_utf8(std::string& text, char32_t character) {
    if (character < 0x80) {
        text.push_back(static_cast<char>(character));
    } else if (character < 0x800) {
        text.push_back(static_cast<char>(0xC0 | character >> 6));
        text.push_back(static_cast<char>(0x80 | (character & 0x3F)));
    } else {
        text.push_back(static_cast<char>(0xE0 | character >> 12));
        text.push_back(static_cast<char>(0x80 | (character >> 6 & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (character & 0x3F)));
    }
}

int cell_offset(int row, int column) {
    if (row < 0 || row >= pc::SCREEN_ROWS || column < 0 || column >= pc::SCREEN_COLS) return -1;
    return (row * pc::SCREEN_COLS + column) * 2;
}

}  // namespace

void reset(const Options& options) {
    auto fresh = std::make_unique<HeadlessMachine>(options);
    pc::install_machine(fresh.get());
    reset_remotes();             // the scripted far ends start empty with each machine
    current = std::move(fresh);  // the previous machine goes once the new one stands
}

// ---- Keyboard script.
void type(std::string_view bytes) { the_machine().add_keys(the_machine().now_ms(), bytes); }
void type_at(int64_t at_ms, std::string_view bytes) { the_machine().add_keys(at_ms, bytes); }
void type_extended(uint8_t scan_code) { type(extended(scan_code)); }
std::string extended(uint8_t scan_code) { return std::string{'\0', static_cast<char>(scan_code)}; }
size_t keys_left() { return the_machine().keys_left(); }
void set_shift_status(uint8_t status, int64_t at_ms) {
    the_machine().add_shift_change(at_ms, status);
}

// ---- Clock.
int64_t now_ms() { return the_machine().now_ms(); }

// ---- Screen.
std::string row_text(int row) {
    std::string text;
    if (row < 0 || row >= pc::SCREEN_ROWS) return text;
    const uint8_t* cells = pc::video::state().cells;
    for (int column = 0; column < pc::SCREEN_COLS; ++column) {
        text.push_back(static_cast<char>(cells[cell_offset(row, column)]));
    }
    return text;
}

uint8_t char_at(int row, int column) {
    int offset = cell_offset(row, column);
    return offset < 0 ? 0 : pc::video::state().cells[offset];
}

uint8_t attr_at(int row, int column) {
    int offset = cell_offset(row, column);
    return offset < 0 ? 0 : pc::video::state().cells[offset + 1];
}

int cursor_row() { return pc::video::state().cursor_row; }
int cursor_col() { return pc::video::state().cursor_col; }
bool cursor_visible() { return pc::video::cursor_visible(); }

std::string screen_dump() {
    std::string dump = "screen at " + std::to_string(the_machine().now_ms()) + " ms, cursor " +
                       std::to_string(cursor_row()) + "," + std::to_string(cursor_col()) +
                       (cursor_visible() ? " shown" : " hidden") + ":\n";
    for (int row = 0; row < pc::SCREEN_ROWS; ++row) {
        if (row < 10) dump.push_back(' ');
        dump += std::to_string(row);
        dump.push_back('|');
        for (char byte : row_text(row)) {
            append_utf8(dump, pc::cp437_to_unicode(static_cast<uint8_t>(byte)));
        }
        dump += "|\n";
    }
    return dump;
}

int beep_count() { return the_machine().beeps(); }
std::string console_output() { return the_machine().console(); }
void clear_console_output() { the_machine().clear_console(); }

// ---- Files.
void set_drive_directory(char drive, const std::string& directory) {
    pc::hw::set_drive_directory(drive, directory);
}

// ---- Programs.
void set_spawn_result(int status, std::function<void()> during) {
    the_machine().set_spawn_result(status, std::move(during));
}
const std::vector<SpawnRecord>& spawns() { return the_machine().spawns(); }

}  // namespace headless
