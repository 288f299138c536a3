// The look of a screen cell on the terminal.
#include "platform/linux/cell_look.h"

#include <array>

#include "platform/pc/cp437.h"

namespace pc::linux_pc {

namespace {

// PC colour -> curses colour: the PC puts blue in bit 0 and red in bit 2, curses the reverse.
constexpr std::array<uint8_t, 8> PC_TO_TERMINAL_COLOUR = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

uint8_t terminal_colour(uint8_t pc_colour) { return PC_TO_TERMINAL_COLOUR[pc_colour & 7]; }

CellLook cell_look(uint8_t character, uint8_t attribute, const TermCaps& caps, bool blink_enabled) {
    CellLook look;
    if (caps.utf8) {
        look.glyph = cp437_to_unicode(character);
        if (look.glyph < 0x20) look.glyph = U' ';
    } else {
        char stand_in = cp437_to_ascii(character);
        look.glyph = (stand_in >= 0x20 && stand_in < 0x7F) ? static_cast<char32_t>(stand_in) : U' ';
    }

    const uint8_t foreground = attribute & 0x0F;
    const uint8_t background = (attribute >> 4) & 0x07;
    const bool bright = (foreground & 0x08) != 0;
    const bool bit7 = (attribute & 0x80) != 0;
    look.blink = bit7 && blink_enabled;
    if (caps.colour) {
        look.fg = terminal_colour(foreground);
        look.bg = terminal_colour(background);
        if (bit7 && !blink_enabled && caps.bright_backgrounds)
            look.bg = static_cast<uint8_t>(look.bg + 8);
        if (bright) {
            if (caps.colours >= 16)
                look.fg = static_cast<uint8_t>(look.fg + 8);
            else
                look.bold = true;
        }
        return look;
    }
    // A monochrome screen: a background shows as reverse video, foreground 1 on black as
    // underline (the monochrome adapter's own meaning), the bright bit as bold.
    look.bold = bright;
    if (background != 0)
        look.reverse = true;
    else if ((foreground & 0x07) == 1)
        look.underline = true;
    return look;
}

int colour_pair(uint8_t fg, uint8_t bg) {
    // fg * 8 + bg, with grey on black (7 * 8 + 0 = 56) exchanged with black on black (0); the
    // bright backgrounds after the first 128 pairs.
    const int pair = ((fg & 15) * 8 + (bg & 7)) ^ 56;
    return (bg & 8) != 0 ? 128 + pair : pair;
}

int colour_pairs_needed(const TermCaps& caps) {
    if (caps.bright_backgrounds) return 256;
    return (caps.colours >= 16 ? 16 : 8) * 8;
}

}  // namespace pc::linux_pc
