// Terminal mode: keys go out on the line, received bytes come to the screen, Ctrl-X returns.
//
// No emulation: received bytes reach the console's ordinary character output with their
// eighth bit cleared. Keys are taken untranslated, so a key the keyboard gives as two bytes
// (0 and a scan code) goes out as two bytes. With the local echo on, typed keys are shown too
// and Enter goes out as carriage return plus line feed.
//
// With VIRURI_TERMINAL=ansi (in the display modes that draw into the text cells) terminal mode
// is a BBS session: every byte keeps its eighth bit and goes through the call's ANSI screen
// (calls/call_screen.h), which survives a trip to the call menu; the cursor-position reports
// it asks for go back on the line, in stream order; the keys without a character go out as
// the BBS sequences (calls/terminal_keys.h), and Alt-B opens the scrollback. The local echo
// goes through the same screen with a parser state of its own, and is off, with Enter sending
// a carriage return alone, while the far end says it echoes (a telnet host's WILL ECHO). With
// VIRURI_CAPTURE set, every received byte is also appended, as received, to the capture file.
// With ZMODEM chosen, the host's sz or rz starts a transfer (transfer/zmodem_autostart.h).
#include <cstring>

#include "calls/call_screen.h"
#include "calls/calls.h"
#include "calls/terminal_keys.h"
#include "console/ansi_screen.h"
#include "console/console.h"
#include "console/scrollback.h"
#include "serial/com.h"
#include "serial/line_io.h"
#include "settings/settings.h"
#include "shell/messages.h"
#include "transfer/zmodem_autostart.h"

namespace {

constexpr int CTRL_X = 24;
constexpr int ESC = 27;
constexpr uint8_t CARRIAGE_RETURN = 13;
constexpr uint8_t LINE_FEED = 10;
constexpr int RECEIVE_CHUNK = 80;
constexpr int VIEW_PAGE = pc::SCREEN_ROWS - 1;
// Cursor reports never send more than a fifth of what was received, over any stretch of the
// call, beyond this many bytes: a report asked for now and then (three at once included) is
// always answered, a flood of requests only as far as the bytes it brought pay for the answers.
// Once the line has been quiet for a while the credit is whole again, so the first question
// after a flood is answered too.
constexpr size_t REPORT_CREDIT_LIMIT = 64;
constexpr size_t BYTES_PER_CREDIT = 5;
constexpr uint32_t QUIET_TICKS = 2;  // about a ninth of a second

uint8_t seven_bits(int byte) { return static_cast<uint8_t>(byte & 0x7F); }

uint8_t* text_cells() { return pc::video_memory(console.screen_segment); }

// How the terminal shows bytes and sends keys: plain (seven bits through the console's
// character output, keys as they come) or as a BBS session.
struct TerminalView {
    bool ansi = bbs_session();
    AnsiScreen& screen = call_screen.screen;
    size_t report_credit = REPORT_CREDIT_LIMIT * BYTES_PER_CREDIT;  // in fifths of a byte
    uint32_t last_received = pc::bios_tick_peek();  // the tick of the last received bytes

    // A BBS session that has a kept screen shows it again; false: start as new.
    bool resume() {
        if (!ansi || !call_screen.kept) return false;
        std::memcpy(text_cells(), call_screen.cells, pc::SCREEN_BYTES);
        ansi_show(screen);
        con_cursor(true);
        return true;
    }

    // After the header: a new screen from where the cursor stands.
    void begin() {
        if (!ansi) return;
        ansi_start(screen, console.cursor_row, console.cursor_col);
        scrollback_clear(call_screen.history);
        screen.scrollback = &call_screen.history;
    }

    // Keeps the screen for the next visit.
    void leave() {
        if (!ansi) return;
        std::memcpy(call_screen.cells, text_cells(), pc::SCREEN_BYTES);
        call_screen.kept = true;
        ansi_hide(screen);
    }

    void draw(const uint8_t* bytes, int count) {
        if (ansi) {
            ansi_echo(screen, bytes, static_cast<size_t>(count));
        } else {
            for (int i = 0; i < count; ++i) con_putc(seven_bits(bytes[i]));
        }
    }

    // The far end's bytes into the screen, with the reports they ask for back on the line.
    void interpret(const uint8_t* bytes, int count) {
        ansi_write(screen, bytes, static_cast<size_t>(count));
        const uint32_t now = pc::bios_tick_peek();
        if (now - last_received >= QUIET_TICKS)
            report_credit = REPORT_CREDIT_LIMIT * BYTES_PER_CREDIT;
        last_received = now;
        report_credit += static_cast<size_t>(count);
        if (report_credit > REPORT_CREDIT_LIMIT * BYTES_PER_CREDIT)
            report_credit = REPORT_CREDIT_LIMIT * BYTES_PER_CREDIT;
        for (int a = 0; a < screen.answer_count; ++a) {
            const size_t cost = screen.answer_lengths[a] * BYTES_PER_CREDIT;
            if (cost > report_credit) break;
            report_credit -= cost;
            com_write(reinterpret_cast<const uint8_t*>(screen.answers[a]),
                      screen.answer_lengths[a]);
        }
    }

