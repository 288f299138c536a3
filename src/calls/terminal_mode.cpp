// Terminal mode: keys go out on the line, received bytes come to the screen, Ctrl-X returns.
//
// No emulation: received bytes reach the console's ordinary character output with their
// eighth bit cleared. Keys are taken untranslated, so a key the keyboard gives as two bytes
// (0 and a scan code) goes out as two bytes. With the local echo on, typed keys are shown too
// and Enter goes out as carriage return plus line feed.
#include "calls/calls.h"
#include "console/console.h"
#include "serial/com.h"
#include "serial/line_io.h"
#include "settings/settings.h"
#include "shell/messages.h"

namespace {

constexpr int CTRL_X = 24;
constexpr uint8_t CARRIAGE_RETURN = 13;
constexpr uint8_t LINE_FEED = 10;
constexpr int RECEIVE_CHUNK = 80;

uint8_t seven_bits(int byte) { return static_cast<uint8_t>(byte & 0x7F); }

}  // namespace

void terminal_mode() {
    con_clear_screen();
    attr_bright();
    show_message(TEXT_PRESS_CTRL_X_TO_RETURN, MSG_PRINT);
    attr_normal();
    con_goto(1, 0);
    con_cursor(true);

    bool running = true;
    uint8_t received[RECEIVE_CHUNK];
    while (running) {
        const int key = con_rawkey();
        if (key == CTRL_X) {
            running = false;
        } else if (key >= 0) {
            const uint8_t byte = static_cast<uint8_t>(key);
            com_putc(byte);
            if (line_params.echo_on == 1) {
                con_cursor(false);
                con_putc(seven_bits(byte));
                if (byte == CARRIAGE_RETURN) {
                    com_putc(LINE_FEED);
                    con_putc(LINE_FEED);
                }
                con_cursor(true);
            }
        }

        const int count = com_read(received, RECEIVE_CHUNK);
        if (count > 0) {
            con_cursor(false);
            for (int i = 0; i < count; ++i) con_putc(seven_bits(received[i]));
            con_cursor(true);
        }
    }
    con_cursor(false);
}
