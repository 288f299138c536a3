// How a cell of the PC's text screen looks on the terminal: its glyph and its attribute as
// terminal colours or, on a terminal without colours, as normal, bold, reverse or underline.
//
// The PC's attribute byte: foreground colour in bits 0-3 (bit 3 bright), background in
// bits 4-6, bit 7 blink (or, with blinking switched off, the bright bit of the background). Plain
// tables and arithmetic, no ncurses: the terminal layer turns a CellLook into a colour pair and
// video attributes.
#pragma once

#include <cstdint>

namespace pc::linux_pc {

struct TermCaps {
    bool utf8 = true;    // the locale shows Unicode; otherwise the ASCII stand-ins
    bool colour = true;  // the terminal has colours
    int colours = 8;     // COLORS: with 16 or more, bright foregrounds are colours of their own
    bool bright_backgrounds = false;  // 16 colours and pairs for the bright backgrounds too
};

struct CellLook {
    char32_t glyph = U' ';  // Unicode glyph, or the ASCII stand-in
    uint8_t fg = 7;         // terminal colour numbers (curses order); meaningful with colour
    uint8_t bg = 0;
    bool bold = false;
    bool reverse = false;
    bool underline = false;
    bool blink = false;
};

// The terminal colour number (curses order: black red green yellow blue magenta cyan white)
// of a PC colour 0-7 (black blue green cyan red magenta brown grey).
uint8_t terminal_colour(uint8_t pc_colour);
// `blink_enabled` false: bit 7 brightens the background (shown where the terminal has the
// colours for it) instead of blinking.
CellLook cell_look(uint8_t character, uint8_t attribute, const TermCaps& caps,
                   bool blink_enabled = true);
// The colour pair that shows fg on bg, and how many pairs the whole PC palette needs: 16 x 8
// with bright colours, else 8 x 8, and 16 x 16 with the bright backgrounds. Grey on black, the
// screen's normal look, is pair 0 (the terminal's default pair, set to grey on black), so the
// palette fits into 64 pairs.
int colour_pair(uint8_t fg, uint8_t bg);
int colour_pairs_needed(const TermCaps& caps);

}  // namespace pc::linux_pc
