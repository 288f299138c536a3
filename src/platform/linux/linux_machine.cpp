// The Linux machine: the virtual PC in a real terminal, on the real clock.
//
// Its idle points (an empty key poll, a clock read, a pause) serve the serial lines, bring the
// terminal up to date and sleep as the wait in progress says: a pause to its end; a clock read
// inside a timed wait (pc::line_wait, pc::clock_wait) to the wait's end; an empty key poll
// inside a wait for input (pc::key_wait, pc::input_wait) until input comes. Any other idle
// point looks (a poll without waiting) at most every LOOK_INTERVAL_MS. Each look is one
// poll(2) on the terminal, the signal self-pipe, the line keeper's wake-up and the lines' own
// descriptors; what is ready is served at once in the main flow, so a key, a line byte or a
// signal ends a sleep at once. Every look notes a key that has come; the next key poll reads
// it, so a key is never hidden by looks made for the line. A wait for a line byte just after
// the line moved spins briefly before it sleeps (answer_spin.h).
#include "platform/linux/linux_machine.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/line/line.h"
#include "platform/line/line_record.h"
#include "platform/line/line_status.h"
#include "platform/line/serial_device.h"
#include "platform/linux/answer_spin.h"
#include "platform/linux/console_shift.h"
#include "platform/linux/keymap.h"
#include "platform/linux/local_clock.h"
#include "platform/linux/said_wait.h"
#include "platform/linux/signals.h"
#include "platform/linux/spawn.h"
#include "platform/linux/startup.h"
#include "platform/linux/terminal.h"
#include "platform/pc/serial_hw.h"
#include "platform/pc/video.h"

namespace pc::linux_pc {

namespace {

constexpr int RENDER_INTERVAL_MS = 5;
constexpr int CONSOLE_SHIFT_POLL_MS = 100;  // a waiting read on the Linux console
constexpr int LOOK_INTERVAL_MS = 2;         // a busy main flow looks at the world this often
constexpr int LONG_SLEEP_MS = 20;           // longer sleeps let the line keeper park
constexpr int TERMINAL_CHECK_MS = 100;      // how often a busy program looks for a hang-up
constexpr uint8_t HOTKEY_BYTE = 29;         // Ctrl-]: stands for Ctrl and both Shift keys
constexpr uint8_t HOTKEY_SHIFT_STATUS = 0x07;

class LinuxMachine final : public Machine {
public:
    explicit LinuxMachine(CheckedLines lines) : checked_(std::move(lines)) {}

    bool start(int in_fd, int out_fd, const char* type) {
        if (!terminal_.open(in_fd, out_fd, type)) return false;
        linux_console_ = console_shift_state(in_fd) >= 0;
        return true;
    }
    void restore_terminal() { terminal_.close(); }

    // -- Clock.
    int64_t now_ms() override { return monotonic_ns() / 1000000; }

    TimeOfDay time_of_day() override {
        clock_idle_point(false);
        return local_clock_.time_of_day();
    }

    uint32_t tick_count() override {
        clock_idle_point(true);
        return local_clock_.tick_count();
    }

    void pause(unsigned milliseconds) override {
        begin_idle_point();
        render_if_out_of_date();
        const int64_t end = now_ms() + milliseconds;
        for (int64_t left = milliseconds; left > 0; left = end - now_ms()) {
            look(static_cast<int>(left));
            attend();
        }
    }

    // -- Keyboard and terminal.
    int poll_key() override {
        begin_idle_point();
        if (keys_held()) return hold_keys();
        if (now_ms() - last_render_ms_ >= RENDER_INTERVAL_MS) render_if_out_of_date();
        int byte = next_key_byte();
        const bool terminal_spoke = std::exchange(terminal_spoke_, false);
        if (byte >= 0) return byte;
        if (hotkey_pending_) hotkey_armed_ = true;
        // Only a wait for input sleeps here (a timed wait sleeps in its clock reads), and not
        // right after the terminal gave something that is no byte (a resize, the hot key).
        if (!terminal_spoke && said_.for_input(hw::receive_buffer_count())) {
            rendered_sleep(linux_console_ ? CONSOLE_SHIFT_POLL_MS : -1);
            attend();
        } else {
            look_if_due();
        }
        return -1;
    }

