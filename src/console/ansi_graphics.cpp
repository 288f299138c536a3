// The attributes of the far end's ANSI screen.
#include "console/ansi_graphics.h"

#include <cstdint>

namespace {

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

void act(AnsiScreen& s, Sgr action) {
    switch (action) {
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
        if (c.code == code) {
            act(s, c.action);
            return;
        }
    }
}

// The colours of 256 and of 16 million (38 and 48 with 5;n or 2;r;g;b) have no PC attribute:
// they are passed over whole, so that their numbers do not read as other codes.
int extended_colour_length(const unsigned* codes, int count, int at) {
    if (at + 1 >= count) return 1;
    if (codes[at + 1] == 5) return 3;
    if (codes[at + 1] == 2) return 5;
    return 1;
}

}  // namespace

void ansi_compose_attr(AnsiScreen& s) {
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

void ansi_graphics(AnsiScreen& s, const unsigned* codes, int count) {
    if (count == 0) select_graphic(s, 0);
    for (int i = 0; i < count;) {
        if (codes[i] == 38 || codes[i] == 48) {
            i += extended_colour_length(codes, count, i);
            continue;
        }
        select_graphic(s, codes[i++]);
    }
    ansi_compose_attr(s);
}
