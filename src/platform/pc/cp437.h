// The PC character set (code page 437) and Unicode.
//
// The screen holds CP437 bytes. A terminal shows Unicode, so the renderer turns every cell into
// the glyph the PC would show, control codes included (1 is a smiling face, not ^A); the
// keyboard turns a typed Unicode character back into its CP437 byte. For a terminal whose
// locale cannot show Unicode, every byte also has a readable ASCII stand-in.
#pragma once

#include <cstdint>

namespace pc {

// The glyph of a CP437 byte (0 shows as a blank, 0x7F as the house, 0xFF as a no-break space).
char32_t cp437_to_unicode(uint8_t byte);
// The CP437 byte that shows this character, or -1 when the PC has none. ASCII (0-0x7F) maps to
// itself, so control characters stay control characters.
int unicode_to_cp437(char32_t character);
// A readable ASCII stand-in: printable ASCII as is, line drawing as "+", "-" and "|", blocks
// and shades as "#", blanks as " ", anything else "?".
char cp437_to_ascii(uint8_t byte);

}  // namespace pc
