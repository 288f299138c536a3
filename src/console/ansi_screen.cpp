// The far end's ANSI screen, drawn into the text cells.
#include "console/ansi_screen.h"

#include <cstdio>
#include <cstring>

#include "console/ansi_graphics.h"
#include "console/console.h"
#include "console/console_mode.h"
#include "platform/pc.h"

namespace {

constexpr int LAST_ROW = pc::SCREEN_ROWS - 1;
constexpr int LAST_COL = pc::SCREEN_COLS - 1;
constexpr int SCREEN_CELLS = pc::SCREEN_ROWS * pc::SCREEN_COLS;
constexpr uint8_t NORMAL_ATTR = 0x07;
constexpr uint8_t BEL = 7;
constexpr uint8_t FF = 12;
constexpr uint8_t ESC = 27;
constexpr uint8_t CAN = 24;
constexpr uint8_t SUB = 26;
constexpr uint8_t CR = 13;
constexpr uint8_t LF = 10;
constexpr unsigned MODE_WRAP = 7;
constexpr unsigned MODE_ICE = 33;

using Parse = AnsiParser::Parse;

// The control bytes that ANSI art draws as their PC glyphs (smileys, card suits, arrows...).
// clang-format off
constexpr bool GLYPH_CONTROLS[32] = {
    false, true,  true,  true,  true,  true,  true,  false,  // NUL, 01-06, BEL
    false, false, false, true,  false, false, true,  true,   // BS TAB LF, VT, FF CR, 0E 0F
    true,  true,  true,  true,  true,  true,  true,  true,   // 10-17
    false, true,  false, false, true,  true,  true,  true,   // CAN, 19, SUB ESC, 1C-1F
};
// clang-format on

// The cells as they stand (the text screen, or the kept store while the screen is hidden).
const uint8_t* cells(const AnsiScreen& s) {
    return s.hidden_cells != nullptr ? s.hidden_cells : pc::video_memory(console.screen_segment);
}

// One cell: through the console's cell store while shown, into the kept store while hidden.
void store(const AnsiScreen& s, int cell, uint8_t ch, uint8_t attr) {
    if (s.hidden_cells == nullptr) {
        store_cell(static_cast<unsigned>(cell) * 2, ch, attr);
        return;
    }
    s.hidden_cells[cell * 2] = ch;
    s.hidden_cells[cell * 2 + 1] = attr;
}

int clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// The n-th parameter, `fallback` when missing or 0 (as the cursor moves read them).
int count_param(const AnsiParser& p, int n, int fallback) {
    if (n >= p.param_count || p.params[n] == 0) return fallback;
    return static_cast<int>(p.params[n]);
}

unsigned plain_param(const AnsiParser& p, int n) { return n < p.param_count ? p.params[n] : 0; }

void fill(const AnsiScreen& s, int from_cell, int to_cell, uint8_t attr) {
    for (int i = from_cell; i < to_cell; ++i) store(s, i, ' ', attr);
}

// The whole screen up one row, as the BIOS scrolls the shown screen; the new row blank in the
// normal attribute.
void scroll_up(AnsiScreen& s) {
    if (s.scrollback != nullptr) scrollback_keep(*s.scrollback, cells(s));
    if (s.hidden_cells == nullptr) {
        pc::bios_scroll_up(1, NORMAL_ATTR, 0, 0, LAST_ROW, LAST_COL);
        return;
    }
    uint8_t* c = s.hidden_cells;
    std::memmove(c, c + pc::SCREEN_COLS * 2, (pc::SCREEN_ROWS - 1) * pc::SCREEN_COLS * 2);
    fill(s, LAST_ROW * pc::SCREEN_COLS, SCREEN_CELLS, NORMAL_ATTR);
}

void line_feed(AnsiScreen& s) {
    if (s.row < LAST_ROW)
        ++s.row;
    else
        scroll_up(s);
}

void put_char(AnsiScreen& s, uint8_t ch) {
    if (s.col > LAST_COL) {  // the wrap pending since the last column was written
        s.col = 0;
        line_feed(s);
    }
    store(s, s.row * pc::SCREEN_COLS + s.col, ch, s.attr);
    if (s.col < LAST_COL || s.wrap) ++s.col;
}

void clear_all(AnsiScreen& s) {
    fill(s, 0, SCREEN_CELLS, s.attr);
    s.row = s.col = 0;
}

void control(AnsiScreen& s, uint8_t ch) {
    switch (ch) {
    case BEL:
        con_advance(BEL);  // the bell, joined with one still heard
        break;
    case 8:
        if (s.col > LAST_COL) s.col = LAST_COL;
        if (s.col > 0) --s.col;
        break;
    case 9:
        s.col = clamp((s.col + 8) & ~7, 0, LAST_COL);
        break;
    case LF:
        if (s.col > LAST_COL) s.col = LAST_COL;
        line_feed(s);
        break;
    case FF:  // the BBS's clear screen
        clear_all(s);
        break;
    case CR:
        s.col = 0;
        break;
    default:
        break;  // NUL, CAN, SUB draw nothing
    }
}

// A text byte: drawn, or acted on when it is a control byte that is not a glyph.
void text_byte(AnsiScreen& s, uint8_t ch) {
    if (ch >= 0x20 || GLYPH_CONTROLS[ch])
        put_char(s, ch);
    else
        control(s, ch);
}

// Erase in display (whole = false: in line); 0 from the cursor, 1 up to it, 2 all.
void erase(AnsiScreen& s, const AnsiParser& p, bool whole) {
    const int here = s.row * pc::SCREEN_COLS + clamp(s.col, 0, LAST_COL);
    const int first = whole ? 0 : s.row * pc::SCREEN_COLS;
    const int end = whole ? SCREEN_CELLS : first + pc::SCREEN_COLS;
    switch (plain_param(p, 0)) {
    case 0:
        fill(s, here, end, s.attr);
        break;
    case 1:
        fill(s, first, here + 1, s.attr);
        break;
    case 2:
        fill(s, first, end, s.attr);
        if (whole) s.row = s.col = 0;  // the PC's driver homes the cursor
        break;
    default:
        break;
    }
}

void report_position(AnsiScreen& s) {
    if (s.answer_count >= ANSI_MAX_ANSWERS) return;
    char* answer = s.answers[s.answer_count];
    int n = std::snprintf(answer, ANSI_ANSWER_SIZE, "\x1B[%d;%dR", s.row + 1,
                          clamp(s.col, 0, LAST_COL) + 1);
    if (n <= 0 || n >= static_cast<int>(ANSI_ANSWER_SIZE)) return;
    s.answer_lengths[s.answer_count++] = static_cast<uint8_t>(n);
}

// A mode set (h) or reset (l) with a private marker: the line wrap, the iCE colours.
void private_mode(AnsiScreen& s, const AnsiParser& p, bool on) {
    for (int i = 0; i < p.param_count; ++i) {
        if (p.params[i] == MODE_WRAP && (p.marker == '?' || p.marker == '=')) {
            s.wrap = on;
            if (!on && s.col > LAST_COL) s.col = LAST_COL;
        } else if (p.params[i] == MODE_ICE && p.marker == '?') {
            s.ice = on;
            if (s.hidden_cells == nullptr) pc::bios_set_blink(!on);
        }
    }
}

void final_byte(AnsiScreen& s, const AnsiParser& p, uint8_t final, bool asks) {
    if (p.ignored) return;
    if (p.marker != 0) {
        if (final == 'h' || final == 'l') private_mode(s, p, final == 'h');
        return;
    }
    switch (final) {
    case 'A':
        s.row = clamp(s.row - count_param(p, 0, 1), 0, LAST_ROW);
        s.col = clamp(s.col, 0, LAST_COL);  // a move ends a pending wrap
        break;
    case 'B':
        s.row = clamp(s.row + count_param(p, 0, 1), 0, LAST_ROW);
        s.col = clamp(s.col, 0, LAST_COL);
        break;
    case 'C':
        s.col = clamp(s.col + count_param(p, 0, 1), 0, LAST_COL);
        break;
    case 'D':
        s.col = clamp(clamp(s.col, 0, LAST_COL) - count_param(p, 0, 1), 0, LAST_COL);
        break;
    case 'H':
    case 'f':
        s.row = clamp(count_param(p, 0, 1), 1, pc::SCREEN_ROWS) - 1;
        s.col = clamp(count_param(p, 1, 1), 1, pc::SCREEN_COLS) - 1;
        break;
    case 'J':
        erase(s, p, true);
        break;
    case 'K':
        erase(s, p, false);
        break;
    case 'm':
        ansi_graphics(s, p.params, p.param_count);
        break;
    case 's':
        s.saved_row = s.row;
        s.saved_col = s.col;
        break;
    case 'u':
        s.row = s.saved_row;
        s.col = s.saved_col;
        break;
    case 'n':
        if (asks && p.param_count == 1 && p.params[0] == 6) report_position(s);
        break;
    default:
        break;
    }
}

void begin_sequence(AnsiParser& p) {
    p.parse = Parse::csi;
    p.marker = 0;
    p.ignored = false;
    p.dropping = false;
    p.param_count = 0;
}

void parameter_byte(AnsiParser& p, uint8_t ch) {
    if (ch >= '0' && ch <= '9') {
        if (p.param_count == 0) p.params[p.param_count++] = 0;
        if (p.dropping) return;
        unsigned& n = p.params[p.param_count - 1];
        n = n * 10 + (ch - '0');
        if (n > ANSI_PARAM_LIMIT) n = ANSI_PARAM_LIMIT;
    } else {  // ';'
        if (p.param_count == 0) p.params[p.param_count++] = 0;
        if (p.param_count < ANSI_MAX_PARAMS)
            p.params[p.param_count++] = 0;
        else
            p.dropping = true;  // the parameters past the last kept one are dropped
    }
}

// One byte inside ESC [ ... : a private marker first, digits and ';' build the parameters, a
// final byte acts. BS, TAB and BEL act as they would in text; CR and LF act and end the
// sequence, so that one cut by the end of a call (or by noise) does not take the text after it,
// such as the modem's NO CARRIER; CAN and SUB cancel it and ESC begins a new one.
void sequence_byte(AnsiScreen& s, AnsiParser& p, uint8_t ch, bool asks) {
    if ((ch >= '0' && ch <= '9') || ch == ';') {
        parameter_byte(p, ch);
    } else if (ch >= '<' && ch <= '?' && p.param_count == 0 && p.marker == 0) {
        p.marker = ch;
    } else if (ch >= 0x40 && ch <= 0x7E) {
        p.parse = Parse::text;
        final_byte(s, p, ch, asks);
    } else if (ch == ESC) {
        p.parse = Parse::escape;
    } else if (ch == CAN || ch == SUB) {
        p.parse = Parse::text;
    } else if (ch == CR || ch == LF) {
        control(s, ch);
        p.parse = Parse::text;
    } else if (ch < 0x20) {
        if (!GLYPH_CONTROLS[ch]) control(s, ch);
    } else {
        p.ignored = true;  // an intermediate byte, a late marker, or 0x7F and up
        if (ch >= 0x80) p.parse = Parse::text;
    }
}

// An escape with intermediate bytes (ESC ( B, ESC ) 0, ESC # 8): read to its final byte.
void intermediate_byte(AnsiScreen& s, AnsiParser& p, uint8_t ch) {
    if (ch >= 0x30 && ch <= 0x7E) {
        p.parse = Parse::text;
    } else if (ch == ESC) {
        p.parse = Parse::escape;
    } else if (ch == CAN || ch == SUB) {
        p.parse = Parse::text;
    } else if (ch < 0x20) {
        control(s, ch);
        if (ch == CR || ch == LF) p.parse = Parse::text;
    } else if (ch >= 0x7F) {
        p.parse = Parse::text;
    }
}

// A string (OSC, DCS, APC, PM, SOS): dropped up to its terminator (ESC \ or BEL), or up to
// ANSI_STRING_LIMIT bytes, after which what follows is text again.
void string_byte(AnsiParser& p, uint8_t ch) {
    if (ch == BEL || ch == CAN || ch == SUB) {
        p.parse = Parse::text;
    } else if (ch == ESC) {
        p.parse = Parse::string_escape;
    } else if (++p.string_length >= ANSI_STRING_LIMIT) {
        p.parse = Parse::text;
    }
}

void restore_cursor(AnsiScreen& s) {
    s.row = s.saved_row;
    s.col = s.saved_col;
    if (!s.saved_look.saved) return;
    s.fg = s.saved_look.fg;
    s.bg = s.saved_look.bg;
    s.bold = s.saved_look.bold;
    s.blink = s.saved_look.blink;
    s.reverse = s.saved_look.reverse;
    s.concealed = s.saved_look.concealed;
    ansi_compose_attr(s);
}

// The byte after ESC. A control byte acts and ends the escape, as a line end does in a sequence.
void escape_byte(AnsiScreen& s, AnsiParser& p, uint8_t ch) {
    p.parse = Parse::text;
    if (ch < 0x20 && ch != ESC) {
        if (!GLYPH_CONTROLS[ch]) control(s, ch);
        return;
    }
    switch (ch) {
    case '[':
        begin_sequence(p);
        break;
    case ']':
    case 'P':
    case '_':
    case '^':
    case 'X':
        p.parse = Parse::string;
        p.string_length = 0;
        break;
    case '7':  // the position and, as a VT does, the attributes
        s.saved_row = s.row;
        s.saved_col = s.col;
        s.saved_look = {s.fg, s.bg, s.bold, s.blink, s.reverse, s.concealed, true};
        break;
    case '8':
        restore_cursor(s);
        break;
    case ESC:
        p.parse = Parse::escape;
        break;
    default:
        if (ch >= 0x20 && ch <= 0x2F) p.parse = Parse::intermediate;
        break;  // other two-byte escapes are consumed
    }
}

void interpret(AnsiScreen& s, AnsiParser& p, const uint8_t* bytes, size_t count, bool asks) {
    for (size_t i = 0; i < count; ++i) {
        const uint8_t ch = bytes[i];
        switch (p.parse) {
        case Parse::text:
            if (ch == ESC)
                p.parse = Parse::escape;
            else
                text_byte(s, ch);
            break;
        case Parse::escape:
            escape_byte(s, p, ch);
            break;
        case Parse::intermediate:
            intermediate_byte(s, p, ch);
            break;
        case Parse::csi:
            sequence_byte(s, p, ch, asks);
            break;
        case Parse::string:
            string_byte(p, ch);
            break;
        case Parse::string_escape:  // ESC \ ends the string; any other escape ends it too
            p.parse = Parse::text;
            if (ch != '\\') escape_byte(s, p, ch);
            break;
        }
    }
    if (s.hidden_cells == nullptr) con_goto(s.row, clamp(s.col, 0, LAST_COL));
}

}  // namespace

void ansi_start(AnsiScreen& screen, int row, int column) {
    screen = AnsiScreen{};
    screen.row = clamp(row, 0, LAST_ROW);
    screen.col = clamp(column, 0, LAST_COL);
    ansi_compose_attr(screen);
}

void ansi_write(AnsiScreen& s, const uint8_t* bytes, size_t count) {
    s.answer_count = 0;
    interpret(s, s.host, bytes, count, true);
}

void ansi_echo(AnsiScreen& s, const uint8_t* bytes, size_t count) {
    interpret(s, s.typed, bytes, count, false);
}

void ansi_show(const AnsiScreen& s) {
    pc::bios_set_blink(!s.ice);
    con_goto(s.row, clamp(s.col, 0, LAST_COL));
}

void ansi_hide(const AnsiScreen& s) {
    if (s.ice) pc::bios_set_blink(true);
}