    // Received bytes.
    void show(const uint8_t* bytes, int count) {
        con_cursor(false);
        if (ansi)
            interpret(bytes, count);
        else
            for (int i = 0; i < count; ++i) con_putc(seven_bits(bytes[i]));
        con_cursor(true);
    }

    bool local_echo() const {
        return line_params.echo_on == 1 && !(ansi && pc::far_end_echoes(line_params.port_number));
    }

    // A typed byte, already sent; with the local echo Enter also sends and shows a line feed.
    void echo(uint8_t byte) {
        con_cursor(false);
        draw(&byte, 1);
        if (byte == CARRIAGE_RETURN) {
            com_putc(LINE_FEED);
            draw(&LINE_FEED, 1);
        }
        con_cursor(true);
    }

    // A key without a character, in a BBS session: its sequence, or the scrollback.
    void extended_key() {
        const int scan_code = con_rawkey();
        if (scan_code < 0) return;
        if (scan_code == SCAN_ALT_B) {
            browse_scrollback();
            return;
        }
        char scratch[3];
        const char* sequence = bbs_key_sequence(static_cast<uint8_t>(scan_code), scratch);
        if (sequence != nullptr)
            com_write(reinterpret_cast<const uint8_t*>(sequence),
                      static_cast<int>(std::strlen(sequence)));
    }

    // A key typed (not Ctrl-X).
    void key(uint8_t byte) {
        if (ansi && byte == 0) {
            extended_key();
            return;
        }
        com_putc(byte);
        if (local_echo()) echo(byte);
    }

    void browse_scrollback();
};

// Where the scrollback view stands after a key: -1 when the key leaves it.
int view_after_key(int back, int limit) {
    const int key = con_rawkey();
    if (key == ESC || key == CTRL_X) return -1;
    if (key != 0) return back;
    switch (con_rawkey()) {
    case 73:  // PgUp
        back += VIEW_PAGE;
        break;
    case 81:  // PgDn
        back -= VIEW_PAGE;
        break;
    case 72:  // Up
        ++back;
        break;
    case 80:  // Down
        --back;
        break;
    case 71:  // Home
        back = limit;
        break;
    case 79:  // End
        back = 0;
        break;
    default:
        break;
    }
    return back < 0 ? 0 : back > limit ? limit : back;
}

// The scrollback view over the text screen. The far end's bytes go on into the screen, now
// drawn in its kept cells beneath the view, and the view stays on the rows it shows.
void TerminalView::browse_scrollback() {
    const Scrollback& history = call_screen.history;
    std::memcpy(call_screen.cells, text_cells(), pc::SCREEN_BYTES);
    screen.hidden_cells = call_screen.cells;
    con_cursor(false);
    int back = scrollback_limit(history) < VIEW_PAGE ? scrollback_limit(history) : VIEW_PAGE;
    uint8_t received[RECEIVE_CHUNK];
    for (int shown = -1;;) {
        if (shown != back) scrollback_draw(history, call_screen.cells, back);
        shown = back;
        back = view_after_key(back, scrollback_limit(history));
        if (back < 0) break;
        const int count = com_read(received, RECEIVE_CHUNK);
        if (count <= 0) continue;
        pc::capture_received(received, static_cast<size_t>(count));
        const uint64_t before = history.total;
        interpret(received, count);
        if (back > 0) back += static_cast<int>(history.total - before);
        if (back > scrollback_limit(history)) back = scrollback_limit(history);
        shown = -1;
    }
    screen.hidden_cells = nullptr;
    std::memcpy(text_cells(), call_screen.cells, pc::SCREEN_BYTES);
    ansi_show(screen);
    con_cursor(true);
}

}  // namespace

void terminal_mode() {
    TerminalView view;
    if (!view.resume()) {
        con_clear_screen();
        attr_bright();
        show_message(TEXT_PRESS_CTRL_X_TO_RETURN, MSG_PRINT);
        attr_normal();
        con_goto(1, 0);
        con_cursor(true);
        view.begin();
    }

    bool running = true;
    uint8_t received[RECEIVE_CHUNK];
    // The loop waits for a key or a line byte, with no deadline: the machine may sleep until
    // either comes.
    struct InputWait {
        InputWait() { pc::input_wait(true); }
        ~InputWait() { pc::input_wait(false); }
    } waiting;
    while (running) {
        const int key = con_rawkey();
        if (key == CTRL_X) {
            running = false;
        } else if (key >= 0) {
            view.key(static_cast<uint8_t>(key));
        }

        const int count = com_read(received, RECEIVE_CHUNK);
        if (count > 0) {
            pc::capture_received(received, static_cast<size_t>(count));
            view.show(received, count);
            zmodem_autostart(received, count);  // the host's sz or rz, with ZMODEM chosen
        }
    }
    view.leave();
    con_cursor(false);
}