    void key_wait(bool waiting) override { said_.key(waiting); }
    void input_wait(bool waiting) override { said_.input(waiting); }
    void line_wait(unsigned milliseconds) override { said_.line(now_ms(), milliseconds); }
    void clock_wait(unsigned milliseconds) override { said_.clock(now_ms(), milliseconds); }
    void transmitter_wait(unsigned milliseconds) override {
        said_.transmitter(now_ms(), milliseconds);
    }

    uint8_t shift_status() override {
        uint8_t status = 0;
        if (linux_console_) {
            int state = console_shift_state(terminal_.input_fd());
            if (state >= 0) status = bios_bits_of_console(static_cast<uint8_t>(state));
        }
        if (hotkey_armed_) {
            status |= HOTKEY_SHIFT_STATUS;
            hotkey_armed_ = hotkey_pending_ = false;
        }
        return status;
    }

    bool has_colour() override { return terminal_.caps().colour; }

    void console_output(uint8_t byte) override {
        if (!raw_output_) terminal_.start_raw_output();
        raw_output_ = true;  // display mode 2: nothing may draw over the program's bytes
        terminal_.write_raw(byte);
    }

    void bell() override { terminal_.bell(); }

    // -- Serial lines.
    std::unique_ptr<Line> open_line(int port) override {
        const char* setting = std::getenv(port == 2 ? "VIRURI_COM2" : "VIRURI_COM1");
        if (setting == nullptr || setting[0] == '\0' || std::strcmp(setting, "modem") == 0)
            return make_virtual_modem_line(port);
        // The device the start-up check opened, or (when the port is opened again) anew.
        std::unique_ptr<Line>& checked = checked_.device[port == 2 ? 1 : 0];
        if (checked) return std::move(checked);
        std::string reason;
        std::unique_ptr<Line> line = open_serial_device(port, setting, reason);
        if (!line) {
            line_status::post_line(port, (std::string("device ") + setting).c_str());
            line_status::post_result(port, ("cannot open: " + reason).c_str(), true);
        }
        return line;
    }

    bool threaded_lines() override { return true; }

    // -- Programs and the process.
    int spawn_wait(const char* program, char* const argv[]) override {
        if (program == nullptr || program[0] == '\0') return -1;
        terminal_.suspend();
        hw::serial_main_flow_away(true);  // the line keeper fills the ring meanwhile

        const int result = run_program(program, argv);
        hw::serial_main_flow_away(false);
        terminal_.resume();
        terminal_ready_ = true;
        terminal_spoke_ = true;  // what the program left there is read before any sleep
        if (!raw_output_) render_now();
        return result;
    }

    [[noreturn]] void exit_process(int code) override {
        terminal_.close();
        tell_last_line_problem();
        std::exit(code);
    }

    // The run's last line problem, and a capture or trace that stopped, if any, on standard
    // error once the terminal is given back.
    static void tell_last_line_problem() {
        char problem[line_status::TEXT_SIZE + 16];
        if (line_status::last_problem(problem, sizeof problem))
            std::fprintf(stderr, "viruri: %s\n", problem);
        char stopped[line_record::REASON_SIZE * 2];
        if (line_record::problem(stopped, sizeof stopped))
            std::fprintf(stderr, "viruri: %s\n", stopped);
    }

private:
    // While the terminal is too small to show the screen (the hint is up), keys stay where
    // they are, unread, and act once the screen can be seen again.
    bool keys_held() const { return !raw_output_ && !terminal_.big_enough(); }

    // An empty poll while keys are held shows the hint; inside a wait for input it sleeps until
    // a signal (SIGWINCH), the line or a hang-up (a held key wakes it once); others never do.
    int hold_keys() {
        render_if_out_of_date();
        if (said_.for_input(hw::receive_buffer_count())) {
            look(-1);
            attend();
        }
        return -1;
    }

