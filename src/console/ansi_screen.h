// The far end's screen: an interpreter of the ANSI sequences that the PC's ANSI console driver
// understood, drawing into the 80x25 text cells and their attributes.
//
// Bytes are taken one at a time through a small state machine (text, after ESC, inside a
// control sequence), so a sequence cut by the end of one read goes on with the next. A line
// end inside a sequence (CR, LF) acts and ends it, so a sequence cut by the end of the call
// leaves the modem's NO CARRIER that follows it readable. Printable
// bytes and 0x80-0xFF are the PC's characters; CR, LF, BS, TAB and BEL act; other control
// bytes are consumed. Control sequences: cursor up, down, forward, back (A B C D), position
// (H, f: 1-based, clamped to the screen), erase in display and in line (J, K: 0, 1, 2), the
// attributes (m: 0 1 5 7 8 22 25 27 30-37 39 40-47 49), save and restore the cursor (s u; and
// ESC 7, ESC 8, which keep the attributes too) and the cursor-position report (6n). Anything else,
// and any sequence with a private marker or an intermediate byte, is consumed without effect. A
// sequence keeps its first ANSI_MAX_PARAMS parameters, each at most ANSI_PARAM_LIMIT: longer lists
// and larger numbers cost nothing and cannot move the cursor off the screen.
//
// Writing in the last column leaves the cursor there with a wrap pending: the next character
// begins the next row (scrolling at the bottom), while CR, LF or a cursor move cancel the wrap.
// ESC[2J also puts the cursor home, as the PC's driver did. Rows scrolled in are blank in the
// normal attribute; erasing uses the current attribute. The screen never touches anything but
// the text cells and the hardware cursor.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int ANSI_MAX_PARAMS = 16;
constexpr unsigned ANSI_PARAM_LIMIT = 9999;
constexpr size_t ANSI_ANSWER_SIZE = 16;  // holds the longest report, ESC[25;80R

struct AnsiScreen {
    enum class Parse : uint8_t { text, escape, csi };
    Parse parse = Parse::text;
    bool ignored = false;   // the sequence under way has a private marker or intermediate
    bool dropping = false;  // more parameters came than are kept
    int param_count = 0;    // parameters begun, at most ANSI_MAX_PARAMS
    unsigned params[ANSI_MAX_PARAMS] = {};
    int row = 0;
    int col = 0;  // pc::SCREEN_COLS while a wrap is pending after the last column
    int saved_row = 0;
    int saved_col = 0;
    uint8_t fg = 7;  // PC colours 0-7
    uint8_t bg = 0;
    bool bold = false;
    bool blink = false;
    bool reverse = false;
    bool concealed = false;
    uint8_t attr = 0x07;  // the attribute byte the flags above give
    struct Look {         // what ESC 7 keeps besides the position
        uint8_t fg, bg;
        bool bold, blink, reverse, concealed;
        bool saved;
    };
    Look saved_look = {7, 0, false, false, false, false, false};
    // The report for the first ESC[6n of the last ansi_write, empty when none came.
    char answer[ANSI_ANSWER_SIZE] = {};
    size_t answer_length = 0;
};

// A fresh screen state: text, the normal attribute, the cursor at row, column.
void ansi_start(AnsiScreen& screen, int row, int column);
// Interprets `count` bytes into the cells, then places the hardware cursor. Only the first
// cursor-position report asked for among them is kept in screen.answer, so the answers never
// outgrow what the far end sent.
void ansi_write(AnsiScreen& screen, const uint8_t* bytes, size_t count);
