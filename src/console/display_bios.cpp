// Display mode 1: every character reaches the screen through the BIOS video service. Cells
// are written with "write character and attribute at cursor" (one call for a whole run), the
// beep is the BIOS teletype bell; cursor placement, scrolling, clearing, attributes and the
// cursor shape are those of mode 0.
#include "console/console.h"
#include "console/console_mode.h"
#include "platform/pc.h"

namespace {

constexpr int MAX_BIOS_COUNT = 0xFFFF;  // the repetition count is a 16-bit register

void bios_stop() {}

// count cells from the cursor in one BIOS call, then the cursor goes count columns further
// (with the single wrap and scroll of con_goto).
void bios_repeat(uint8_t character, int count) {
    if (count <= 0) return;
    int cells = count < MAX_BIOS_COUNT ? count : MAX_BIOS_COUNT;
    pc::bios_write_char_attr(character, console.current_attr, static_cast<uint16_t>(cells));
    con_goto(console.cursor_row, console.cursor_col + count);
}

// A printable character (32 and above) is one cell by bios_repeat; a control character moves
// the cursor as in mode 0.
void bios_putc(uint8_t character) {
    if (character >= 32) {
        bios_repeat(character, 1);
        return;
    }
    con_advance(character);
    con_goto(console.cursor_row, console.cursor_col);
}

// Every character through con_putc, at most width of them (a TAB counts as one); the rest of
// the budget is filled with spaces, after which the cursor stands.
void bios_write(const char* text, int width) {
    if (width < 0) width = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    int budget = width;
    for (; (width == 0 || budget > 0) && *p != '\0'; ++p, --budget) con_putc(*p);
    if (width != 0 && budget > 0) con_repeat(' ', budget);
}

void bios_clear_eol() { con_repeat(' ', pc::SCREEN_COLS - console.cursor_col); }

void bios_beep() { pc::bios_teletype(7, console.current_attr); }

}  // namespace

// clang-format off
const ConsoleMode BIOS_MODE = {
    direct_start,       bios_stop,     direct_goto,         bios_putc,
    bios_repeat,        bios_write,    direct_clear_screen, bios_clear_eol,
    direct_select_attr, direct_cursor, bios_beep,
};
// clang-format on