    // The line status row below the screen: drawn when what it shows has changed, or when
    // the terminal was cleared; an unchanged line costs one atomic read.
    void render_status_row_if_changed() {
        const bool row_shown = terminal_.has_status_row();
        if (!row_shown && !terminal_.has_title()) return;
        const uint64_t generation = line_status::generation();
        if (generation == status_generation_ && !(row_shown && terminal_.status_row_stale()))
            return;
        status_generation_ = generation;
        char row[SCREEN_COLS + 1];
        line_status::format_row(row, sizeof row);
        terminal_.render_status_row(row);
        line_status::format_title(row, sizeof row);
        terminal_.show_title(row);
    }

    // Signals that arrived since the previous idle point.
    void attend() {
        watch_terminal();
        if (signals::take_resize()) {
            terminal_.take_new_size();
            terminal_ready_ = true;  // the new size comes as a key
        }
        if (signals::take_break()) {
            if (BreakHandler handler = get_break_vector()) handler();
        }
        if (signals::end_requested() && !end_delivered_) {
            end_delivered_ = true;
            throw RecoveryUnwind{-1};
        }
    }

    // A terminal that went away (its window closed, the connection dropped) is seen here even
    // when SIGHUP is blocked or ignored and the program never sleeps on the terminal (a
    // transfer): the program then ends in order. Looked at every TERMINAL_CHECK_MS at most.
    void watch_terminal() {
        if (input_gone_) return;
        const int64_t now = now_ms();
        if (now - terminal_checked_ms_ < TERMINAL_CHECK_MS) return;
        terminal_checked_ms_ = now;
        if (!terminal_.gone()) return;
        input_gone_ = true;
        signals::request_end();
    }

    // Every idle point begins here: signals, the line keeper told, the line's gathered bytes
    // sent and its held ones delivered.
    void begin_idle_point() {
        attend();
        hw::serial_main_flow_at_idle_point();
        hw::serial_poll();
    }

    // A clock read: an idle point that, inside a timed wait, sleeps until the wait's end or
    // until a line byte, a key or a signal comes; outside one it never sleeps. A wait for a line
    // byte may first look for the far end's answer for a moment (AnswerSpin). The loop's own
    // deadline, on the clock it reads (in hundredths, or in ticks), may lie a little past the
    // end it told: it then sleeps until that clock's next step, and the read after such a sleep
    // does not, so that two reads in a row (a tick count read until it stands still) agree.
    void clock_idle_point(bool ticks) {
        begin_idle_point();
        // The idle point's start may have given the line what the transmitter held.
        const int64_t end =
            said_.timed_end_ms(hw::receive_buffer_count(), hw::serial_transmitter_busy());
        const int64_t left = end >= 0 ? end - now_ms() : 0;
        const bool stepped = std::exchange(stepped_, false);
        if (end >= 0 && (left > 0 || !stepped)) {
            int sleep_ms = static_cast<int>(left);
            if (left <= 0) {
                sleep_ms =
                    ticks ? local_clock_.ms_to_next_tick() : local_clock_.ms_to_next_hundredth();
                stepped_ = true;
            }
            rendered_sleep(sleep_ms, said_.expects_answer(end));
            attend();
            return;
        }
        look_if_due();
        if (now_ms() - last_render_ms_ >= RENDER_INTERVAL_MS) render_if_out_of_date();
    }

    // The terminal is read only when a look found it readable (every look watches it), or a
    // read just gave something (ncurses may hold more of what it read), so that an empty key
    // poll makes no system call.
    int next_key_byte() {
        for (int tries = 0; tries < 8 && keys_.empty() && terminal_ready_; ++tries) {
            if (terminal_.read(keys_) == Terminal::Input::None) {
                terminal_ready_ = false;
                break;
            }
            // Something came, even if it gives no byte (the hot key, an unknown key, a
            // resize): this poll must not sleep, so that the program sees its effect first.
            terminal_spoke_ = true;
        }
        while (!keys_.empty()) {
            int byte = keys_.pop();
            if (scan_code_follows_) {
                scan_code_follows_ = false;
                return byte;
            }
            if (byte == 0) {
                scan_code_follows_ = true;
                return byte;
            }
            if (byte == HOTKEY_BYTE) {
                hotkey_pending_ = true;
                continue;
            }
            return byte;
        }
        return -1;
    }

