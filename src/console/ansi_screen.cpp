// The far end's ANSI screen, drawn into the text cells.
#include "console/ansi_screen.h"

#include <cstdio>
#include <cstring>

#include "console/console.h"
#include "console/console_mode.h"
#include "platform/pc.h"

namespace {

constexpr int LAST_ROW = pc::SCREEN_ROWS - 1;
constexpr int LAST_COL = pc::SCREEN_COLS - 1;
constexpr uint8_t NORMAL_ATTR = 0x07;
constexpr uint8_t ESC = 27;
constexpr uint8_t CAN = 24;
constexpr uint8_t SUB = 26;
constexpr uint8_t CR = 13;
constexpr uint8_t LF = 10;

// ANSI colour number (30-37, 40-47 less their tens) -> PC colour: the PC puts blue in bit 0
// and red in bit 2, ANSI the reverse.
constexpr uint8_t ANSI_TO_PC_COLOUR[8] = {0, 4, 2, 6, 1, 5, 3, 7};

enum class Sgr : uint8_t {
    reset,
    bold_on,
    blink_on,
    reverse_on,
    conceal_on,
    bold_off,
    blink_off,
    reverse_off,
    fg_default,
    bg_default
};
struct SgrCode {
    unsigned code;
    Sgr action;
};
// clang-format off
constexpr SgrCode SGR_CODES[] = {
    {0,  Sgr::reset},       {1,  Sgr::bold_on},     {5,  Sgr::blink_on},
    {7,  Sgr::reverse_on},  {8,  Sgr::conceal_on},  {22, Sgr::bold_off},
    {25, Sgr::blink_off},   {27, Sgr::reverse_off}, {39, Sgr::fg_default},
    {49, Sgr::bg_default},
};
// clang-format on

uint8_t* cells() { return pc::video_memory(console.screen_segment); }

int clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// The n-th parameter, `fallback` when missing or 0 (as the cursor moves read them).
int count_param(const AnsiScreen& s, int n, int fallback) {
    if (n >= s.param_count || s.params[n] == 0) return fallback;
    return static_cast<int>(s.params[n]);
}

unsigned plain_param(const AnsiScreen& s, int n) { return n < s.param_count ? s.params[n] : 0; }

void compose_attr(AnsiScreen& s) {
    uint8_t f = s.fg;
    uint8_t b = s.bg;
    if (s.reverse) {
        f = s.bg;
        b = s.fg;
    }
    const bool bright = s.bold && !s.concealed;  // concealed text is not even bright
    if (s.concealed) f = b;
    s.attr = static_cast<uint8_t>((s.blink ? 0x80 : 0) | (b << 4) | (bright ? 0x08 : 0) | f);
}

void fill(int from_cell, int to_cell, uint8_t attr) {
    uint8_t* c = cells();
    for (int i = from_cell; i < to_cell; ++i) {
        c[i * 2] = ' ';
        c[i * 2 + 1] = attr;
    }
}

void scroll_up() {
    uint8_t* c = cells();
    std::memmove(c, c + pc::SCREEN_COLS * 2, (pc::SCREEN_ROWS - 1) * pc::SCREEN_COLS * 2);
    fill(LAST_ROW * pc::SCREEN_COLS, pc::SCREEN_ROWS * pc::SCREEN_COLS, NORMAL_ATTR);
}

void line_feed(AnsiScreen& s) {
    if (s.row < LAST_ROW)
        ++s.row;
    else
        scroll_up();
}

void put_char(AnsiScreen& s, uint8_t ch) {
    if (s.col > LAST_COL) {  // the wrap pending since the last column was written
        s.col = 0;
        line_feed(s);
    }
    uint8_t* cell = cells() + (s.row * pc::SCREEN_COLS + s.col) * 2;
    cell[0] = ch;
    cell[1] = s.attr;
    ++s.col;
}

void control(AnsiScreen& s, uint8_t ch) {
    switch (ch) {
    case 7:
        con_advance(7);  // the bell, joined with one still heard
        break;
    case 8:
        if (s.col > LAST_COL) s.col = LAST_COL;
        if (s.col > 0) --s.col;
        break;
    case 9:
        s.col = clamp((s.col + 8) & ~7, 0, LAST_COL);
        break;
    case 10:
        if (s.col > LAST_COL) s.col = LAST_COL;
        line_feed(s);
        break;
    case 13:
        s.col = 0;
        break;
    default:
        break;  // other control bytes draw nothing
    }
}

void select_graphic(AnsiScreen& s, unsigned code) {
    if (code >= 30 && code <= 37) {
        s.fg = ANSI_TO_PC_COLOUR[code - 30];
        return;
    }
    if (code >= 40 && code <= 47) {
        s.bg = ANSI_TO_PC_COLOUR[code - 40];
        return;
    }
    for (const SgrCode& c : SGR_CODES) {
        if (c.code != code) continue;
        switch (c.action) {
        case Sgr::reset:
            s.fg = 7;
            s.bg = 0;
            s.bold = s.blink = s.reverse = s.concealed = false;
            break;
        case Sgr::bold_on:
            s.bold = true;
            break;
        case Sgr::blink_on:
            s.blink = true;
            break;
        case Sgr::reverse_on:
            s.reverse = true;
            break;
        case Sgr::conceal_on:
            s.concealed = true;
            break;
        case Sgr::bold_off:
            s.bold = false;
            break;
        case Sgr::blink_off:
            s.blink = false;
            break;
        case Sgr::reverse_off:
            s.reverse = false;
            break;
        case Sgr::fg_default:
            s.fg = 7;
            break;
        case Sgr::bg_default:
            s.bg = 0;
            break;
        }
        return;
    }
}

// The colours of 256 and of 16 million (38 and 48 with 5;n or 2;r;g;b) have no PC attribute:
// they are passed over whole, so that their numbers do not read as other codes.
int extended_colour_length(const AnsiScreen& s, int at) {
    if (at + 1 >= s.param_count) return 1;
    if (s.params[at + 1] == 5) return 3;
    if (s.params[at + 1] == 2) return 5;
    return 1;
}

void graphics(AnsiScreen& s) {
    if (s.param_count == 0) select_graphic(s, 0);
    for (int i = 0; i < s.param_count;) {
        if (s.params[i] == 38 || s.params[i] == 48) {
            i += extended_colour_length(s, i);
            continue;
        }
        select_graphic(s, s.params[i++]);
    }
    compose_attr(s);
}

// Erase in display (whole = false: in line); 0 from the cursor, 1 up to it, 2 all.
void erase(AnsiScreen& s, bool whole) {
    const int here = s.row * pc::SCREEN_COLS + clamp(s.col, 0, LAST_COL);
    const int first = whole ? 0 : s.row * pc::SCREEN_COLS;
    const int end = whole ? pc::SCREEN_ROWS * pc::SCREEN_COLS : first + pc::SCREEN_COLS;
    switch (plain_param(s, 0)) {
    case 0:
        fill(here, end, s.attr);
        break;
    case 1:
        fill(first, here + 1, s.attr);
        break;
    case 2:
        fill(first, end, s.attr);
        if (whole) s.row = s.col = 0;  // the PC's driver homes the cursor
        break;
    default:
        break;
    }
}

void report_position(AnsiScreen& s) {
    if (s.answer_length != 0) return;  // one answer per write
    int n = std::snprintf(s.answer, sizeof s.answer, "\x1B[%d;%dR", s.row + 1,
                          clamp(s.col, 0, LAST_COL) + 1);
    s.answer_length = n > 0 ? static_cast<size_t>(n) : 0;
}

void final_byte(AnsiScreen& s, uint8_t final) {
    if (s.ignored) return;
    switch (final) {
    case 'A':
        s.row = clamp(s.row - count_param(s, 0, 1), 0, LAST_ROW);
        s.col = clamp(s.col, 0, LAST_COL);  // a move ends a pending wrap
        break;
    case 'B':
        s.row = clamp(s.row + count_param(s, 0, 1), 0, LAST_ROW);
        s.col = clamp(s.col, 0, LAST_COL);
        break;
    case 'C':
        s.col = clamp(s.col + count_param(s, 0, 1), 0, LAST_COL);
        break;
    case 'D':
        s.col = clamp(clamp(s.col, 0, LAST_COL) - count_param(s, 0, 1), 0, LAST_COL);
        break;
    case 'H':
    case 'f':
        s.row = clamp(count_param(s, 0, 1), 1, pc::SCREEN_ROWS) - 1;
        s.col = clamp(count_param(s, 1, 1), 1, pc::SCREEN_COLS) - 1;
        break;
    case 'J':
        erase(s, true);
        break;
    case 'K':
        erase(s, false);
        break;
    case 'm':
        graphics(s);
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
        if (s.param_count == 1 && s.params[0] == 6) report_position(s);
        break;
    default:
        break;
    }
}

void begin_sequence(AnsiScreen& s) {
    s.parse = AnsiScreen::Parse::csi;
    s.ignored = false;
    s.dropping = false;
    s.param_count = 0;
}

// One byte inside ESC [ ... : digits and ';' build the parameters, a final byte acts. BS, TAB
// and BEL act as they would in text; CR and LF act and end the sequence, so that one cut by the
// end of a call (or by noise) does not take the text after it, such as the modem's NO CARRIER;
// CAN and SUB cancel it and ESC begins a new one.
void sequence_byte(AnsiScreen& s, uint8_t ch) {
    if (ch >= '0' && ch <= '9') {
        if (s.param_count == 0) s.params[s.param_count++] = 0;
        if (s.dropping) return;
        unsigned& p = s.params[s.param_count - 1];
        p = p * 10 + (ch - '0');
        if (p > ANSI_PARAM_LIMIT) p = ANSI_PARAM_LIMIT;
    } else if (ch == ';') {
        if (s.param_count == 0) s.params[s.param_count++] = 0;
        if (s.param_count < ANSI_MAX_PARAMS)
            s.params[s.param_count++] = 0;
        else
            s.dropping = true;  // the parameters past the last kept one are dropped
    } else if (ch >= 0x40 && ch <= 0x7E) {
        final_byte(s, ch);
        s.parse = AnsiScreen::Parse::text;
    } else if (ch == ESC) {
        s.parse = AnsiScreen::Parse::escape;
    } else if (ch == CAN || ch == SUB) {
        s.parse = AnsiScreen::Parse::text;
    } else if (ch == CR || ch == LF) {
        control(s, ch);
        s.parse = AnsiScreen::Parse::text;
    } else if (ch < 0x20) {
        control(s, ch);
    } else {
        s.ignored = true;  // a private marker (< = > ?), an intermediate byte, or 0x7F and up
        if (ch >= 0x80) s.parse = AnsiScreen::Parse::text;
    }
}

// The byte after ESC. A control byte acts and ends the escape, as a line end does in a sequence.
void escape_byte(AnsiScreen& s, uint8_t ch) {
    s.parse = AnsiScreen::Parse::text;
    if (ch < 0x20 && ch != ESC) {
        control(s, ch);
        return;
    }
    switch (ch) {
    case '[':
        begin_sequence(s);
        break;
    case '7':  // the position and, as a VT does, the attributes
        s.saved_row = s.row;
        s.saved_col = s.col;
        s.saved_look = {s.fg, s.bg, s.bold, s.blink, s.reverse, s.concealed, true};
        break;
    case '8':
        s.row = s.saved_row;
        s.col = s.saved_col;
        if (s.saved_look.saved) {
            s.fg = s.saved_look.fg;
            s.bg = s.saved_look.bg;
            s.bold = s.saved_look.bold;
            s.blink = s.saved_look.blink;
            s.reverse = s.saved_look.reverse;
            s.concealed = s.saved_look.concealed;
            compose_attr(s);
        }
        break;
    case ESC:
        s.parse = AnsiScreen::Parse::escape;
        break;
    default:
        break;  // other escapes are consumed
    }
}

}  // namespace

void ansi_start(AnsiScreen& screen, int row, int column) {
    screen = AnsiScreen{};
    screen.row = clamp(row, 0, LAST_ROW);
    screen.col = clamp(column, 0, LAST_COL);
    compose_attr(screen);
}

void ansi_write(AnsiScreen& s, const uint8_t* bytes, size_t count) {
    s.answer_length = 0;
    s.answer[0] = '\0';
    for (size_t i = 0; i < count; ++i) {
        const uint8_t ch = bytes[i];
        switch (s.parse) {
        case AnsiScreen::Parse::text:
            if (ch == ESC)
                s.parse = AnsiScreen::Parse::escape;
            else if (ch >= 0x20)
                put_char(s, ch);
            else
                control(s, ch);
            break;
        case AnsiScreen::Parse::escape:
            escape_byte(s, ch);
            break;
        case AnsiScreen::Parse::csi:
            sequence_byte(s, ch);
            break;
        }
    }
    con_goto(s.row, clamp(s.col, 0, LAST_COL));
}
