// Display mode 2: every character goes out as a byte through DOS direct console output, and
// cursor addressing, clearing, attributes, the cursor shape and the start and end of the
// session are the escape sequences of the configuration block. Nothing of the PC video
// hardware is used; the terminal behind DOS output interprets the sequences.
//
// The configured strings are the console's own: each is read bounded by its field (a patched
// field may lack its NUL) and sent as it stands. Everything else that is written (menu texts,
// and bytes a remote system sends in terminal mode) is filtered by con_putc: only 32 to 126,
// BEL, BS, LF (followed by CR) and CR reach the terminal; a TAB becomes an addressing sequence
// to the next tab stop, and any other byte (ESC, other controls, 127 and above) is shown as
// mode 0 shows a control character, by moving the cursor one column with an addressing
// sequence. So no text can drive the local terminal with control sequences of its own.
#include "base/format.h"
#include "console/config_block.h"
#include "console/console.h"
#include "console/console_mode.h"
#include "platform/pc.h"

namespace {

constexpr int LAST_ROW = pc::SCREEN_ROWS - 1;
constexpr int LAST_COL = pc::SCREEN_COLS - 1;
constexpr int FULL_ROW_WIDTH = 80;  // a write of this width ends with clear-to-end-of-line

constexpr uint8_t BEL = 7;
constexpr uint8_t BS = 8;
constexpr uint8_t TAB = 9;
constexpr uint8_t LF = 10;
constexpr uint8_t CR = 13;

// The longest addressing sequence: a 16-byte template of "%*d" directives, each padded to the
// formatter's widest padding, fits with room to spare.
constexpr int SEQUENCE_SIZE = 1100;

void send_bytes(const char* bytes, int count) {
    for (int i = 0; i < count; ++i) pc::dos_direct_output(static_cast<uint8_t>(bytes[i]));
}

// Sends one configured string of the block, bounded by its field.
template <unsigned N>
void send_string(const char (&field)[N]) {
    char text[N + 1];
    config_text(field, text);
    for (const char* p = text; *p != '\0'; ++p) pc::dos_direct_output(static_cast<uint8_t>(*p));
}

// After a character in the last column the terminal's cursor waits at the end of the row and
// the next character goes to the start of the row below (the terminal scrolls at the bottom).
// The record follows that, so that an addressing sequence made from it lands where the
// terminal's own cursor stands.
void follow_line_wrap() {
    if (console.cursor_col > LAST_COL) {
        console.cursor_col = 0;
        if (console.cursor_row < LAST_ROW) ++console.cursor_row;
    }
}

void ansi_start() {
    console.shell_hotkey_armed = 0;  // the command shell cannot restore a screen it never had
    send_string(config().ansi_start);
}

void ansi_stop() { send_string(config().ansi_end); }

// Wraps once past column 79, stops at row 24 without scrolling, and sends the addressing
// template formatted with the two numbers in the configured order and offsets.
void ansi_goto(int row, int column) {
    if (column > LAST_COL) {
        column = 0;
        row = row + 1;
    }
    if (row > LAST_ROW) row = LAST_ROW;

    const ConfigBlock& block = config();
    char template_text[sizeof block.ansi_goto + 1];
    config_text(block.ansi_goto, template_text);
    int row_number = row + block.ansi_row_offset;
    int column_number = column + block.ansi_col_offset;
    char sequence[SEQUENCE_SIZE];
    int length = block.ansi_row_first != 0
                     ? format_string(sequence, template_text, row_number, column_number)
                     : format_string(sequence, template_text, column_number, row_number);
    send_bytes(sequence, length);

    console.cursor_row = static_cast<int16_t>(row);
    console.cursor_col = static_cast<int16_t>(column);
}

void ansi_putc(uint8_t character) {
    switch (character) {
    case BEL:  // the byte, and con_beep's own BEL
    case BS:
    case CR:
        pc::dos_direct_output(character);
        con_advance(character);
        return;
    case LF:
        pc::dos_direct_output(LF);
        pc::dos_direct_output(CR);
        con_advance(LF);
        if (console.cursor_row > LAST_ROW) console.cursor_row = LAST_ROW;  // it scrolled
        return;
    case TAB:
        follow_line_wrap();
        con_advance(TAB);
        con_goto(console.cursor_row, console.cursor_col);
        return;
    default:
        break;
    }
    follow_line_wrap();
    if (character >= 32 && character <= 126) {
        pc::dos_direct_output(character);
        con_advance(character);
        return;
    }
    // Not for the terminal: the cursor moves one column, as in mode 0.
    con_advance(character);
    con_goto(console.cursor_row, console.cursor_col);
}

void ansi_repeat(uint8_t character, int count) {
    for (int i = 0; i < count; ++i) con_putc(character);
}

// Every character through con_putc, at most width of them (a TAB counts as one). The rest of
// the budget is spaces, except that a full row (width 80) ends with clear-to-end-of-line.
void ansi_write(const char* text, int width) {
    if (width < 0) width = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    int budget = width;
    for (; (width == 0 || budget > 0) && *p != '\0'; ++p, --budget) con_putc(*p);
    if (width == 0 || budget <= 0) return;
    if (width == FULL_ROW_WIDTH)
        send_string(config().ansi_clear_eol);
    else
        con_repeat(' ', budget);
}

void ansi_clear_screen() {
    attr_normal();
    send_string(config().ansi_clear_screen);
    con_goto(0, 0);
}

void ansi_clear_eol() { send_string(config().ansi_clear_eol); }

// A string goes out only when the attribute changes; the special attribute is the normal one.
void ansi_select_attr(AttrChoice choice) {
    const ConfigBlock& block = config();
    switch (choice) {
    case ATTR_NORMAL:
    case ATTR_SPECIAL:
        if (console.ansi_attr_state != ATTR_NORMAL) send_string(block.ansi_normal);
        console.ansi_attr_state = ATTR_NORMAL;
        break;
    case ATTR_REVERSE:
        if (console.ansi_attr_state != ATTR_REVERSE) send_string(block.ansi_reverse);
        console.ansi_attr_state = ATTR_REVERSE;
        break;
    case ATTR_BRIGHT:
        if (console.ansi_attr_state != ATTR_BRIGHT) send_string(block.ansi_bright);
        console.ansi_attr_state = ATTR_BRIGHT;
        break;
    }
}

void ansi_cursor(bool visible) {
    const ConfigBlock& block = config();
    if (!visible)
        send_string(block.ansi_cursor_off);
    else if (console.insert_mode)
        send_string(block.ansi_cursor_insert);
    else
        send_string(block.ansi_cursor_overwrite);
}

void ansi_beep() { pc::dos_direct_output(BEL); }

}  // namespace

// clang-format off
const ConsoleMode ANSI_MODE = {
    ansi_start,       ansi_stop,   ansi_goto,         ansi_putc,
    ansi_repeat,      ansi_write,  ansi_clear_screen, ansi_clear_eol,
    ansi_select_attr, ansi_cursor, ansi_beep,
};
// clang-format on