    void render_if_out_of_date() {
        if (raw_output_) return;
        if (!terminal_.out_of_date(video::state())) {
            render_status_row_if_changed();
            return;
        }
        render_now();
    }

    void render_now() {
        terminal_.render(video::state());
        render_status_row_if_changed();
        last_render_ms_ = now_ms();
    }

    // An idle sleep with the terminal up to date: the screen is brought up to date before the
    // sleep, but at most once every RENDER_INTERVAL_MS. A render that is not due yet (a transfer
    // that waits for every block's answer would otherwise redraw its count at every block)
    // shortens the sleep to the moment it is due and is made then, if the sleep lasted so long.
    void rendered_sleep(int timeout_ms, bool answer_expected = false) {
        const int64_t since = now_ms() - last_render_ms_;
        if (since >= RENDER_INTERVAL_MS || raw_output_ || !terminal_.out_of_date(video::state())) {
            render_if_out_of_date();
            look(timeout_ms, answer_expected);
            return;
        }
        const int due = static_cast<int>(RENDER_INTERVAL_MS - since);
        look(timeout_ms >= 0 && timeout_ms < due ? timeout_ms : due, answer_expected);
        if (now_ms() - last_render_ms_ >= RENDER_INTERVAL_MS) render_if_out_of_date();
    }

    // A busy main flow's look without waiting, at most every LOOK_INTERVAL_MS.
    void look_if_due() {
        if (now_ms() - last_look_ms_ >= LOOK_INTERVAL_MS) look(0);
    }

    // One poll of the outside world, waiting up to timeout_ms (-1: no limit, 0: not at all)
    // or until a line's next timer: the terminal, the signal self-pipe, the line keeper's
    // wake-up and the lines' descriptors. What is ready is served at once. Once the terminal
    // is known to hold input, only its hang-up is watched (POLLHUP and POLLERR come
    // unasked), so a wait that is not for a key does not spin on one that came. A wait for a
    // line byte that follows a move of the line (answer_expected) looks without sleeping for
    // a moment first (AnswerSpin); no other wait spins.
    void look(int timeout_ms, bool answer_expected = false) {
        struct pollfd fds[3 + hw::SERIAL_POLL_FDS];
        int count = 0;
        int key_slot = -1;
        if (!input_gone_) {
            key_slot = count;
            const short events = terminal_ready_ ? 0 : POLLIN;
            fds[count++] = {terminal_.input_fd(), events, 0};
        }
        const int signal_slot = count;
        fds[count++] = {signals::wake_fd(), POLLIN, 0};
        if (hw::serial_wake_fd() >= 0) fds[count++] = {hw::serial_wake_fd(), POLLIN, 0};
        hw::LinePoll lines;
        hw::serial_prepare_poll(lines, fds + count, hw::SERIAL_POLL_FDS);
        // The wait, in nanoseconds (-1: none): a line's timer ends it exactly at its
        // millisecond, not up to a millisecond later, so a paced line keeps its speed.
        int64_t wait_ns = timeout_ms < 0 ? -1 : int64_t{timeout_ms} * 1000000;
        if (timeout_ms != 0 && lines.next_event_ms != INT64_MAX) {
            const int64_t until =
                std::max<int64_t>(lines.next_event_ms * 1000000 - monotonic_ns(), 0);
            if (wait_ns < 0 || until < wait_ns) wait_ns = until;
        }
        const nfds_t watched = static_cast<nfds_t>(count + lines.total);
        const bool line_timer = lines.next_event_ms != INT64_MAX;
        int ready = 0;
        if (answer_expected && wait_ns != 0 && spin_.worth(hw::serial_activity(), line_timer))
            ready = spin_.spin(fds, watched);
        const bool sleeping = wait_ns != 0 && ready == 0;
        if (sleeping) hw::serial_main_flow_sleeps(wait_ns < 0 || wait_ns > LONG_SLEEP_MS * 1000000);
        if (ready == 0) {
            struct timespec wait = {static_cast<time_t>(wait_ns / 1000000000),
                                    static_cast<long>(wait_ns % 1000000000)};
            ready = ::ppoll(fds, watched, wait_ns < 0 ? nullptr : &wait, nullptr);
        }
        last_look_ms_ = now_ms();
        if (ready > 0) {
            if (key_slot >= 0) {
                const short events = fds[key_slot].revents;
                if (events & POLLIN) terminal_ready_ = true;
                if (events & (POLLHUP | POLLERR | POLLNVAL)) {
                    // The terminal went away (its window closed): end in order, as for SIGHUP.
                    input_gone_ = true;
                    signals::request_end();
                }
            }
            if (fds[signal_slot].revents & POLLIN) signals::drain();
            if (lines.total > 0) hw::serial_serve(lines);
        } else if (ready == 0 && line_timer) {
            hw::serial_serve(lines);  // a line's timer is due
        }
        hw::serial_poll();  // what serving answered goes out; the keeper's wake-up is taken
        // Only now, with what woke it delivered, is the line keeper told (a keeper parked for a
        // long sleep watches again): a byte the program waits for is not held up by it.
        if (sleeping) hw::serial_main_flow_wakes();
    }

