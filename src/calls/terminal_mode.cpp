// Terminal mode: keys go out on the line, received bytes come to the screen, Ctrl-X returns.
//
// No emulation: received bytes reach the console's ordinary character output with their
// eighth bit cleared. Keys are taken untranslated, so a key the keyboard gives as two bytes
// (0 and a scan code) goes out as two bytes. With the local echo on, typed keys are shown too
// and Enter goes out as carriage return plus line feed.
//
// With VIRURI_TERMINAL=ansi (in the display modes that draw into the text cells) every byte
// keeps its eighth bit and goes through the far end's ANSI screen instead (console/ansi_screen.h),
// the local echo too; a cursor-position report it asks for goes back on the line. With
// VIRURI_CAPTURE set, every received byte is also appended, as received, to the capture file.
// With ZMODEM chosen, the host's sz or rz starts a transfer (transfer/zmodem_autostart.h).
#include <cstring>

#include "calls/calls.h"
#include "console/ansi_screen.h"
#include "console/console.h"
#include "serial/com.h"
#include "serial/line_io.h"
#include "settings/settings.h"
#include "shell/messages.h"
#include "transfer/zmodem_autostart.h"

namespace {

constexpr int CTRL_X = 24;
constexpr uint8_t CARRIAGE_RETURN = 13;
constexpr uint8_t LINE_FEED = 10;
constexpr int RECEIVE_CHUNK = 80;
// Cursor reports never send more than was received, over any stretch of the call, beyond this
// many bytes: a report asked for now and then is always answered, a flood of requests only as
// far as the bytes it brought pay for the answers.
constexpr size_t REPORT_CREDIT_LIMIT = 64;

uint8_t seven_bits(int byte) { return static_cast<uint8_t>(byte & 0x7F); }

bool ansi_wanted() {
    const char* value = pc::env_get("VIRURI_TERMINAL");
    return value != nullptr && std::strcmp(value, "ansi") == 0 &&
           console.display_mode != DISPLAY_ANSI;
}

// How the terminal shows bytes: plain (seven bits through the console's character output) or
// through the far end's ANSI screen.
struct TerminalView {
    bool ansi = ansi_wanted();
    AnsiScreen screen;
    size_t report_credit = REPORT_CREDIT_LIMIT;

    void draw(const uint8_t* bytes, int count) {
        if (ansi) {
            ansi_write(screen, bytes, static_cast<size_t>(count));
        } else {
            for (int i = 0; i < count; ++i) con_putc(seven_bits(bytes[i]));
        }
    }

    // Received bytes; a cursor-position report they ask for goes back on the line.
    void show(const uint8_t* bytes, int count) {
        con_cursor(false);
        draw(bytes, count);
        if (ansi) {
            report_credit += static_cast<size_t>(count);
            if (report_credit > REPORT_CREDIT_LIMIT) report_credit = REPORT_CREDIT_LIMIT;
            if (screen.answer_length <= report_credit) {
                report_credit -= screen.answer_length;
                for (size_t i = 0; i < screen.answer_length; ++i)
                    com_putc(static_cast<uint8_t>(screen.answer[i]));
            }
        }
        con_cursor(true);
    }

    // A typed byte, already sent; Enter also sends and shows a line feed.
    void echo(uint8_t byte) {
        con_cursor(false);
        draw(&byte, 1);
        if (byte == CARRIAGE_RETURN) {
            com_putc(LINE_FEED);
            draw(&LINE_FEED, 1);
        }
        con_cursor(true);
    }
};

}  // namespace

void terminal_mode() {
    con_clear_screen();
    attr_bright();
    show_message(TEXT_PRESS_CTRL_X_TO_RETURN, MSG_PRINT);
    attr_normal();
    con_goto(1, 0);
    con_cursor(true);

    TerminalView view;
    if (view.ansi) ansi_start(view.screen, console.cursor_row, console.cursor_col);
    bool running = true;
    uint8_t received[RECEIVE_CHUNK];
    while (running) {
        const int key = con_rawkey();
        if (key == CTRL_X) {
            running = false;
        } else if (key >= 0) {
            const uint8_t byte = static_cast<uint8_t>(key);
            com_putc(byte);
            if (line_params.echo_on == 1) view.echo(byte);
        }

        const int count = com_read(received, RECEIVE_CHUNK);
        if (count > 0) {
            pc::capture_received(received, static_cast<size_t>(count));
            view.show(received, count);
            zmodem_autostart(received, count);  // the host's sz or rz, with ZMODEM chosen
        }
    }
    con_cursor(false);
}
