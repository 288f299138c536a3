// The far end's screen: an interpreter of the ANSI sequences that the PC's ANSI console driver
// and the BBS terminals after it understood, drawing into the 80x25 text cells and their
// attributes.
//
// Bytes are taken one at a time through a small state machine (text, after ESC, an escape
// with an intermediate byte, inside a control sequence, inside a string), so a sequence cut by
// the end of one read goes on with the next. The parser's state is kept per source: the far
// end's bytes (ansi_write) and the typed bytes of the local echo (ansi_echo) each have their
// own, so a key typed in the middle of a host's sequence never cuts or completes it. A line
// end inside a control sequence (CR, LF) acts and ends it, so a sequence cut by the end of a
// call leaves the modem's NO CARRIER that follows it readable.
//
// Text: printable bytes and 0x7F-0xFF are the PC's characters, and so are the control bytes
// that ANSI art uses as glyphs (0x01-0x06, VT 0x0B, 0x0E-0x17, 0x19, 0x1C-0x1F): each is drawn
// and advances. CR, LF, BS, TAB and BEL act; a form feed clears the screen and puts the cursor
// home; NUL, CAN and SUB draw nothing. Escapes: ESC 7 and ESC 8 save and restore the cursor
// with its attributes; an escape with intermediate bytes (ESC ( B, ESC ) 0, ESC # 8) is read to
// its final byte and dropped; the strings (ESC ] OSC, ESC P DCS, ESC _ APC, ESC ^ PM, ESC X)
// are read to their end (ESC \, BEL) and dropped, and one that does not end by
// ANSI_STRING_LIMIT bytes is dropped there, the bytes after it shown as text; every other
// two-byte escape (ESC =, ESC >, ...) is consumed.
//
// Control sequences: cursor up, down, forward, back (A B C D), position (H, f: 1-based, clamped
// to the screen), erase in display and in line (J, K: 0, 1, 2), the attributes (m: 0 1 5 7 8
// 22 25 27 30-37 39 40-47 49), save and restore the cursor (s u) and the cursor-position report
// (6n). With a private marker: ESC[?7l and ESC[=7l stop the line wrap, ESC[?7h and ESC[=7h
// bring it back; ESC[?33h makes the blink bit show a bright background (the iCE colours) until
// ESC[?33l. Anything else, and any sequence with an intermediate byte, is consumed without
// effect. A sequence keeps its first ANSI_MAX_PARAMS parameters, each at most ANSI_PARAM_LIMIT:
// longer lists and larger numbers cost nothing and cannot move the cursor off the screen.
//
// Writing in the last column leaves the cursor there with a wrap pending: the next character
// begins the next row (scrolling at the bottom), while CR, LF or a cursor move cancel the wrap.
// With the wrap stopped, characters at the last column overwrite it. ESC[2J also puts the
// cursor home, as the PC's driver did. Rows scrolled in are blank in the normal attribute;
// erasing uses the current attribute. A row that scrolls off the top goes to the scrollback
// when one is attached. The screen never touches anything but its cells and, while it is
// shown, the hardware cursor and the video blink setting.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/scrollback.h"

constexpr int ANSI_MAX_PARAMS = 16;
constexpr unsigned ANSI_PARAM_LIMIT = 9999;
constexpr size_t ANSI_ANSWER_SIZE = 16;  // holds the longest report, ESC[25;80R
constexpr int ANSI_MAX_ANSWERS = 32;     // reports kept per write (a read of 80 asks 20 at most)
constexpr unsigned ANSI_STRING_LIMIT = 1024;

// Where one source of bytes stands between two of them.
struct AnsiParser {
    enum class Parse : uint8_t { text, escape, intermediate, csi, string, string_escape };
    Parse parse = Parse::text;
    uint8_t marker = 0;     // the private marker (? = < >) of the sequence under way, or 0
    bool ignored = false;   // the sequence under way has an intermediate byte or a late marker
    bool dropping = false;  // more parameters came than are kept
    int param_count = 0;    // parameters begun, at most ANSI_MAX_PARAMS
    unsigned params[ANSI_MAX_PARAMS] = {};
    unsigned string_length = 0;  // bytes of the string under way
};

struct AnsiScreen {
    AnsiParser host;   // the far end's bytes
    AnsiParser typed;  // the local echo's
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
    bool wrap = true;     // the line wrap at the last column
    bool ice = false;     // the blink bit shows a bright background
    uint8_t attr = 0x07;  // the attribute byte the flags above give
    struct Look {         // what ESC 7 keeps besides the position
        uint8_t fg, bg;
        bool bold, blink, reverse, concealed;
        bool saved;
    };
    Look saved_look = {7, 0, false, false, false, false, false};
    // Where the cells are drawn: nullptr for the text screen itself (the hardware cursor and
    // the blink setting follow the screen), or a 4000-byte store of the same layout while the
    // screen is not shown.
    uint8_t* hidden_cells = nullptr;
    Scrollback* scrollback = nullptr;  // rows scrolled off the top, when attached
    // The reports for the ESC[6n of the last ansi_write, in stream order, each at the position
    // where its request stood.
    char answers[ANSI_MAX_ANSWERS][ANSI_ANSWER_SIZE] = {};
    uint8_t answer_lengths[ANSI_MAX_ANSWERS] = {};
    int answer_count = 0;
};

// A fresh screen state: text, the normal attribute, the cursor at row, column.
void ansi_start(AnsiScreen& screen, int row, int column);
// Interprets `count` bytes of the far end into the cells, then places the hardware cursor
// (while shown). The cursor reports they ask for are kept in screen.answers, at most
// ANSI_MAX_ANSWERS of them.
void ansi_write(AnsiScreen& screen, const uint8_t* bytes, size_t count);
// Interprets typed bytes (the local echo) with their own parser state; asks for no reports.
void ansi_echo(AnsiScreen& screen, const uint8_t* bytes, size_t count);
// Shows the screen again after something else used the text screen: the hardware cursor and
// the blink setting as the screen has them (the cells are the caller's to put back).
void ansi_show(const AnsiScreen& screen);
// Gives the text screen back: the blink bit blinks again.
void ansi_hide(const AnsiScreen& screen);