    CheckedLines checked_;
    AnswerSpin spin_{AnswerSpin::several_processors()};
    Terminal terminal_;
    KeyQueue keys_;
    uint64_t status_generation_ = ~uint64_t{0};
    int64_t last_render_ms_ = 0;
    int64_t last_look_ms_ = 0;
    bool terminal_ready_ = true;  // the terminal may hold input: a look found it readable
    LocalClock local_clock_;
    bool linux_console_ = false;
    SaidWait said_;
    bool stepped_ = false;         // the previous clock read slept to the clock's next step
    bool terminal_spoke_ = false;  // the terminal gave something since the last key poll
    bool scan_code_follows_ = false;
    bool hotkey_pending_ = false;  // Ctrl-] read
    bool hotkey_armed_ = false;    // ... and an empty poll since: the next shift read reports it
    bool raw_output_ = false;
    bool input_gone_ = false;
    bool end_delivered_ = false;
    int64_t terminal_checked_ms_ = 0;
};

LinuxMachine* the_machine = nullptr;

void restore_at_exit() {
    if (the_machine != nullptr) the_machine->restore_terminal();
}

}  // namespace

Machine& start_machine(int argc, char** argv) {
    if (the_machine != nullptr) return *the_machine;
    const Arguments arguments = take_arguments(argc, argv, stdout, stderr);
    if (arguments == Arguments::answered) std::exit(0);
    if (arguments == Arguments::refused) std::exit(2);
    std::setlocale(LC_ALL, "");
    char reason[160];
    if (!memory_room(reason, sizeof reason)) {
        std::fprintf(stderr, "viruri: %s\n", reason);
        std::exit(1);
    }
    if (!Terminal::usable(STDIN_FILENO, STDOUT_FILENO, reason, sizeof reason)) {
        show_control_characters_safely(reason);  // it may quote TERM
        std::fprintf(stderr,
                     "viruri: %s; it needs an interactive terminal of at least %dx%d "
                     "(see viruri(1))\n",
                     reason, SCREEN_COLS, SCREEN_ROWS);
        std::exit(1);
    }
    CheckedLines lines;
    char message[512];
    if (!check_settings(lines, message, sizeof message)) {
        std::fprintf(stderr, "%s\n", message);
        std::exit(1);
    }
    signals::install();
    // Never destroyed: it must outlive everything that may still poll during exit.
    the_machine = new LinuxMachine(std::move(lines));
    if (!the_machine->start(STDIN_FILENO, STDOUT_FILENO, nullptr)) {
        takeover_failure(reason, sizeof reason);
        std::fprintf(stderr, "viruri: %s\n", reason);
        std::exit(1);
    }
    std::atexit(restore_at_exit);
    install_machine(the_machine);
    return *the_machine;
}

std::unique_ptr<Machine> make_machine(int in_fd, int out_fd, const char* type) {
    signals::install();
    auto machine = std::make_unique<LinuxMachine>(CheckedLines{});
    if (!machine->start(in_fd, out_fd, type)) return nullptr;
    return machine;
}

}  // namespace pc::linux_pc
